/*
 * Keeps the device list behind a lock: devices() returns a copy that later additions don't change,
 * and a refused addDevice() leaves the list as it was.
 */
#include "platform/camera_extension/extension_provider.h"

namespace lumivane::platform {

std::vector<std::shared_ptr<camext::Device>> ExtensionProvider::devices() const {
    std::lock_guard guard(lock);
    return devices_;
}

Status ExtensionProvider::addDevice(std::shared_ptr<camext::Device> device) {
    if (admission_) {
        if (auto refusal = admission_()) return refusal;
    }
    std::lock_guard guard(lock);
    devices_.push_back(std::move(device));
    return std::nullopt;
}

}  // namespace lumivane::platform
