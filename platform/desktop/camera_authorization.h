#pragma once

#include <functional>
#include <memory>

#include "platform/base/serial_queue.h"

namespace lumivane::platform {

// Whether the user lets this app use cameras. Main queue only.
class CameraAuthorization {
public:
    // The system's four statuses, with its numbers.
    enum class Status { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    virtual ~CameraAuthorization() = default;
    virtual Status status() const = 0;
    // Asks the user once; `completion` gets the answer (true: allowed) on `queue`.
    virtual void requestAccess(std::shared_ptr<SerialQueue> queue, std::function<void(bool granted)> completion) = 0;
};

}  // namespace lumivane::platform
