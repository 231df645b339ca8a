#include "app/model/camera_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/controls/usb_identity.h"

namespace lumivane::model {

namespace {

bool isSpaceOrNewline(unsigned char c) { return std::isspace(c) != 0; }

std::string trimmed(const std::string& text) {
    auto begin = std::find_if_not(text.begin(), text.end(), [](char c) { return isSpaceOrNewline(static_cast<unsigned char>(c)); });
    auto end = std::find_if_not(text.rbegin(), text.rend(), [](char c) { return isSpaceOrNewline(static_cast<unsigned char>(c)); }).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const std::set<std::string>& placeholderSerials() {
    static const std::set<std::string> serials{
        "0123456789abcdef", "0123456789", "123456789", "1234567890", "123456",
        "12345678",         "abcdef",     "serial number", "serialnumber", "none",
        "n/a",              "na",         "unknown",   "default string", "not available",
    };
    return serials;
}

std::string hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::optional<std::string> usableSerial(const std::optional<std::string>& serial) {
    if (!serial) return std::nullopt;
    std::string value = trimmed(*serial);
    if (value.empty()) return std::nullopt;
    if (std::set<char>(value.begin(), value.end()).size() < 2) return std::nullopt;
    if (placeholderSerials().contains(lowercased(value))) return std::nullopt;
    return value;
}

std::string serialKey(const std::string& cameraID, const std::optional<std::string>& serial) {
    const auto usable = usableSerial(serial);
    const auto identity = controls::parseUniqueID(cameraID);
    if (!usable || !identity) return cameraID;
    return "usb:" + hex(identity->vendor) + ":" + hex(identity->product) + ":" + *usable;
}

MarkedCameras markDuplicates(const std::vector<CameraRef>& cameras, DuplicateSerials& duplicates) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& camera : cameras) {
        if (!camera.serial) continue;
        const std::string key = serialKey(camera.id, camera.serial);
        if (key != camera.id) groups[key].push_back(camera.id);
    }
    MarkedCameras result;
    for (auto& [key, ids] : groups) {
        if (ids.size() >= 2 && !duplicates.known.contains(key)) {
            duplicates.known.insert(key);
            result.newlyFound.emplace(key, std::move(ids));
        }
    }
    for (const auto& camera : cameras) {
        const std::string key = camera.serial ? serialKey(camera.id, camera.serial) : camera.id;
        if (duplicates.known.contains(key)) {
            result.cameras.push_back({camera.id, camera.name, std::nullopt, key});
        } else {
            result.cameras.push_back(camera);
        }
    }
    return result;
}

std::optional<CameraRef> findMovedCamera(const std::string& selectedID, const std::optional<std::string>& rememberedSerial,
                                         const std::vector<CameraRef>& cameras,
                                         const std::set<std::string>& previousIDs) {
    const auto selected = controls::parseUniqueID(selectedID);
    if (!selected) return std::nullopt;
    std::vector<const CameraRef*> sameModel;
    for (const auto& camera : cameras) {
        const auto identity = controls::parseUniqueID(camera.id);
        if (identity && identity->vendor == selected->vendor && identity->product == selected->product) {
            sameModel.push_back(&camera);
        }
    }
    const auto remembered = usableSerial(rememberedSerial);
    if (remembered) {
        std::vector<const CameraRef*> matches;
        for (const auto* camera : sameModel) {
            if (usableSerial(camera->serial) == remembered) matches.push_back(camera);
        }
        if (matches.size() == 1) {
            if (matches[0]->id != selectedID) return *matches[0];
            return std::nullopt;
        }
        if (matches.size() >= 2) return std::nullopt;
    }
    if (std::any_of(cameras.begin(), cameras.end(), [&](const CameraRef& c) { return c.id == selectedID; })) {
        return std::nullopt;
    }
    std::vector<const CameraRef*> candidates;
    for (const auto* camera : sameModel) {
        if (previousIDs.contains(camera->id)) continue;
        if (remembered && usableSerial(camera->serial)) continue;
        candidates.push_back(camera);
    }
    if (candidates.size() == 1) return *candidates[0];
    return std::nullopt;
}

}  // namespace lumivane::model
