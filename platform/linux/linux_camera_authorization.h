#pragma once

#include <memory>

#include "platform/desktop/camera_authorization.h"
#include "platform/linux/system_calls.h"

namespace lumivane::linux_os {

// Camera access on Linux as the app's authorization: the status is read from the device nodes'
// permissions each time it is asked. There is no prompt to show, so a request answers with what
// the permissions allow now. Main queue only.
class LinuxCameraAuthorization final : public platform::CameraAuthorization {
public:
    explicit LinuxCameraAuthorization(std::shared_ptr<SystemCalls> calls) : calls_(std::move(calls)) {}

    Status status() const override;
    void requestAccess(std::shared_ptr<platform::SerialQueue> queue, std::function<void(bool granted)> completion) override;

private:
    const std::shared_ptr<SystemCalls> calls_;
};

}  // namespace lumivane::linux_os
