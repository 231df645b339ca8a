/*
 * Lists the connected devices and joins each to its serial, which comes from a cache that is first
 * cut down to the IDs still connected, so that each listing reads only serials not yet known.
 */
#include "app/model/camera_discovery.h"

#include <set>

#include "app/controls/usb_identity.h"

namespace lumivane::model {

std::vector<CameraRef> CameraDiscovery::listCameras() {
    std::vector<std::shared_ptr<platform::capture::Device>> devices;
    for (auto& device : capture_->devices()) {
        if (device->localizedName() != virtualCameraName) devices.push_back(std::move(device));
    }
    std::set<std::string> ids;
    for (const auto& device : devices) ids.insert(device->uniqueID());
    // Forgetting both maps' entries gives a camera that was missing from one listing a fresh set
    // of look-ups when it returns.
    std::erase_if(serials_.serials, [&](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(serials_.failures, [&](const auto& entry) { return !ids.contains(entry.first); });

    std::vector<CameraRef> cameras;
    for (const auto& device : devices) {
        cameras.push_back({device->uniqueID(), device->localizedName(), cachedSerial(device->uniqueID()), std::nullopt});
    }
    return cameras;
}

std::optional<std::string> CameraDiscovery::cachedSerial(const std::string& id) {
    if (auto it = serials_.serials.find(id); it != serials_.serials.end()) return it->second;
    // Counts 0, 1 and 2 still allow a look-up; at 3 the USB host is no longer asked.
    if (auto it = serials_.failures.find(id); it != serials_.failures.end() && it->second >= maximumLookups) {
        return std::nullopt;
    }
    if (auto serial = controls::usbSerialNumber(*usb_, id)) {
        serials_.serials[id] = *serial;
        return serial;
    }
    serials_.failures[id] += 1;
    return std::nullopt;
}

}  // namespace lumivane::model
