/*
 * Builds the model, runs its heartbeat and carries out the refresh. A refresh begins on the main
 * queue, reads the cameras, the selected device and its info on the devices queue, and returns to
 * finishRefresh. That publishes the list, connects the sender and then handles the selection as
 * absent, moved, not listed or listed. refreshing_ and refreshAgain_ keep a single read under way
 * and fold further requests into one more. start begins the heartbeat after create, and stop is
 * final: later ticks, refreshes and preference writes do nothing.
 */
#include "app/model/proxy_model.h"

#include <algorithm>

namespace lumivane::model {

// Held weakly by the tasks on "lumivane.devices", so that one still queued keeps nothing alive; one
// under way keeps the reader until it is done.
struct ProxyModel::DeviceReader {
    std::function<std::vector<CameraRef>()> discoverCameras;
    std::function<std::vector<CameraSetting>(const std::string&)> readSettings;
    std::shared_ptr<platform::capture::CaptureSystem> captureSystem;
};

// What the refresh read from the system: the cameras and, for the selection it was read for when
// that camera is listed, its device and, with the window open, its camera info.
struct ProxyModel::DeviceReading {
    std::vector<CameraRef> cameras;
    std::string selectedID;
    std::shared_ptr<platform::capture::Device> device;
    std::optional<std::vector<CameraSetting>> settings;
};

std::shared_ptr<ProxyModel> ProxyModel::create(Collaborators collaborators, controls::ProfileStore profileStore) {
    auto model = std::shared_ptr<ProxyModel>(new ProxyModel(std::move(collaborators), std::move(profileStore)));
    // weak_from_this yields nothing until a shared_ptr owns the object, so the callbacks are
    // installed here and not in the constructor.
    model->construct();
    return model;
}

// Members are initialised in the order the class declares them, not the order written here. Each
// collaborator is moved from once, and queues is only read, so the difference does no harm.
ProxyModel::ProxyModel(Collaborators collaborators, controls::ProfileStore profileStore)
    : installer_(std::move(collaborators.installer)),
      defaults_(std::move(collaborators.defaults)),
      capture_(std::move(collaborators.capture)),
      sender_(std::move(collaborators.sender)),
      deviceReader_(std::make_shared<DeviceReader>(DeviceReader{std::move(collaborators.discoverCameras),
                                                                std::move(collaborators.readSettings),
                                                                std::move(collaborators.captureSystem)})),
      authorization_(std::move(collaborators.authorization)),
      openChannel_(std::move(collaborators.openChannel)),
      clock_(std::move(collaborators.clock)),
      hostClock_(std::move(collaborators.hostClock)),
      startedByRestart_(collaborators.startedByRestart),
      restartApp_(std::move(collaborators.restartApp)),
      profileStore_(std::move(profileStore)),
      uvcQueue_(collaborators.queues->makeSerialQueue("lumivane.uvc")),
      devicesQueue_(collaborators.queues->makeSerialQueue("lumivane.devices")),
      mainQueue_(std::move(collaborators.mainQueue)),
      workspace_(std::move(collaborators.workspace)),
      log_(std::move(collaborators.log), "Lumivane", "app"),
      texts_(std::move(collaborators.texts)) {}

void ProxyModel::construct() {
    readPreferences();

    // The model holds the installer, engine and timer that keep these callbacks. Strong pointers
    // in them would form a cycle, and the model would never be destroyed.
    const std::weak_ptr<ProxyModel> weak = weak_from_this();
    // The installer announces a change before applying it; the views re-read it once it applied.
    installerObserver_ = installer_->willChange().observe([weak, mainQueue = mainQueue_] {
        mainQueue->async([weak] {
            if (auto model = weak.lock()) model->installerChanged_.announce();
        });
    });

    // The engine stores this callback, so it is captured weakly to keep it from owning itself. The
    // relay and the sender are captured directly, so a frame never touches the model.
    capture_->setOnFrame([relay = previewRelay_, sender = sender_,
                          engine = std::weak_ptr<framepath::CameraEngine>(capture_)](const auto& frame) {
        relay->show(frame);
        auto capture = engine.lock();
        if (capture && !capture->previewOnly()) sender->send(frame);
    });
    capture_->setOnRuntimeError([weak](const std::string& cameraID) {
        if (auto model = weak.lock()) model->runtimeErrorReported(cameraID);
    });
    capture_->setOnFormatReport([weak, mainQueue = mainQueue_](const std::string& report, const std::string& cameraID) {
        // Both strings are copied into the task, since the references are only good during the
        // call.
        mainQueue->async([weak, report, cameraID] {
            if (auto model = weak.lock()) model->formatReported(report, cameraID);
        });
    });

    // A remembered serial that has since proved to be shared no longer singles out one unit, so it
    // is dropped here and in the preferences.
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
    // The installer is shared and can outlive the model, so its observer is taken off by token.
    if (installerObserver_) installer_->willChange().stopObserving(*installerObserver_);
    if (reapplyTask_) reapplyTask_->cancel();
}

bool ProxyModel::startedByRestart(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), restartArgument) != arguments.end();
}

