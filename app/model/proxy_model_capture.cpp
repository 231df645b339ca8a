// The capture decision and the status line: when the selected camera runs, whether its frames
// reach the virtual camera or only the preview, why the virtual camera is not reachable, the app's
// one-time restart to find it, and the change-log lines of sink failures.

#include "app/model/proxy_model.h"

#include "platform/desktop/login_items.h"
#include "platform/base/overloaded.h"

namespace lumivane::model {

namespace {

using Status = platform::CameraAuthorization::Status;

bool isDeviceNotFound(const std::optional<framepath::SinkOpenFailure>& failure) {
    return failure && std::holds_alternative<framepath::SinkOpenFailure::DeviceNotFound>(failure->value);
}

}  // namespace

void ProxyModel::updateCapture() {
    if (!currentCamera_ || stopped_) return;
    const CameraRef camera = *currentCamera_;

    switch (authorization_->status()) {
        case Status::restricted:
        case Status::denied:
            stopCapture();
            cameraAccessDenied.set(true);
            cameraStatus.set(texts_.cameraAccessOff);
            return;
        case Status::notDetermined:
            sender_->showIdle();
            cameraAccessDenied.set(false);
            cameraStatus.set("Waiting for camera access…");
            return;
        case Status::authorized:
            cameraAccessDenied.set(false);
            break;
    }

    const bool runningThisCamera = controller().runningID() == camera.id;
    const platform::Date accepted = sender_->accepted();
    const auto fill = sender_->queueFill();
    const auto age = clock_->now() - accepted;
    // The extension takes frames out of the sink only while an app reads the virtual camera.
    const bool inUse = (fill && fill->first < fill->second) ||
                       (age >= decltype(age)::zero() && age < inUseWindow && runningThisCamera);
    const bool shouldRun = inUse || previewVisible_;

    capture_->setPreviewOnly(!inUse);
    if (!inUse) sender_->showIdle();

    const CaptureChange change = controller().update(camera.id, shouldRun, hostNow());
    const bool decided = std::visit(
        platform::Overloaded{
            [&](const CaptureChange::Started&) {
                isCapturing.set(true);
                scheduleReapply();
                return false;
            },
            [&](const CaptureChange::Stopped&) {
                captureStopped();
                return false;
            },
            [&](const CaptureChange::Unchanged&) { return false; },
            [&](const CaptureChange::Retrying&) {
                if (isCapturing) captureStopped();
                cameraStatus.set(camera.name + " stopped unexpectedly. Trying again shortly…");
                return true;
            },
            [&](const CaptureChange::Failed& failed) {
                if (!controller().runningID() && isCapturing) captureStopped();
                cameraStatus.set(failed.message);
                return true;
            },
        },
        change.value);
    if (decided) return;

    const bool running = controller().runningID().has_value();
    std::string status;
    if (running && inUse) {
        status = "Streaming " + camera.name + " to “Lumivane”.";
    } else if (running && outputConnected) {
        status = camera.name + " is on for the preview. No app is using “Lumivane”.";
    } else if (running) {
        status = camera.name + " is on for the preview. " + virtualCameraProblem();
    } else if (outputConnected) {
        status = camera.name + " is idle and its light is off. It turns on when an app uses “Lumivane”.";
    } else {
        status = virtualCameraProblem();
    }
    cameraStatus.set(std::move(status));
}

void ProxyModel::runtimeErrorReported(const std::string& cameraID) {
    if (stopped_) return;
    // An error of a camera that no longer runs (another one started meanwhile, or it was stopped)
    // holds nothing off: the camera running now never stopped.
    if (controller().runningID() != cameraID) {
        log_.log("Lumivane: a runtime error of " + cameraID + " came after it stopped running; ignored");
        return;
    }
    controller().noteRuntimeError(hostNow());
    captureStopped();
}

void ProxyModel::stopCapture() {
    if (reapplyTask_) reapplyTask_->cancel();
    controller().clearStoppedByError();
    if (controller().stopRunning() == CaptureChange::stopped()) captureStopped();
    sender_->showIdle();
}

void ProxyModel::captureStopped() {
    if (reapplyTask_) reapplyTask_->cancel();
    previewRelay_->removeImage();
    isCapturing.set(false);
}

void ProxyModel::scheduleReapply() {
    if (reapplyTask_) reapplyTask_->cancel();
    reapplyTask_.reset();
    if (!applyOnConnect) return;
    auto task = std::make_shared<TaskHandle>();
    reapplyTask_ = task;
    mainQueue_->async([weak = weak_from_this(), task] {
        auto model = weak.lock();
        if (model && !task->isCancelled()) model->reapplySequence(task);
    });
}

std::string ProxyModel::virtualCameraProblem() {
    const auto failure = sender_->failure();
    if (!failure || isDeviceNotFound(failure)) return virtualCameraWaitText();
    return "The virtual camera was found, but Lumivane couldn't connect to it: " + failure->description() + ".";
}

std::string ProxyModel::virtualCameraWaitText() {
    const platform::HostTime now = hostNow();
    const auto state = installer_->state();
    if (state == InstallerPort::State::installed) {
        if (!virtualCameraWait_.since) virtualCameraWait_.since = now;
        if (now - *virtualCameraWait_.since > adviseMacRestartAfter) return texts_.virtualCameraNotLoaded;
        return "Waiting for the virtual camera to be installed.";
    }
    virtualCameraWait_.since.reset();
    switch (state) {
        case InstallerPort::State::needsApproval:
            return "The virtual camera is waiting for your approval. Open the window to give it.";
        case InstallerPort::State::failed:
            return "The virtual camera couldn't be installed. Open the window to see why.";
        default:
            return "Waiting for the virtual camera to be installed.";
    }
}

// The wait only counts while the installer reports the extension installed and the system does not
// list the virtual camera; a sink that fails for another reason, or an installer in another state,
// ends it here, so that a stale start of the wait never restarts the app.
void ProxyModel::applyRestartRule(const std::optional<framepath::SinkOpenFailure>& failure) {
    const bool waitingForListing = installer_->state() == InstallerPort::State::installed &&
                                   (!failure || isDeviceNotFound(failure));
    if (!waitingForListing) {
        virtualCameraWait_.since.reset();
        return;
    }
    if (!virtualCameraWait_.since || startedByRestart_ || restartRequested_) return;
    if (hostNow() - *virtualCameraWait_.since > restartAfter) {
        restartRequested_ = true;
        if (restartApp_) restartApp_();
    }
}

void ProxyModel::logOpenFailure(const std::optional<framepath::SinkOpenFailure>& failure) {
    if (!failure) {
        lastLoggedOpenFailure_.reset();
        return;
    }
    if (lastLoggedOpenFailure_ == failure) return;
    lastLoggedOpenFailure_ = failure;
    // Not finding the device is the normal state before the extension is installed.
    if (!isDeviceNotFound(failure)) appendLog("Couldn't connect to the virtual camera: " + failure->description());
}

std::function<void()> ProxyModel::restartToFindVirtualCamera(std::shared_ptr<platform::Workspace> workspace,
                                                             std::shared_ptr<platform::SerialQueue> mainQueue,
                                                             bool launchedAtLogin) {
    std::vector<std::string> arguments{std::string(restartArgument)};
    if (launchedAtLogin) arguments.emplace_back(platform::loginLaunchArgument);
    return [workspace = std::move(workspace), mainQueue = std::move(mainQueue), arguments] {
        workspace->openNewInstance(arguments, mainQueue,
                                   [weak = std::weak_ptr<platform::Workspace>(workspace)](const platform::Status& status) {
                                       auto workspace = weak.lock();
                                       if (workspace && !status) workspace->terminate();
                                   });
    };
}

}  // namespace lumivane::model
