#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/controls/control_channel.h"
#include "app/controls/control_state.h"
#include "app/controls/profile_store.h"
#include "app/controls/uvc_error.h"
#include "app/framepath/camera_engine.h"
#include "app/framepath/picture_settings.h"
#include "app/framepath/preview_host_view.h"
#include "app/framepath/preview_relay.h"
#include "app/framepath/sink_open_failure.h"
#include "app/framepath/sink_port.h"
#include "app/model/camera_identity.h"
#include "app/model/camera_ref.h"
#include "app/model/camera_setting.h"
#include "app/model/capture_controller.h"
#include "app/model/installer_port.h"
#include "app/model/task_handle.h"
#include "platform/desktop/camera_authorization.h"
#include "platform/media/capture.h"
#include "platform/base/host_clock.h"
#include "platform/base/log.h"
#include "platform/base/observation.h"
#include "platform/desktop/platform_texts.h"
#include "platform/usb/usb_host.h"
#include "platform/desktop/preferences.h"
#include "platform/base/published.h"
#include "platform/base/serial_queue.h"
#include "platform/base/wall_clock.h"
#include "platform/base/will_change.h"
#include "platform/desktop/workspace.h"

namespace lumivane::model {

// The app's one central object. It owns the camera list and the selection, keeps the virtual
// camera's sink link open, decides twice a second whether the selected camera runs and whether its
// frames reach the virtual camera or only the preview, writes the status line, remembers the
// selection and the picture settings across launches, and keeps the camera info and change log.
// The views and the status menu observe its published fields.
//
// Its operations are spread over one source file per concern: heartbeat and refresh
// (proxy_model.cpp), capture decision and status line (proxy_model_capture.cpp), selection and
// preferences (proxy_model_selection.cpp), camera info and change log (proxy_model_info.cpp), and
// the control channel (proxy_model_controls.cpp).
//
// Main queue only, except the frame callback it installs on the engine, which runs on the capture
// queue and touches only the preview relay, the engine's `previewOnly` and the sender, each under
// its own lock, and what the refresh reads from the system (discovery, the selected camera and its
// info), which runs on the model's queue "lumivane.devices", so that a device stuck in its driver
// never holds up the main queue.
class ProxyModel final : public framepath::PreviewOwner, public std::enable_shared_from_this<ProxyModel> {
public:
    using OpenChannel = std::function<std::variant<std::shared_ptr<controls::ControlChannel>, controls::UVCError>(
        const std::string& cameraID)>;
    // Opens each camera's control channel as its UVC device on `usb`.
    static OpenChannel openUVCDevice(std::shared_ptr<platform::UsbHost> usb);

    // What the application delegate hands the model; each lives as long as the app.
    struct Collaborators {
        std::shared_ptr<platform::Preferences> defaults;
        std::shared_ptr<InstallerPort> installer;
        std::shared_ptr<framepath::CameraEngine> capture;
        std::shared_ptr<framepath::SinkPort> sender;
        // Both run on the model's queue "lumivane.devices", one call at a time.
        std::function<std::vector<CameraRef>()> discoverCameras;
        // The camera info of a connected camera by its ID; empty when none has it.
        std::function<std::vector<CameraSetting>(const std::string& cameraID)> readSettings;
        std::shared_ptr<platform::CameraAuthorization> authorization;
        OpenChannel openChannel;
        // Finds the selected camera's device for the capture controller (on "lumivane.devices") and
        // tells of cameras connecting and leaving.
        std::shared_ptr<platform::capture::CaptureSystem> captureSystem;
        // Tells of the machine waking from sleep.
        std::shared_ptr<platform::Workspace> workspace;
        // The calendar clock: the times of the change log.
        std::shared_ptr<platform::WallClock> clock;
        // The monotonic host clock: the waits (the control channel's retries, the restart to find
        // the virtual camera, the waiting text, the hold after a runtime error).
        std::shared_ptr<platform::HostClock> hostClock;
        bool startedByRestart = false;
        std::function<void()> restartApp;
        std::shared_ptr<platform::SerialQueue> mainQueue;
        // Makes the queue "lumivane.uvc" for the control channel's transfers and the queue
        // "lumivane.devices" for what the refresh reads from the system.
        std::shared_ptr<platform::QueueFactory> queues;
        std::shared_ptr<platform::Log> log;
        // The wording of texts that name the system or its settings.
        platform::PlatformTexts texts;
    };

