#include "app/model/proxy_model.h"

#include <algorithm>

namespace lumivane::model {

std::shared_ptr<ProxyModel> ProxyModel::create(Collaborators collaborators, controls::ProfileStore profileStore) {
    auto model = std::shared_ptr<ProxyModel>(new ProxyModel(std::move(collaborators), std::move(profileStore)));
    model->construct();
    return model;
}

ProxyModel::ProxyModel(Collaborators collaborators, controls::ProfileStore profileStore)
    : installer_(std::move(collaborators.installer)),
      defaults_(std::move(collaborators.defaults)),
      capture_(std::move(collaborators.capture)),
      sender_(std::move(collaborators.sender)),
      discoverCameras_(std::move(collaborators.discoverCameras)),
      readSettings_(std::move(collaborators.readSettings)),
      authorization_(std::move(collaborators.authorization)),
      openChannel_(std::move(collaborators.openChannel)),
      clock_(std::move(collaborators.clock)),
      startedByRestart_(collaborators.startedByRestart),
      restartApp_(std::move(collaborators.restartApp)),
      profileStore_(std::move(profileStore)),
      uvcQueue_(collaborators.queues->makeSerialQueue("lumivane.uvc")),
      mainQueue_(std::move(collaborators.mainQueue)),
      captureSystem_(std::move(collaborators.captureSystem)),
      workspace_(std::move(collaborators.workspace)),
      log_(std::move(collaborators.log), "Lumivane", "app"),
      texts_(std::move(collaborators.texts)) {}

void ProxyModel::construct() {
    readPreferences();

    const std::weak_ptr<ProxyModel> weak = weak_from_this();
    // The installer announces a change before applying it; the views re-read it once it applied.
    installerObserver_ = installer_->willChange().observe([weak, mainQueue = mainQueue_] {
        mainQueue->async([weak] {
            if (auto model = weak.lock()) model->installerChanged_.announce();
        });
    });

    capture_->setOnFrame([relay = previewRelay_, sender = sender_,
                          engine = std::weak_ptr<framepath::CameraEngine>(capture_)](const auto& frame) {
        relay->show(frame);
        auto capture = engine.lock();
        if (capture && !capture->previewOnly()) sender->send(frame);
    });
    capture_->setOnRuntimeError([weak] {
        auto model = weak.lock();
        if (!model) return;
        model->controller().noteRuntimeError(model->clock_->now());
        model->captureStopped();
    });
    capture_->setOnFormatReport([weak, mainQueue = mainQueue_](const std::string& report) {
        mainQueue->async([weak, report] {
            if (auto model = weak.lock()) model->logFormatReport(report);
        });
    });

    if (selectedSerial_ && duplicateSerials_.known.contains(serialKey(selectedID.get(), selectedSerial_))) {
        selectedSerial_.reset();
        removeDefault(selectedCameraSerialKey);
    }
    loadPicture();
    updateHasProfile();
    saveProblem.set(profileStore_.saveProblem());
    // A remembered selection waits for its camera's controls from the start.
    if (!selectedID.get().empty()) controlStatus.set("Waiting for the camera…");
}

ProxyModel::~ProxyModel() {
    if (refreshTimer_) refreshTimer_->cancel();
    if (installerObserver_) installer_->willChange().stopObserving(*installerObserver_);
    if (reapplyTask_) reapplyTask_->cancel();
}

bool ProxyModel::startedByRestart(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), restartArgument) != arguments.end();
}

CaptureController& ProxyModel::controller() {
    if (!controller_) {
        controller_ = std::make_unique<CaptureController>(
            capture_, [capture = captureSystem_](const std::string& id) { return capture->deviceWithUniqueID(id); });
    }
    return *controller_;
}

void ProxyModel::start() {
    if (refreshTimer_ || stopped_) return;
    installer_->activate();
    if (authorization_->status() == platform::CameraAuthorization::Status::notDetermined) {
        // The next tick reads the answer.
        authorization_->requestAccess(mainQueue_, [](bool) {});
    }

    const std::weak_ptr<ProxyModel> weak = weak_from_this();
    refreshTimer_ = mainQueue_->makeTimer();
    refreshTimer_->setEventHandler([weak] {
        if (auto model = weak.lock()) model->refreshTick();
    });
    refreshTimer_->schedule(tickInterval, tickInterval, tickLeeway);
    refreshTimer_->resume();

    cameraObservers_.push_back(captureSystem_->observeDevices(mainQueue_, [weak](auto, const auto&) {
        if (auto model = weak.lock()) model->refresh();
    }));
    wakeObserver_ = workspace_->observeWake(mainQueue_, [weak] {
        auto model = weak.lock();
        if (!model) return;
        model->sender_->disconnect();
        model->refresh();
        model->scheduleReapply();
    });
    refresh();
}

