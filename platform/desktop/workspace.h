#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/observation.h"
#include "platform/base/serial_queue.h"

namespace lumivane::platform {

// The desktop session the app runs in: the machine waking from sleep, and starting a new instance
// of this app. Main queue only.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Each wake from sleep, handed to `handler` on `queue` until the observation is destroyed.
    virtual std::unique_ptr<Observation> observeWake(std::shared_ptr<SerialQueue> queue, std::function<void()> handler) = 0;
    // Starts a new instance of this app with `arguments`, even while this one runs; `completion`
    // gets none once it started, or the error, on `queue`.
    virtual void openNewInstance(std::vector<std::string> arguments, std::shared_ptr<SerialQueue> queue,
                                 std::function<void(const Status& status)> completion) = 0;
    // Ends this instance of the app.
    virtual void terminate() = 0;
};

}  // namespace lumivane::platform