    // While the app waits for a virtual camera that is installed but not listed: since when, in
    // host time.
    struct VirtualCameraWait {
        std::optional<platform::HostTime> since;
    };

    static constexpr std::string_view restartArgument = "--restarted-to-find-the-virtual-camera";
    static constexpr std::chrono::milliseconds tickInterval{500};
    static constexpr std::chrono::milliseconds tickLeeway{250};
    static constexpr int refreshPeriodWindowOpen = 2;
    static constexpr int refreshPeriodWindowClosed = 10;
    static constexpr std::chrono::milliseconds inUseWindow{1500};
    static constexpr std::chrono::seconds restartAfter{8};
    static constexpr std::chrono::seconds adviseMacRestartAfter{15};
    static constexpr size_t changeLogLimit = 200;
    // How long quitting waits for control writes in flight to be saved.
    static constexpr std::chrono::seconds writesInFlightWait{2};

    // Preference keys.
    static constexpr const char* selectedCameraIDKey = "selectedCameraID";
    static constexpr const char* selectedCameraSerialKey = "selectedCameraSerial";
    static constexpr const char* duplicateSerialsKey = "duplicateSerials";
    static constexpr const char* unitsThatTookSharedSettingsKey = "unitsThatTookSharedSettings";
    static constexpr const char* applyProfileOnConnectKey = "applyProfileOnConnect";
    static constexpr const char* showPreviewKey = "showPreview";
    static constexpr const char* mirrorPreviewKey = "mirrorPreview";

    // Reads the preferences, subscribes to the installer, installs the engine's callbacks and loads
    // the selected camera's picture settings. Nothing runs until `start`.
    static std::shared_ptr<ProxyModel> create(Collaborators collaborators, controls::ProfileStore profileStore);
    ~ProxyModel() override;

    // Whether the process arguments ask for the instance started by `restartToFindVirtualCamera`.
    static bool startedByRestart(const std::vector<std::string>& arguments);
    // The `restartApp` the application delegate gives: starts a new instance with the restart
    // argument and ends this one once it started; when it cannot start, this one keeps running. A
    // login launch stays one: the new instance gets the login marker too.
    static std::function<void()> restartToFindVirtualCamera(std::shared_ptr<platform::Workspace> workspace,
                                                            std::shared_ptr<platform::SerialQueue> mainQueue,
                                                            bool launchedAtLogin = false);

    // Published fields.
    platform::Published<std::vector<CameraRef>, ProxyModel> cameras;
    platform::Published<std::vector<CameraSetting>, ProxyModel> settings;
    platform::Published<std::vector<std::string>, ProxyModel> changeLog;
    platform::Published<std::string, ProxyModel> cameraStatus{"No camera selected."};
    platform::Published<bool, ProxyModel> outputConnected{false};
    platform::Published<std::vector<controls::ControlState>, ProxyModel> controls;
    platform::Published<std::string, ProxyModel> controlStatus{"Choose a camera to see its controls."};
    platform::Published<std::optional<std::string>, ProxyModel> saveProblem;
    platform::Published<bool, ProxyModel> hasProfile{false};
    platform::Published<bool, ProxyModel> cameraAccessDenied{false};
    platform::Published<bool, ProxyModel> isCapturing{false};
    platform::Published<bool, ProxyModel> mirrorPreview{false};
    platform::Published<bool, ProxyModel> showPreview{true};
    platform::Published<bool, ProxyModel> applyOnConnect{true};
    platform::Published<std::string, ProxyModel> selectedID;
    platform::Published<framepath::PictureSettings, ProxyModel> picture;

