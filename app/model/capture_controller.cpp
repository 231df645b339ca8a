/*
 * Compares the wished camera with runningID_ and calls the runner only to start a device, or with
 * null to stop. A runtime error clears runningID_ and leaves a hold that update checks first.
 */
#include "app/model/capture_controller.h"

namespace lumivane::model {

CaptureChange CaptureController::update(const std::optional<std::string>& cameraID, bool shouldRun,
                                        platform::HostTime now) {
    if (!cameraID || !shouldRun) {
        // Withdrawing the wish also ends the hold, so wishing again starts the camera at once.
        stoppedByError_.reset();
        return stopRunning();
    }
    const std::string& camera = *cameraID;
    if (runningID_ == camera) return CaptureChange::unchanged();
    // An error at 100 s refuses this camera until just before 105 s; another camera passes and
    // clears the hold.
    if (stoppedByError_ && stoppedByError_->camera == camera && now < stoppedByError_->until) {
        return CaptureChange::retrying();
    }
    stoppedByError_.reset();

    std::string message = "Can't find that camera.";
    if (auto device = findDevice_(camera)) {
        auto failure = runner_->run(std::move(device));
        if (!failure) {
            runningID_ = camera;
            needsCleanup_ = false;
            return CaptureChange::started();
        }
        message = std::move(*failure);
    }
    if (runningID_) {
        runner_->run(nullptr);
        runningID_.reset();
    }
    return CaptureChange::failed(std::move(message));
}

CaptureChange CaptureController::stopRunning() {
    if (runningID_) {
        runner_->run(nullptr);
        runningID_.reset();
        return CaptureChange::stopped();
    }
    // After a runtime error runningID_ is already empty, so this flag gets the runner its null
    // run, once.
    if (needsCleanup_) {
        needsCleanup_ = false;
        runner_->run(nullptr);
    }
    return CaptureChange::unchanged();
}

void CaptureController::noteRuntimeError(platform::HostTime now) {
    if (runningID_) stoppedByError_ = StoppedByError{*runningID_, now + errorHold};
    runningID_.reset();
    needsCleanup_ = true;
}

}  // namespace lumivane::model
