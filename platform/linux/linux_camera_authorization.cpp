/*
 * Answers camera access from a check of the system calls' view, with no state of its own.
 */
#include "platform/linux/linux_camera_authorization.h"

#include "platform/linux/v4l2_authorization.h"

namespace lumivane::linux_os {

platform::CameraAuthorization::Status LinuxCameraAuthorization::status() const {
    // Converted by number, so both enums must keep matching values.
    return static_cast<Status>(static_cast<int>(cameraAuthorization(*calls_)));
}

void LinuxCameraAuthorization::requestAccess(std::shared_ptr<platform::SerialQueue> queue,
                                             std::function<void(bool granted)> completion) {
    // Decided now, not when the completion runs on `queue`.
    const bool granted = status() == Status::authorized;
    queue->async([completion = std::move(completion), granted] { completion(granted); });
}

}  // namespace lumivane::linux_os
