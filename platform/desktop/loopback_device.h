#pragma once

#include <string>

namespace lumivane::platform {

// The V4L2 device labelled "Lumivane" (a v4l2loopback device) through which apps that read only
// V4L2 devices, most browsers and call apps, see the virtual camera, and the one fixed helper that
// makes it with the administrator's permission. Both operations block (the helper waits while the
// user is asked for a password): call them off the main queue. Any thread.
class LoopbackDevice {
public:
    enum class Outcome {
        done,
        // The device is there until the next restart only (another configuration is in charge).
        doneUntilRestart,
        // The user did not give the permission; nothing changed.
        cancelled,
        // v4l2loopback is not installed for the running kernel.
        moduleMissing,
        failed,
    };

    struct Result {
        Outcome outcome = Outcome::failed;
        // The helper's own line about it (or the permission prompt's); may be empty.
        std::string detail;

        friend bool operator==(const Result&, const Result&) = default;
    };

    virtual ~LoopbackDevice() = default;
    // Whether the device exists now.
    virtual bool exists() = 0;
    // Whether the helper is at hand.
    virtual bool canMake() const = 0;
    // Runs the helper and waits for it to end.
    virtual Result make() = 0;
};

}  // namespace lumivane::platform
