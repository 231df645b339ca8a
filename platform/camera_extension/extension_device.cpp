/*
 * Hands out the stream list as a copy and appends to it once admission agrees; the lock is taken
 * afterwards, so an admission callback may call streams().
 */
#include "platform/camera_extension/extension_device.h"

namespace lumivane::platform {

std::vector<std::shared_ptr<camext::Stream>> ExtensionDevice::streams() const {
    std::lock_guard guard(lock);
    return streams_;
}

Status ExtensionDevice::addStream(std::shared_ptr<camext::Stream> stream) {
    if (admission_) {
        if (auto refusal = admission_()) return refusal;
    }
    std::lock_guard guard(lock);
    streams_.push_back(std::move(stream));
    return std::nullopt;
}

}  // namespace lumivane::platform
