/*
 * Each written line is appended to one list under the lock and then shown to the observer, while
 * readers get copies that later writes leave unchanged.
 */
#include "platform/sim/recording_log.h"

namespace lumivane::sim {

void RecordingLog::write(std::string_view subsystem, std::string_view category, platform::LogLevel level,
                         std::string_view text) {
    Line line{std::string(subsystem), std::string(category), level, std::string(text)};
    std::function<void(const Line&)> observer;
    {
        std::lock_guard guard(lock);
        lines_.push_back(line);
        // Copied here and called after the lock is released, so an observer that reads the log or
        // replaces itself does not deadlock.
        observer = observer_;
    }
    if (observer) observer(line);
}

std::vector<RecordingLog::Line> RecordingLog::lines() const {
    std::lock_guard guard(lock);
    return lines_;
}

std::vector<std::string> RecordingLog::texts(std::string_view category) const {
    std::lock_guard guard(lock);
    std::vector<std::string> result;
    for (const auto& line : lines_) {
        if (line.category == category) result.push_back(line.text);
    }
    return result;
}

void RecordingLog::clear() {
    std::lock_guard guard(lock);
    lines_.clear();
}

void RecordingLog::setObserver(std::function<void(const Line&)> observer) {
    std::lock_guard guard(lock);
    observer_ = std::move(observer);
}

}  // namespace lumivane::sim
