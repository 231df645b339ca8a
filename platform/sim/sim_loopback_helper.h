#pragma once

#include <mutex>

#include "platform/desktop/loopback_device.h"

namespace lumivane::sim {

// The simulated system's v4l2loopback device "Lumivane" and the helper that makes it: absent until
// the helper runs, which by default succeeds and makes it; a test may script the helper's next
// result, or take the helper away. Any thread: guarded by `lock`.
class SimLoopbackHelper final : public platform::LoopbackDevice {
public:
    bool exists() override;
    bool canMake() const override;
    Result make() override;

    void setExists(bool exists);
    void setHelperPresent(bool present);
    // The next run's result; the device appears when it is one of the two done outcomes.
    void setNextResult(Result result);
    int runs() const;
    int checks() const;

private:
    mutable std::mutex lock;
    bool exists_ = false;
    bool helperPresent_ = true;
    Result next_{Outcome::done, "Added the v4l2loopback device “Lumivane” (/dev/video2). It comes back at every start."};
    int runs_ = 0;
    int checks_ = 0;
};

}  // namespace lumivane::sim
