#pragma once

#include "platform/base/serial_queue.h"

namespace lumivane::platform {

// The running app as the desktop sees it. Main queue only.
class Application {
public:
    virtual ~Application() = default;
    // Brings the app in front of the others, so that its alert is seen.
    virtual void activateIgnoringOtherApps() = 0;
    // Ends the app after the current task.
    virtual void terminate() = 0;
    // Keeps the main loop turning for `duration`, so that the interface stays alive while waiting.
    virtual void runFor(Nanoseconds duration) = 0;
    // Stops answering as the session's one running copy, so that a copy opened now starts on its own
    // instead of handing over to this one.
    virtual void releaseSingleInstance() = 0;
    virtual int processIdentifier() const = 0;
};

}  // namespace lumivane::platform
