#pragma once

#include <functional>

#include "platform/desktop/application.h"

namespace lumivane::shell {

// The running Qt application as the install and uninstall flows see it. GUI thread only.
class QtApplication final : public platform::Application {
public:
    // `releaseSingleInstance` gives up the app's single-instance lock and socket; may be empty.
    explicit QtApplication(std::function<void()> releaseSingleInstance = nullptr)
        : releaseSingleInstance_(std::move(releaseSingleInstance)) {}

    // Raises the app's visible windows; an alert shown next is then in front.
    void activateIgnoringOtherApps() override;
    // Quits the event loop once it turns again (also when asked before it started).
    void terminate() override;
    // Lets Qt handle events for `duration`, so that the interface stays alive while waiting.
    void runFor(platform::Nanoseconds duration) override;
    void releaseSingleInstance() override;
    int processIdentifier() const override;

private:
    std::function<void()> releaseSingleInstance_;
};

}  // namespace lumivane::shell