CaptureController& ProxyModel::controller() {
    if (!controller_) {
        // The device the last refresh read for the selected camera: starting it reads nothing more.
        controller_ = std::make_unique<CaptureController>(
            capture_, [this](const std::string& id) -> std::shared_ptr<platform::capture::Device> {
                // A null answer, for another ID or before a refresh has read the device, makes the
                // controller report "Can't find that camera."
                return currentDevice_ && currentDevice_->uniqueID() == id ? currentDevice_ : nullptr;
            });
    }
    return *controller_;
}

void ProxyModel::start() {
    // The timer also marks that start has run, so a second call does nothing.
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

    // Observing the devices may read them all once (the baseline of what is connected).
    devicesQueue_->async([weak, reader = std::weak_ptr(deviceReader_), mainQueue = mainQueue_] {
        auto devices = reader.lock();
        if (!devices) return;
        std::shared_ptr<platform::Observation> observation =
            devices->captureSystem->observeDevices(mainQueue, [weak](auto, const auto&) {
                if (auto model = weak.lock()) model->refresh();
            });
        // The observation is made on the devices queue but stored on the main queue. If stop ran
        // in between, it has already cleared cameraObservers_, so the observation is not added.
        mainQueue->async([weak, observation] {
            if (auto model = weak.lock(); model && !model->stopped_) model->cameraObservers_.push_back(observation);
        });
    });
    wakeObserver_ = workspace_->observeWake(mainQueue_, [weak] {
        auto model = weak.lock();
        if (!model) return;
        // Disconnecting first makes the connect in the coming refresh open the link anew after
        // sleep.
        model->sender_->disconnect();
        model->refresh();
        model->scheduleReapply();
    });
    // Without this the first camera list would wait for the heartbeat: ten ticks of 500 ms, or 5
    // s, with the window closed.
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
    // From here on a device read still under way is discarded when it reaches finishRefresh.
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
    // With ticks of 500 ms, a period of 2 refreshes once a second and a period of 10 every 5 s.
    const int period = windowIsOpen_ ? refreshPeriodWindowOpen : refreshPeriodWindowClosed;
    // While a device keeps the last refresh reading, the capture decision keeps its rhythm.
    if (tickCount_ % period == 0 && !refreshing_) {
        refresh();
    } else {
        updateCapture();
    }
}