    // Told, on the main queue, after the installer's state or status changed.
    platform::WillChange& installerChanged() { return installerChanged_; }
    InstallerPort& installer() { return *installer_; }

    // Heartbeat and refresh.
    void start();
    // Stops for good, as the app is being uninstalled: the heartbeat and every observer, the
    // capture, the re-apply task and the control channel (no more USB transfers); the profile store
    // and the preferences are not written again, so nothing comes back once they were removed.
    void stop();
    bool isStopped() const { return stopped_; }
    void refreshTick();
    // The full refresh: what it needs from the system is read on "lumivane.devices", and the rest
    // runs on the main queue once that is back. A refresh asked for while one is reading runs once
    // that one is done.
    void refresh();
    // Whether a refresh is reading from the system now.
    bool refreshing() const { return refreshing_; }
    void resetControlState();
    // Shown over the preview while the camera does not run.
    std::string previewMessage() const;
    // Shown above the controls.
    std::string controlsMessage() const;

    // The main window is shown (true) or closed, miniaturised or hidden (false).
    void setWindowIsOpen(bool open) { windowIsOpen_ = open; }
    bool windowIsOpen() const { return windowIsOpen_; }

    // framepath::PreviewOwner
    framepath::PreviewRelay& previewRelay() override { return *previewRelay_; }
    void setPreviewVisible(bool visible) override;
    bool previewVisible() const { return previewVisible_; }

    // Capture decision and status line.
    void updateCapture();
    void stopCapture();
    void captureStopped();
    void scheduleReapply();
    std::string virtualCameraProblem();
    std::string virtualCameraWaitText();
    void logOpenFailure(const std::optional<framepath::SinkOpenFailure>& failure);

    // Selection and preferences.
    void setSelectedID(std::string id);
    void setShowPreview(bool show);
    void setMirrorPreview(bool mirror);
    void setApplyOnConnect(bool apply);
    std::string profileKey(const std::string& cameraID) const;
    bool rememberSerial(const std::optional<std::string>& serial);
    void recordDuplicates(const std::map<std::string, std::vector<std::string>>& newlyFound);
    void adoptCamera(const CameraRef& camera);
    void migrateProfile(const CameraRef& camera, bool serialChanged);
    void loadPicture();
    void updateHasProfile();
    void syncProfileState();
    // The zoom and pan sliders: takes effect on the next frame, saves nothing. The highest zoom is
    // kept within 150 … 800, the zoom within 100 … the highest zoom and the pan within −100 … 100.
    void setPicture(const framepath::PictureSettings& settings);
    void savePicture();
    void setMaxZoom(int maxZoom);
    void resetPicture();

    // Camera info and change log.
    void updateSettings(const std::vector<CameraSetting>& newSettings);
    void appendLog(const std::string& text);
    void logFormatReport(const std::string& text);
    // The engine's reports, with the camera each belongs to: one of a camera that no longer runs
    // (a runtime error) or is no longer selected (a format report) is dropped with a log line.
    void runtimeErrorReported(const std::string& cameraID);
    void formatReported(const std::string& text, const std::string& cameraID);

    // Control channel: opening it and reading all controls (retried with back-off, re-read quietly
    // when a read was partial), and re-reading the current values while the window is open.
    void startReadingControls(const std::string& cameraID);
    void pollControls();