void ProxyModel::stop() {
    if (stopped_) return;
    if (refreshTimer_) refreshTimer_->cancel();
    cameraObservers_.clear();
    wakeObserver_.reset();
    stopCapture();
    sender_->disconnect();
    uvc_.reset();
    uvcCameraID_.reset();
    profileStore_.stopSaving();
    stopped_ = true;
}

void ProxyModel::setDefault(const std::string& key, platform::PreferenceValue value) {
    if (!stopped_) defaults_->setObject(key, std::move(value));
}

void ProxyModel::removeDefault(const std::string& key) {
    if (!stopped_) defaults_->removeObject(key);
}

void ProxyModel::refreshTick() {
    if (stopped_) return;
    ++tickCount_;
    const int period = windowIsOpen_ ? refreshPeriodWindowOpen : refreshPeriodWindowClosed;
    if (tickCount_ % period == 0) {
        refresh();
    } else {
        updateCapture();
    }
}

void ProxyModel::refresh() {
    if (stopped_) return;
    auto marked = markDuplicates(discoverCameras_(), duplicateSerials_);
    if (!marked.newlyFound.empty()) recordDuplicates(marked.newlyFound);
    std::set<std::string> previousIDs;
    for (const auto& camera : cameras.get()) previousIDs.insert(camera.id);
    cameras.set(std::move(marked.cameras));

    outputConnected.set(sender_->connect());
    if (outputConnected) {
        lastLoggedOpenFailure_.reset();
        virtualCameraWait_.since.reset();
    } else {
        const auto failure = sender_->failure();
        logOpenFailure(failure);
        applyRestartRule(failure);
    }

    if (selectedID.get().empty()) {
        currentCamera_.reset();
        cameraAccessDenied.set(false);
        stopCapture();
        resetControlState();
        cameraStatus.set(outputConnected ? "No camera selected. Apps see a dark frame." : virtualCameraProblem());
        return;
    }

    if (auto moved = findMovedCamera(selectedID, selectedSerial_, cameras, previousIDs)) {
        adoptCamera(*moved);
        return;
    }
    const auto& listed = cameras.get();
    auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& camera) { return camera.id == selectedID.get(); });
    if (found == listed.end()) {
        currentCamera_.reset();
        cameraAccessDenied.set(false);
        stopCapture();
        resetControlState();
        settings.set(std::vector<CameraSetting>{});
        cameraStatus.set(outputConnected ? "The selected camera isn't connected. Waiting for it…" : virtualCameraProblem());
        return;
    }

    const CameraRef camera = *found;
    currentCamera_ = camera;
    bool serialChanged = false;
    if (auto serial = usableSerial(camera.serial)) serialChanged = rememberSerial(serial);
    migrateProfile(camera, serialChanged);

    const bool channelDue = !uvcCameraID_ || *uvcCameraID_ != selectedID.get() || rereadPending_;
    if (channelDue && !(clock_->now() < uvcRetryAfter_)) startReadingControls(camera.id);
    if (windowIsOpen_) {
        pollControls();
        updateSettings(readSettings_(camera.id));
    }
    updateCapture();
}

void ProxyModel::resetControlState() {
    uvcRetryAfter_ = platform::distantPast;
    openFailures_ = 0;
    rereadPending_ = false;
    rereadsLeft_ = 3;
    uvc_.reset();
    uvcCameraID_.reset();
    polling_ = false;
    controls.set(std::vector<controls::ControlState>{});
    controlStatus.set(selectedID.get().empty() ? "Choose a camera to see its controls." : "Waiting for the camera…");
}

std::string ProxyModel::previewMessage() const {
    if (selectedID.get().empty()) return "Choose a camera to see its picture.";
    if (cameraAccessDenied) return "Camera access is off.";
    return "Waiting for the camera…";
}

std::string ProxyModel::controlsMessage() const { return saveProblem.get().value_or(controlStatus.get()); }

void ProxyModel::setPreviewVisible(bool visible) {
    previewVisible_ = visible;
    refresh();
}

}  // namespace lumivane::model
