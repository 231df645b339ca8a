#pragma once

#include <memory>

#include "platform/desktop/application.h"
#include "platform/sim/scheduler.h"

namespace lumivane::sim {

// The running app on the simulated system: keeping the main loop turning moves virtual time on,
// and terminating is recorded. Main queue only.
class SimApplication final : public platform::Application {
public:
    SimApplication(std::shared_ptr<Scheduler> scheduler, int processIdentifier)
        : scheduler_(std::move(scheduler)), processIdentifier_(processIdentifier) {}

    void activateIgnoringOtherApps() override { ++activations_; }
    void terminate() override { terminated_ = true; }
    void runFor(platform::Nanoseconds duration) override { scheduler_->advance(duration); }
    void releaseSingleInstance() override { releasedSingleInstance_ = true; }
    int processIdentifier() const override { return processIdentifier_; }

    bool terminated() const { return terminated_; }
    int activations() const { return activations_; }
    bool releasedSingleInstance() const { return releasedSingleInstance_; }

private:
    const std::shared_ptr<Scheduler> scheduler_;
    const int processIdentifier_;
    bool terminated_ = false;
    int activations_ = 0;
    bool releasedSingleInstance_ = false;
};

}  // namespace lumivane::sim
