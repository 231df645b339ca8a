#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/framepath/camera_runner.h"
#include "app/model/capture_change.h"
#include "platform/media/capture.h"
#include "platform/base/host_clock.h"

namespace lumivane::model {

// Starts, switches and stops the capture engine when the model's wish changes, remembers which
// camera runs, and holds a camera off for 5 s after a runtime error, measured on the host clock so
// that setting the calendar clock does not change the wait. Main queue only.
class CaptureController {
public:
    static constexpr std::chrono::seconds errorHold{5};

    using FindDevice = std::function<std::shared_ptr<platform::capture::Device>(const std::string& uniqueID)>;

    CaptureController(std::shared_ptr<framepath::CameraRunner> runner, FindDevice findDevice)
        : runner_(std::move(runner)), findDevice_(std::move(findDevice)) {}

    CaptureChange update(const std::optional<std::string>& cameraID, bool shouldRun, platform::HostTime now);
    CaptureChange stopRunning();
    void noteRuntimeError(platform::HostTime now);
    // Forgets a camera held off after a runtime error, so the next wish for it starts it at once.
    void clearStoppedByError() { stoppedByError_.reset(); }

    const std::optional<std::string>& runningID() const { return runningID_; }

private:
    struct StoppedByError {
        std::string camera;
        platform::HostTime until;
    };

    const std::shared_ptr<framepath::CameraRunner> runner_;
    const FindDevice findDevice_;
    std::optional<std::string> runningID_;
    bool needsCleanup_ = false;
    std::optional<StoppedByError> stoppedByError_;
};

}  // namespace lumivane::model
