/*
 * Builds the simulated cameras, USB bus, extension host and extension manager, then hands them to
 * the app as the delegate's set-up. The host and the capture system come first, because the
 * manager's callbacks and the webcam use them. A request from the app's installer goes to the
 * manager, whose callbacks load or unload the extension on the host. The "Simulation" menu works
 * on that same host, where it starts and stops a reader's stream.
 */
#include "app/shell/composition/simulated/simulated_system.h"

#include <unistd.h>

#include <QAction>
#include <QMenuBar>
#include <cstdio>

#include "app/shell/composition/app_composition.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/in_memory_preferences.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/sim_camera_authorization.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_extension_manager.h"
#include "platform/sim/sim_login_item_service.h"
#include "platform/sim/sim_loopback_helper.h"
#include "platform/sim/sim_texts.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"
#include "platform/sim/sim_workspace.h"
#include "platform/sim/synthetic_camera.h"
#include "platform/sim/webcam_descriptor_fixture.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace lumivane::shell {

namespace {

// The identity under which setReading opens the output stream.
const platform::camext::Client videoApp{"simulated-video-app", 501, std::string("com.example.Meetings")};

void printLine(const sim::RecordingLog::Line& line) {
    std::fprintf(stderr, "%s [%s] %s\n", line.subsystem.c_str(), line.category.c_str(), line.text.c_str());
}

}  // namespace

SimulatedSystem::SimulatedSystem(std::shared_ptr<platform::SerialQueue> mainQueue,
                                 std::optional<std::filesystem::path> dataDirectory)
    : mainQueue_(std::move(mainQueue)),
      dataDirectory_(std::move(dataDirectory)),
      queues_(std::make_shared<threads::ThreadQueueFactory>()),
      clock_(std::make_shared<threads::MonotonicHostClock>()) {
    // The host, the capture system, the extension and the app's composition are all given the one
    // clock_, so times taken in one can be compared with times taken in another.
    host_ = sim::CameraExtensionHost::create(queues_->makeSerialQueue("camera system"), clock_);
    host_->setRecording(false);
    captureSystem_ = sim::SimCaptureSystem::create(queues_, clock_);
    usb_ = sim::SimUsbBus::create();
    auto log = std::make_shared<sim::RecordingLog>();
    log->setObserver(printLine);
    // Shared, because the start callback needs it after this constructor has returned, and again
    // at each new start.
    auto environment = std::make_shared<extension::ExtensionEnvironment>(extension::ExtensionEnvironment{
        host_, queues_, clock_, log, std::make_shared<platform::DefaultPixelBufferAllocator>()});
    // The first callback starts the extension, the second stops it. Both hold a plain this, so the
    // system must outlive whatever can still submit requests; main.cpp does this by declaring it
    // before the delegate.
    extensionManager_ = sim::SimExtensionManager::create(
        [this, environment] {
            // Held during the whole start, so that a stop on another thread can't reset
            // extensionProcess_ until the new one is stored.
            std::lock_guard guard(extensionLock);
            extensionProcess_ = extension::startExtension(*environment);
        },
        [this] {
            // The host unloads while the extension object still exists, and before the lock is
            // taken, so unloading never waits on or holds extensionLock here.
            host_->unload();
            std::lock_guard guard(extensionLock);
            extensionProcess_.reset();
        });
    // The webcam is given both the capture system and the USB bus, as it has a picture and USB
    // controls. The built-in camera below is added to the capture system alone.
    webcam_ = sim::SimUsbWebcam::create(
        captureSystem_, usb_, {"Desk Webcam", sim::webcam::vendor, sim::webcam::product, std::string("LV2024A0117"), {}},
        webcamLocation);
    captureSystem_->addCamera({"BuiltInCamera-8020", "Built-in Camera",
                               {sim::SyntheticCamera::format(platform::pixel_format::nv12, 1280, 720, 30)}, 0,
                               "Built-in Camera", platform::fourCC("bltn")});
}

SimulatedSystem::~SimulatedSystem() {
    // reading_ is true only between a start and its stop, so a stream that was never opened isn't
    // stopped.
    if (reading_) host_->stopOutputStream();
}

// Each call makes a new installer, authorization and login item service, while the host, cameras,
// queues and clock are the ones from the constructor. The set-up therefore shares live state with
// this object and must not outlast it.
AppDelegate::Setup SimulatedSystem::setup() {
    auto log = std::make_shared<sim::RecordingLog>();
    log->setObserver(printLine);
    // The installer knows only this function, not the manager; the captured pointer keeps the
    // manager alive as long as the installer can submit.
    auto installer = ExtensionInstaller::create(
        [manager = extensionManager_](auto request) { manager->submitRequest(std::move(request)); }, mainQueue_);
    auto cameraSystem = sim::SimCameraSystem::create(host_);
    // Access starts undecided and the answer is preset to yes, so the app goes through its
    // question for camera access without a real prompt.
    auto authorization =
        std::make_shared<sim::SimCameraAuthorization>(platform::CameraAuthorization::Status::notDetermined);
    authorization->setAnswer(true);
    AppDelegate::Setup setup = AppComposition{
        .installer = installer,
        .deviceInterface = cameraSystem->deviceInterface(
            {static_cast<int32_t>(::getpid()), std::string(extension::appBundleIdentifier())}),
        .captureSystem = captureSystem_,
        .usb = usb_,
        .authorization = authorization,
        .workspace = sim::SimWorkspace::create(),
        .queues = queues_,
        .mainQueue = mainQueue_,
        .clock = clock_,
        .wallClock = std::make_shared<threads::SystemWallClock>(),
        .log = log,
        .texts = sim::simTexts(),
        .canvasBuffers = nullptr,
        .startedByRestart = false,
        .restartApp = [] {},
        .dataDirectory = dataDirectory_,
        // A try-out never touches the installed app's selection and saved settings.
        .subfolder = "simulated",
        .unsavedPreferences = std::make_shared<sim::InMemoryPreferences>(),
    }.setup();
    setup.extendMenuBar = [this](QMenuBar& menuBar) { addSimulationMenu(menuBar); };
    // Opening at login is remembered for the session only: the simulated app installs nothing.
    setup.loginItems = std::make_shared<sim::SimLoginItemService>();
    // The simulated system starts without the V4L2 device "Lumivane"; its helper makes it.
    setup.loopbackDevice = std::make_shared<sim::SimLoopbackHelper>();
    return setup;
}

std::string SimulatedSystem::webcamID() const { return webcam_->uniqueID(); }

void SimulatedSystem::setReading(bool reading) {
    // Keeps starts and stops paired: the calls true, true, false give one start and one stop.
    if (reading == reading_) return;
    reading_ = reading;
    if (reading) {
        host_->startOutputStream(videoApp);
    } else {
        host_->stopOutputStream();
    }
}

void SimulatedSystem::addSimulationMenu(QMenuBar& menuBar) {
    QMenu* menu = menuBar.addMenu(QStringLiteral("Simulation"));
    // The title holds curly quotes, which are not ASCII, hence the UTF-8 conversion.
    QAction* reader = menu->addAction(QString::fromUtf8(readerTitle));
    reader->setCheckable(true);
    // Set before the connection is made, so that showing the present state doesn't call
    // setReading.
    reader->setChecked(reading_);
    connect(reader, &QAction::toggled, this, [this](bool on) { setReading(on); });
}

}  // namespace lumivane::shell