void ProxyModel::refresh() {
    if (stopped_) return;
    if (refreshing_) {
        // However many requests arrive during one read, they lead to a single further refresh.
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    // The selection and the window state belong to the main queue, so they are copied here, before
    // the task leaves it.
    devicesQueue_->async([weak = weak_from_this(), reader = std::weak_ptr(deviceReader_), mainQueue = mainQueue_,
                          selected = selectedID.get(), withInfo = windowIsOpen_] {
        auto devices = reader.lock();
        // The model holds the lasting reference to the reader. When it is gone, so is the model,
        // and nobody waits for refreshing_ to be lowered.
        if (!devices) return;
        DeviceReading reading{
            .cameras = devices->discoverCameras(), .selectedID = selected, .device = nullptr, .settings = std::nullopt};
        const bool listed = std::any_of(reading.cameras.begin(), reading.cameras.end(),
                                        [&](const CameraRef& camera) { return camera.id == selected; });
        // An unlisted selection reads no device and no info.
        if (!selected.empty() && listed) {
            reading.device = devices->captureSystem->deviceWithUniqueID(selected);
            if (withInfo) reading.settings = devices->readSettings(selected);
        }
        mainQueue->async([weak, reading = std::move(reading)]() mutable {
            if (auto model = weak.lock()) model->finishRefresh(std::move(reading));
        });
    });
}

void ProxyModel::finishRefresh(DeviceReading reading) {
    // Lowered before anything else, because the refresh calls below would otherwise only set
    // refreshAgain_.
    refreshing_ = false;
    if (stopped_) return;
    if (reading.selectedID != selectedID.get()) {
        // Read for an earlier selection: read again for this one.
        refreshAgain_ = false;
        refresh();
        return;
    }

    auto marked = markDuplicates(std::move(reading.cameras), duplicateSerials_);
    if (!marked.newlyFound.empty()) recordDuplicates(marked.newlyFound);
    // Collected before the list is replaced, since findMovedCamera compares against the IDs of the
    // previous refresh.
    std::set<std::string> previousIDs;
    for (const auto& camera : cameras.get()) previousIDs.insert(camera.id);
    cameras.set(std::move(marked.cameras));
    // A camera that left is another unit when its ID comes back.
    std::erase_if(filedUnderID_, [&](const auto& entry) {
        const auto& listed = cameras.get();
        return std::none_of(listed.begin(), listed.end(), [&](const CameraRef& camera) { return camera.id == entry.first; });
    });

    outputConnected.set(sender_->connect());
    if (outputConnected) {
        // The last logged failure and the wait are forgotten on connection, so neither carries
        // over to a later loss.
        lastLoggedOpenFailure_.reset();
        virtualCameraWait_.since.reset();
    } else {
        const auto failure = sender_->failure();
        logOpenFailure(failure);
        applyRestartRule(failure);
    }

    if (selectedID.get().empty()) {
        currentCamera_.reset();
        currentDevice_.reset();
        cameraAccessDenied.set(false);
        stopCapture();
        resetControlState();
        cameraStatus.set(outputConnected ? "No camera selected. Apps see a dark frame." : virtualCameraProblem());
    } else if (auto moved = findMovedCamera(selectedID, selectedSerial_, cameras, previousIDs)) {
        // This case comes before the one for an unlisted selection, so a match is adopted rather
        // than reported as not connected.
        adoptCamera(*moved);
    } else if (const auto& listed = cameras.get();
               std::none_of(listed.begin(), listed.end(), [&](const auto& camera) { return camera.id == selectedID.get(); })) {
        currentCamera_.reset();
        // The controller starts cameras from this device, so it must not outlast the camera's
        // listing.
        currentDevice_.reset();
        cameraAccessDenied.set(false);
        stopCapture();
        resetControlState();
        settings.set(std::vector<CameraSetting>{});
        cameraStatus.set(outputConnected ? "The selected camera isn't connected. Waiting for it…" : virtualCameraProblem());
    } else {
        // Copied, so that it stays valid whatever the calls below do to the published list.
        const CameraRef camera = *std::find_if(listed.begin(), listed.end(),
                                               [&](const auto& listedCamera) { return listedCamera.id == selectedID.get(); });
        currentCamera_ = camera;
        // Null when the camera left between the listing and the lookup; the controller then finds
        // no device for it.
        currentDevice_ = std::move(reading.device);
        bool serialChanged = false;
        // The serial is settled before migrateProfile, which needs to know whether it changed.
        if (auto serial = usableSerial(camera.serial)) serialChanged = rememberSerial(serial);
        migrateProfile(camera, serialChanged);

        // Due when no channel is recorded, when it belongs to another camera, or when a re-read is
        // pending. The retry time can still put it off: with 105 s set, a refresh at 104 s skips
        // it and one at 105 s starts it.
        const bool channelDue = !uvcCameraID_ || *uvcCameraID_ != selectedID.get() || rereadPending_;
        if (channelDue && !(hostNow() < uvcRetryAfter_)) startReadingControls(camera.id);
        if (windowIsOpen_) {
            pollControls();
            // Missing when the window opened after this read was queued; a later refresh brings
            // the info.
            if (reading.settings) updateSettings(*reading.settings);
        }
        // Comes after currentDevice_ is set, because starting the camera looks its device up
        // there.
        updateCapture();
    }

    if (refreshAgain_ && !stopped_) {
        refreshAgain_ = false;
        refresh();
    }
}

// Called by refreshes that find nothing selected or the selection not listed, so a camera that
// comes back starts with no retry wait and all three re-reads.
void ProxyModel::resetControlState() {
    ++channelGeneration_;
    uvcRetryAfter_ = platform::HostTime{0};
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

// A save problem takes the place of the control status for as long as it is set.
std::string ProxyModel::controlsMessage() const { return saveProblem.get().value_or(controlStatus.get()); }

void ProxyModel::setPreviewVisible(bool visible) {
    previewVisible_ = visible;
    refresh();
}

}  // namespace lumivane::model