    // Changing the camera's controls: one control from the window (saved in the camera's profile
    // unless `save` is false), one control back to its default, the saved profile written to the
    // camera, every control back to its default with the profile forgotten, the profile forgotten
    // alone, and the body of the re-apply task (1 s and 4 s after the capture starts).
    void setControl(const std::string& id, const controls::ControlValues& values, bool save = true);
    void resetControl(const std::string& id);
    void applyProfile();
    void resetAllToDefaults();
    void forgetSavedSettings();
    void reapplySequence(const std::shared_ptr<TaskHandle>& task);
    // For quitting: calls `done` on the main queue once every control write in flight has been
    // handled (its value saved), or after `writesInFlightWait` when one has not; at once when
    // none is in flight.
    void waitForWritesInFlight(std::function<void()> done);

    // State the views and tests read.
    const std::optional<CameraRef>& currentCamera() const { return currentCamera_; }
    int tickCount() const { return tickCount_; }
    const VirtualCameraWait& virtualCameraWait() const { return virtualCameraWait_; }
    bool restartRequested() const { return restartRequested_; }
    const std::optional<std::string>& selectedSerial() const { return selectedSerial_; }
    const DuplicateSerials& duplicateSerials() const { return duplicateSerials_; }
    const std::set<std::string>& tookSharedSettings() const { return tookSharedSettings_; }
    const controls::ProfileStore& profileStore() const { return profileStore_; }
    const std::shared_ptr<TaskHandle>& reapplyTask() const { return reapplyTask_; }
    const std::optional<std::string>& uvcCameraID() const { return uvcCameraID_; }
    const std::shared_ptr<controls::ControlChannel>& uvc() const { return uvc_; }
    platform::HostTime uvcRetryAfter() const { return uvcRetryAfter_; }
    int openFailures() const { return openFailures_; }
    bool rereadPending() const { return rereadPending_; }
    int rereadsLeft() const { return rereadsLeft_; }
    bool polling() const { return polling_; }
    int writeGeneration() const { return writeGeneration_; }
    const std::map<std::string, int>& writesInFlight() const { return writesInFlight_; }
    CaptureController& controller();

private:
    ProxyModel(Collaborators collaborators, controls::ProfileStore profileStore);
    void construct();

    // Refresh: what it read from the system, and the rest of it on the main queue.
    struct DeviceReading;
    void finishRefresh(DeviceReading reading);
    // Refresh: the restart rule, applied while the sink is not connected.
    void applyRestartRule(const std::optional<framepath::SinkOpenFailure>& failure);
    platform::HostTime hostNow() const { return platform::hostTime(*hostClock_); }
    void selectionChanged(const std::string& previousID);
    void readPreferences();
    void pushPicture(const framepath::PictureSettings& settings);
    const controls::ProfileStore::Profile* storedProfile(const std::string& key) const;
    // Preference writes; none once stopped.
    void setDefault(const std::string& key, platform::PreferenceValue value);
    void removeDefault(const std::string& key);

    // Control channel: what a read of all controls, a poll, a write and an apply or reset run hand
    // back to the main queue.
    struct ReadOutcome;
    struct WriteOutcome;
    struct BatchOutcome;
    void finishReadingControls(ReadOutcome outcome);
    void finishPolling(const controls::ControlValueMap& values, int generation);
    void finishWrite(WriteOutcome outcome);
    void failWrite(const std::string& id, int generation, const controls::UVCError& error);
    void finishBatch(BatchOutcome outcome, const std::string& prefix);
    void forgetProfile(const std::string& cameraID);
    void writeFinished(const std::string& id);
    // Remembers a control id saved under a connected camera's plain ID (its profile key while it
    // has no usable serial).
    void noteFiledUnderID(const std::string& cameraID, const std::string& id);
    controls::ControlState* findControl(std::vector<controls::ControlState>& list, const std::string& id) const;
    // Runs `work` on `uvcQueue`, then what it gives back on the main queue, unless the model is
    // gone or stopped by then. Nothing more is run once stopped.
    using Completion = std::function<void(ProxyModel&)>;
    void onUVCQueue(std::function<Completion()> work);

