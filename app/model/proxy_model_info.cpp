// The camera info of the selected camera and the change log: a time-stamped line for every camera
// info value that changed, for the capture engine's format report, and for the other parts of the
// model that report something.

#include "app/model/proxy_model.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <map>

namespace lumivane::model {

namespace {

// The time of day in the user's time zone, "HH:mm:ss" (24-hour).
std::string timeOfDay(platform::Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "00:00:00";
    std::array<char, 16> text{};
    const size_t length = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
    return std::string(text.data(), length);
}

}  // namespace

void ProxyModel::updateSettings(const std::vector<CameraSetting>& newSettings) {
    std::map<std::string, std::string> current;
    for (const auto& setting : settings.get()) current.emplace(setting.name, setting.value);
    if (!current.empty()) {
        for (const auto& setting : newSettings) {
            auto old = current.find(setting.name);
            if (old != current.end() && old->second != setting.value) {
                appendLog(setting.name + ": " + old->second + " → " + setting.value);
            }
        }
    }
    settings.set(newSettings);
}

void ProxyModel::appendLog(const std::string& text) {
    std::vector<std::string> log;
    log.reserve(std::min(changeLog.get().size() + 1, changeLogLimit));
    log.push_back(timeOfDay(clock_->now()) + "  " + text);
    for (const auto& line : changeLog.get()) {
        if (log.size() == changeLogLimit) break;
        log.push_back(line);
    }
    changeLog.set(std::move(log));
}

void ProxyModel::formatReported(const std::string& text, const std::string& cameraID) {
    if (stopped_) return;
    if (cameraID != selectedID.get()) {
        log_.log("Lumivane: a format report of " + cameraID + " came after another camera was selected; ignored");
        return;
    }
    logFormatReport(text);
}

void ProxyModel::logFormatReport(const std::string& text) {
    appendLog(text);
    log_.log("Lumivane: " + text + " (" + (currentCamera_ ? currentCamera_->name : std::string("camera")) + ")");
}

}  // namespace lumivane::model