    const std::shared_ptr<InstallerPort> installer_;
    const std::shared_ptr<platform::Preferences> defaults_;
    const std::shared_ptr<framepath::CameraEngine> capture_;
    std::unique_ptr<CaptureController> controller_;
    const std::shared_ptr<framepath::SinkPort> sender_;
    // What the refresh reads the system with, on "lumivane.devices".
    struct DeviceReader;
    const std::shared_ptr<const DeviceReader> deviceReader_;
    const std::shared_ptr<platform::CameraAuthorization> authorization_;
    const OpenChannel openChannel_;
    const std::shared_ptr<framepath::PreviewRelay> previewRelay_ = std::make_shared<framepath::PreviewRelay>();
    bool previewVisible_ = false;
    std::optional<CameraRef> currentCamera_;
    // The selected camera's device as the last refresh found it; the capture controller starts it.
    std::shared_ptr<platform::capture::Device> currentDevice_;
    std::shared_ptr<platform::TimerSource> refreshTimer_;
    int tickCount_ = 0;
    VirtualCameraWait virtualCameraWait_;
    const std::shared_ptr<platform::WallClock> clock_;
    const std::shared_ptr<platform::HostClock> hostClock_;
    const bool startedByRestart_;
    bool restartRequested_ = false;
    bool stopped_ = false;
    const std::function<void()> restartApp_;
    std::vector<std::shared_ptr<platform::Observation>> cameraObservers_;
    std::unique_ptr<platform::Observation> wakeObserver_;
    std::optional<platform::WillChange::Token> installerObserver_;
    std::shared_ptr<TaskHandle> reapplyTask_;

    // Control channel state.
    std::shared_ptr<controls::ControlChannel> uvc_;
    std::optional<std::string> uvcCameraID_;
    // Raised whenever the channel is forgotten or opened for another camera: work queued for an
    // earlier channel finds it changed when it comes back, even when the camera ID is the same
    // again (A → B → A, or the camera unplugged and plugged in again).
    int channelGeneration_ = 0;
    // Host time; zero is the distant past.
    platform::HostTime uvcRetryAfter_{0};
    double retryDelay_ = 5.0;
    double longestRetryDelay_ = 60.0;
    int openFailures_ = 0;
    bool rereadPending_ = false;
    int rereadsLeft_ = 3;
    bool polling_ = false;
    int writeGeneration_ = 0;
    std::optional<framepath::SinkOpenFailure> lastLoggedOpenFailure_;
    std::map<std::string, int> writesInFlight_;
    // Raised for a profile key whenever its saved settings are forgotten: a write queued before
    // that saves nothing when it finishes after it.
    std::map<std::string, int> forgetCounts_;
    // What quitting waits for: called once the last write in flight was handled.
    std::vector<std::shared_ptr<std::function<void()>>> writeWaiters_;

    // Selection and identity state.
    std::optional<std::string> selectedSerial_;
    std::optional<std::string> adoptedKey_;
    DuplicateSerials duplicateSerials_;
    std::set<std::string> tookSharedSettings_;
    std::optional<std::string> serialToKeep_;
    // The control ids this run saved under a connected camera's plain ID (its profile key while no
    // usable serial was known), by that ID; forgotten when the camera leaves. Only these are laid
    // over the camera's serial profile when its serial turns up.
    std::map<std::string, std::set<std::string>> filedUnderID_;
    controls::ProfileStore profileStore_;
    const std::shared_ptr<platform::SerialQueue> uvcQueue_;
    bool windowIsOpen_ = false;
    // Reads what the refresh needs from the system; `refreshing_` while it does, `refreshAgain_`
    // when another refresh was asked for meanwhile.
    const std::shared_ptr<platform::SerialQueue> devicesQueue_;
    bool refreshing_ = false;
    bool refreshAgain_ = false;

    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    const std::shared_ptr<platform::Workspace> workspace_;
    const platform::Logger log_;
    const platform::PlatformTexts texts_;
    platform::WillChange installerChanged_;
};

}  // namespace lumivane::model
