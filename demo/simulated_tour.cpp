/*
 * Plays the app's model and frame path against simulated camera, USB and extension systems,
 * printing events and saving PNG snapshots. The calling thread runs the steps in order, uses the
 * model on the main queue through onMain and polls with waitFor until an effect shows. Frames sent
 * to the video app return through the host's sample observer to a Reader, which sorts them into
 * relayed and placeholder. Each step starts from the state the one before left behind, so steps
 * cannot be reordered freely. A failed check usually just clears the result and the tour goes on.
 */
#include "demo/simulated_tour.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/controls/control_state.h"
#include "app/controls/profile_store.h"
#include "app/framepath/camera_capture.h"
#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "app/model/camera_discovery.h"
#include "app/model/camera_identity.h"
#include "app/model/camera_info.h"
#include "app/model/proxy_model.h"
#include "app/shell/flows/extension_installer.h"
#include "demo/png_snapshot.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/in_memory_preferences.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/sim_camera_authorization.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_extension_manager.h"
#include "platform/sim/sim_texts.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"
#include "platform/sim/sim_workspace.h"
#include "platform/sim/webcam_descriptor_fixture.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace lumivane::demo {

namespace {

using namespace std::chrono_literals;

// What the video app reading the virtual camera saw.
class Reader {
public:
    // Relayed means any picture other than the placeholder buffer, whatever it shows.
    enum class Kind { relayed, placeholder };

    // startNs must come from the clock that stamps sentAtNs, or the per-second counts mean
    // nothing; the tour gives the host and the Reader the same one.
    Reader(uint64_t startNs, std::shared_ptr<platform::PixelBuffer> placeholder)
        : startNs_(startNs), placeholder_(std::move(placeholder)) {}

    void receive(const sim::CameraExtensionHost::SentSample& sample) {
        // Compares the buffer objects, not their pixels. The placeholder must therefore be the
        // very object the extension holds; an equal copy would count as relayed.
        const Kind kind = sample.sample->imageBuffer() == placeholder_ ? Kind::placeholder : Kind::relayed;
        std::lock_guard guard(lock);
        last_[kind] = sample.sample;
        lastAny_ = sample.sample;
        // Samples sent before the start are left out of the counts, since the unsigned subtraction
        // would wrap to a huge second. A sample sent 1.4 s after the start gives 1,400,000,000 /
        // 1,000,000,000 = 1 and counts in second 1.
        if (sample.sentAtNs >= startNs_) ++perSecond_[(sample.sentAtNs - startNs_) / 1'000'000'000][kind];
    }
    // Null until a sample of that kind has arrived; snapshot() reports that as a failure.
    std::shared_ptr<platform::SampleBuffer> last(Kind kind) const {
        std::lock_guard guard(lock);
        auto it = last_.find(kind);
        return it == last_.end() ? nullptr : it->second;
    }
    std::shared_ptr<platform::SampleBuffer> last() const {
        std::lock_guard guard(lock);
        return lastAny_;
    }
    // Returns a copy, so the caller can walk it without the lock while frames keep arriving.
    std::map<uint64_t, std::map<Kind, int>> perSecond() const {
        std::lock_guard guard(lock);
        return perSecond_;
    }

private:
    const uint64_t startNs_;
    const std::shared_ptr<platform::PixelBuffer> placeholder_;
    // Guards the three members below, which receive() changes while the tour thread reads them.
    mutable std::mutex lock;
    // The newest sample of each kind, so a late placeholder does not push out the last camera
    // frame.
    std::map<Kind, std::shared_ptr<platform::SampleBuffer>> last_;
    std::shared_ptr<platform::SampleBuffer> lastAny_;
    // Frame counts by whole seconds since startNs_, then by kind. A second without frames has no
    // entry.
    std::map<uint64_t, std::map<Kind, int>> perSecond_;
};

// The window's preview surface, keeping only the picture on screen.
class PreviewSurface final : public platform::DisplaySurface {
public:
    Status status() const override { return Status::rendering; }
    void flush() override {}
    // Clears the picture, so shown() is null until the next enqueue; a plain flush() leaves it in
    // place.
    void flushAndRemoveImage() override {
        std::lock_guard guard(lock);
        shown_.reset();
    }
    void enqueue(std::shared_ptr<platform::SampleBuffer> sample) override {
        std::lock_guard guard(lock);
        shown_ = std::move(sample);
    }
    // The transform is dropped, so a snapshot of shown() has the picture as it was enqueued,
    // without any zoom or mirroring asked of the surface.
    void setTransform(const platform::SurfaceTransform&) override {}
    platform::SurfaceTransform transform() const override { return {}; }
    std::shared_ptr<platform::SampleBuffer> shown() const {
        std::lock_guard guard(lock);
        return shown_;
    }

private:
    mutable std::mutex lock;
    std::shared_ptr<platform::SampleBuffer> shown_;
};

// Flushed line by line, as in step() and note(), so that piped output keeps its order relative to
// the messages on stderr.
void printLine(const sim::RecordingLog::Line& line) {
    std::printf("%s [%s] %s\n", line.subsystem.c_str(), line.category.c_str(), line.text.c_str());
    std::fflush(stdout);
}

void step(const char* title) {
    std::printf("\n== %s\n", title);
    std::fflush(stdout);
}

void note(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Fails on a null sample, on one without a picture and on a failed write, so callers can pass a
// Reader's last() unchecked.
bool snapshot(const std::shared_ptr<platform::SampleBuffer>& sample, const std::filesystem::path& path) {
    if (!sample || !sample->imageBuffer() || !writePng(*sample->imageBuffer(), path.string())) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return false;
    }
    std::printf("snapshot %s\n", path.c_str());
    return true;
}

// Runs `work` on the app's main queue and waits for it.
template <typename Work>
auto onMain(platform::SerialQueue& mainQueue, Work work) {
    // Carries the result of `work` back to the waiting thread, whatever its type, void included.
    std::promise<decltype(work())> done;
    // Capturing by reference works because this function does not return before the promise is
    // set.
    mainQueue.async([&] {
        // A void result cannot be passed to set_value, so the work and the signal are separate
        // statements here.
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            done.set_value();
        } else {
            done.set_value(work());
        }
    });
    // Blocks the caller, so onMain must not be called from the main queue itself: the work would
    // wait behind the caller for ever.
    return done.get_future().get();
}

// Waits until `condition`, read on the main queue, holds; false after `timeout`.
bool waitFor(platform::SerialQueue& mainQueue, const std::function<bool()>& condition,
             std::chrono::milliseconds timeout, const std::string& what) {
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition already runs on the main queue, so it must read the model directly; a nested
    // onMain would deadlock.
    while (!onMain(mainQueue, condition)) {
        // Looked at after a failed read, so the condition is tried at least once, even with a zero
        // timeout. The wait can overrun the timeout by about one sleep and one trip through the
        // queue.
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "timed out waiting for: %s\n", what.c_str());
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void printPerSecond(const Reader& reader, uint64_t seconds) {
    for (const auto& [second, kinds] : reader.perSecond()) {
        // Drops the unfinished tail: with seconds = 2, seconds 0 and 1 are printed and a frame
        // sent 2.01 s after the start is not.
        if (second >= seconds) continue;
        auto count = [&](Reader::Kind kind) {
            auto it = kinds.find(kind);
            // A kind that sent nothing in this second has no entry and counts as 0.
            return it == kinds.end() ? 0 : it->second;
        };
        std::printf("second %llu: %d frames (%d relayed, %d placeholder)\n", static_cast<unsigned long long>(second),
                    count(Reader::Kind::relayed) + count(Reader::Kind::placeholder), count(Reader::Kind::relayed),
                    count(Reader::Kind::placeholder));
    }
}

std::string preferenceText(const std::optional<platform::PreferenceValue>& value) {
    if (!value) return "(none)";
    // Quoted, so that an empty string can be told from a missing value.
    if (const auto* text = std::get_if<std::string>(&*value)) return "\"" + *text + "\"";
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag ? "true" : "false";
    return "(another type)";
}

}  // namespace

bool runSimulatedTour(const std::filesystem::path& outputDir) {
    // Combined with &=, which evaluates its right side even when ok is already false, so later
    // steps still run and print after a failure.
    bool ok = true;

    // The simulated system on real threads.
    auto queues = std::make_shared<threads::ThreadQueueFactory>();
    // One clock for the host, the capture system, the sender and the Readers, so that their times
    // can be compared.
    auto clock = std::make_shared<threads::MonotonicHostClock>();
    auto wallClock = std::make_shared<threads::SystemWallClock>();
    auto mainQueue = queues->makeSerialQueue("main");
    auto log = std::make_shared<sim::RecordingLog>();
    log->setObserver(printLine);
    auto host = sim::CameraExtensionHost::create(queues->makeSerialQueue("camera system"), clock);
    host->setRecording(false);
    auto cameraSystem = sim::SimCameraSystem::create(host);
    auto captureSystem = sim::SimCaptureSystem::create(queues, clock);
    auto usb = sim::SimUsbBus::create();

    // Guards extensionProcess, which the manager's callbacks set and clear while this function
    // reads it.
    std::mutex extensionLock;
    std::shared_ptr<extension::ProxyProviderSource> extensionProcess;
    extension::ExtensionEnvironment environment{host, queues, clock, log,
                                                std::make_shared<platform::DefaultPixelBufferAllocator>()};
    // Both callbacks refer to locals of this function by reference, so they must not run after it
    // has returned. The first starts the extension, the second takes it down.
    auto extensionManager = sim::SimExtensionManager::create(
        [&] {
            std::lock_guard guard(extensionLock);
            extensionProcess = extension::startExtension(environment);
        },
        [&] {
            // Called before extensionLock is taken, so the lock is not held while the host
            // unloads.
            host->unload();
            std::lock_guard guard(extensionLock);
            extensionProcess.reset();
        });

    // The app's collaborators, as its delegate builds them.
    auto installer = shell::ExtensionInstaller::create(
        [extensionManager](auto request) { extensionManager->submitRequest(std::move(request)); }, mainQueue);
    // The app reaches the device under this process's id and the app's bundle identifier, not as
    // the video app used further down.
    auto opener = std::make_shared<framepath::CMIOSinkOpener>(
        cameraSystem->deviceInterface({static_cast<int32_t>(getpid()), std::string(extension::appBundleIdentifier())}));
    auto allocator = std::make_shared<platform::DefaultPixelBufferAllocator>();
    // Both opener callbacks share one opener, so the failure that is read belongs to the open the
    // sender just tried.
    auto sender = std::make_shared<framepath::SinkSender>(
        [opener] { return opener->open(); }, [opener] { return opener->failureOfLastOpen(); },
        [allocator] { return framepath::makeIdleFrame(*allocator); }, clock, wallClock);
    auto engine = framepath::CameraCapture::create({captureSystem, queues, mainQueue, clock});
    auto discovery = std::make_shared<model::CameraDiscovery>(captureSystem, usb);
    auto defaults = std::make_shared<sim::InMemoryPreferences>();
    auto authorization = std::make_shared<sim::SimCameraAuthorization>(platform::CameraAuthorization::Status::notDetermined);
    authorization->setAnswer(true);  // the user allows camera access when asked
    auto workspace = sim::SimWorkspace::create();
    const auto profilesURL = outputDir / "data" / "Lumivane" / "profiles.json";
    auto files = std::make_shared<platform::LocalFileSystem>();

    model::ProxyModel::Collaborators collaborators{
        .defaults = defaults,
        .installer = installer,
        .capture = engine,
        .sender = sender,
        .discoverCameras = [discovery] { return discovery->listCameras(); },
        .readSettings = [captureSystem](const std::string& id) { return model::readCameraSettings(*captureSystem, id); },
        .authorization = authorization,
        .openChannel = model::ProxyModel::openUVCDevice(usb),
        .captureSystem = captureSystem,
        .workspace = workspace,
        .clock = wallClock,
        .hostClock = clock,
        .startedByRestart = model::ProxyModel::startedByRestart({"lumivane"}),
        .restartApp = model::ProxyModel::restartToFindVirtualCamera(workspace, mainQueue),
        .mainQueue = mainQueue,
        .queues = queues,
        .log = log,
        .texts = sim::simTexts(),
    };
    // The model is built on the main queue, like every later use of it in the tour, so its state
    // stays on one thread.
    auto proxy = onMain(*mainQueue, [&] {
        auto made = model::ProxyModel::create(collaborators, controls::ProfileStore(files, platform::Logger(log, "Lumivane", "app"), profilesURL));
        // Every change of the status line and every new change-log line, as they happen.
        made->cameraStatus.observe([](const std::string& status) { note("status: " + status); });
        // The log has its newest line first. With `newest` = B and lines D, C, B, A, the loop
        // collects D and C and stops at B.
        made->changeLog.observe([newest = std::make_shared<std::string>()](const std::vector<std::string>& lines) {
            std::vector<std::string> added;
            for (const auto& line : lines) {
                if (line == *newest) break;
                added.push_back(line);
            }
            // Printed backwards, so the example above comes out as C, then D, in the order the
            // lines were written.
            for (auto it = added.rbegin(); it != added.rend(); ++it) note("log: " + *it);
            *newest = lines.empty() ? std::string() : lines.front();
        });
        // Fires on any installer change, so the last text shown is kept to avoid repeats. It
        // starts empty, so an empty status is not printed either.
        made->installerChanged().observe([installer, shown = std::make_shared<std::string>()] {
            if (installer->status() == *shown) return;  // the state changed, not the text
            *shown = installer->status();
            note("installer: " + *shown);
        });
        return made;
    });
    // Compares the whole text, so any change of the model's wording must be made in these steps
    // too.
    auto statusIs = [&](const std::string& text, std::chrono::milliseconds timeout = 4s) {
        return waitFor(*mainQueue, [&] { return proxy->cameraStatus.get() == text; }, timeout, "status " + text);
    };

    step("The app starts: its model asks the system to activate the camera extension");
    // Set before start(), so the manager's answer is ready when the activation request arrives.
    extensionManager->expect(sim::SimExtensionManager::AskApproval{});
    onMain(*mainQueue, [&] { proxy->start(); });
    // Leaves the request time to reach the manager before it is approved.
    std::this_thread::sleep_for(200ms);
    note("(the user approves the extension in System Settings)");
    extensionManager->approve();
    ok &= waitFor(*mainQueue, [&] { return proxy->outputConnected.get(); }, 7s, "the sink link");
    std::shared_ptr<platform::PixelBuffer> placeholderPicture;
    {
        std::lock_guard guard(extensionLock);
        // Without an extension there is no placeholder to compare with and no device to read, so
        // the tour ends here instead of going on.
        if (!extensionProcess) return false;
        placeholderPicture = extensionProcess->deviceSource()->placeholder();
    }
    const auto device = host->device();
    std::printf("device \"%s\" (%s) with %zu streams\n", device->localizedName().c_str(), device->deviceID().c_str(),
                device->streams().size());

    step("A video app reads the virtual camera for two seconds; no camera is selected");
    const platform::camext::Client videoApp{"demo-reader", 501, std::string("com.example.Meetings")};
    // The start time is taken just before the stream starts, so second 0 begins with the first
    // frames.
    auto reader = std::make_shared<Reader>(platform::hostNowNs(*clock), placeholderPicture);
    host->setSampleObserver([reader](const auto& sample) { reader->receive(sample); });
    host->startOutputStream(videoApp);
    std::this_thread::sleep_for(2s);
    printPerSecond(*reader, 2);
    // Either kind will do; with no camera selected the placeholder is the one to expect.
    ok &= snapshot(reader->last(), outputDir / "last-frame.png");
    host->stopOutputStream();

    step("Cameras are connected: two webcams of one model and a built-in camera");
    // Both webcams are built from this one model and differ in serial number alone, which shows
    // whether the app can tell twins apart.
    const sim::SimUsbWebcam::Model webcamModel{"Desk Webcam", sim::webcam::vendor, sim::webcam::product, std::nullopt, {}};
    auto firstModel = webcamModel;
    firstModel.serialNumber = "LV2024A0117";
    auto secondModel = webcamModel;
    secondModel.serialNumber = "LV2024A0342";
    // The last argument places each webcam at its own spot on the USB bus; the replug step moves
    // the first one to a third.
    auto firstWebcam = sim::SimUsbWebcam::create(captureSystem, usb, firstModel, 0x14100000);
    auto secondWebcam = sim::SimUsbWebcam::create(captureSystem, usb, secondModel, 0x14200000);
    // Added to the capture system only, so unlike the webcams it has no device on the USB bus.
    captureSystem->addCamera({"BuiltInCamera-8020", "Built-in Camera",
                              {sim::SyntheticCamera::format(platform::pixel_format::nv12, 1280, 720, 30)}, 0,
                              "Built-in Camera", platform::fourCC("bltn")});
    ok &= waitFor(*mainQueue, [&] { return proxy->cameras.get().size() == 3; }, 2s, "three cameras");
    onMain(*mainQueue, [&] {
        for (const auto& camera : proxy->cameras.get()) {
            std::printf("camera \"%s\" id %s serial %s key %s\n", camera.name.c_str(), camera.id.c_str(),
                        camera.serial.value_or("none").c_str(), proxy->profileKey(camera.id).c_str());
        }
    });

    step("The user selects the first webcam; the model remembers the choice");
    // The id at this port. After the replug the tour asks the model for its selected id instead of
    // reusing this one.
    const std::string firstID = firstWebcam->uniqueID();
    // The preferences are read in the same block as the selection, so they show what setSelectedID
    // stored before it returned.
    onMain(*mainQueue, [&] {
        proxy->setSelectedID(firstID);
        note("preference selectedCameraID = " + preferenceText(defaults->object(model::ProxyModel::selectedCameraIDKey)));
        note("preference selectedCameraSerial = " +
             preferenceText(defaults->object(model::ProxyModel::selectedCameraSerialKey)));
    });
    ok &= statusIs("Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");
    // Read from the webcam itself, not from the status text, so the two can be compared in the
    // output.
    note(std::string("camera light: ") + (firstWebcam->capture()->isStreaming() ? "on" : "off"));

    step("A video app starts reading “Lumivane”: the camera turns on and its frames reach the app");
    // A fresh Reader, so a relayed frame found in it must belong to this run. It is installed
    // before the stream starts and misses no frame.
    auto sendingReader = std::make_shared<Reader>(platform::hostNowNs(*clock), placeholderPicture);
    host->setSampleObserver([sendingReader](const auto& sample) { sendingReader->receive(sample); });
    host->startOutputStream(videoApp);
    ok &= statusIs("Streaming Desk Webcam to “Lumivane”.");
    // The start of the 5 s wait that comes before the outside change of Brightness.
    const auto streamingSince = std::chrono::steady_clock::now();
    note(std::string("camera light: ") + (firstWebcam->capture()->isStreaming() ? "on" : "off"));
    std::this_thread::sleep_for(1500ms);
    // Asks for a relayed frame, so the step fails if the app got nothing but placeholders.
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "zoom-100.png");

    step("The webcam's controls, read by the model when it was selected");
    ok &= waitFor(*mainQueue, [&] { return !proxy->controls.get().empty(); }, 4s, "the controls");
    onMain(*mainQueue, [&] {
        for (const auto& state : proxy->controls.get()) {
            std::string range;
            // Controls without limits, such as switches, get no range. For the others the first
            // component alone is shown.
            if (state.minimum && state.maximum && !state.minimum->empty() && !state.maximum->empty()) {
                range = "  (" + controls::componentText((*state.minimum)[0], state.def.id) + " … " +
                        controls::componentText((*state.maximum)[0], state.def.id) + ")";
            }
            std::printf("  %-40s %s%s\n", state.def.title.c_str(), controls::valueText(state.current, state).c_str(),
                        range.c_str());
        }
    });
    // Kept to check after the replug that the camera still maps to the same profile.
    const std::string selectedKey = onMain(*mainQueue, [&] { return proxy->profileKey(firstID); });

    step("The user sets Brightness and a manual white balance in the window; the model saves them");
    onMain(*mainQueue, [&] {
        proxy->setControl("brightness", {40});
        // Automatic white balance goes off before the temperature is set, as a UVC camera may
        // refuse a manual temperature while the automatic is on.
        proxy->setControl("wb-auto", {0});
        proxy->setControl("wb-temperature", {2800});
    });
    // Goes through onMain, so it belongs on the tour thread and never inside another onMain block.
    // An unknown id gives "(none)".
    const auto controlValue = [&](const std::string& id) {
        return onMain(*mainQueue, [&] {
            for (const auto& state : proxy->controls.get()) {
                if (state.def.id == id) return controls::valueText(state.current, state);
            }
            return std::string("(none)");
        });
    };
    // Needs both: no write still under way and a profile in place, so the values printed next are
    // settled ones.
    ok &= waitFor(*mainQueue, [&] { return proxy->writesInFlight().empty() && proxy->hasProfile.get(); }, 4s, "the writes");
    for (const char* id : {"brightness", "wb-auto", "wb-temperature"}) note(std::string(id) + " = " + controlValue(id));
    note("control status: \"" + onMain(*mainQueue, [&] { return proxy->controlStatus.get(); }) + "\"");
    // Frames already on their way still have the old look; the pause lets newer ones replace them
    // before the snapshot.
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "brightness-and-white-balance.png");

    // The saved profile is written again 1 s and 4 s after the camera started; that is over now.
    std::this_thread::sleep_until(streamingSince + 5s);
    step("The window is open; another app on the USB bus sets Brightness to 10");
    onMain(*mainQueue, [&] { proxy->setWindowIsOpen(true); });
    // Changes the webcam directly, past the model, which has to notice the change by itself.
    firstWebcam->changeControl(sim::webcam::processingUnitID, sim::webcam::pu::brightness, {10});
    // Compares line ends, so anything written in front of the text does not matter. Older lines
    // count too, so each text must be one that no earlier step logged.
    const auto logged = [&](const std::string& text) {
        return waitFor(*mainQueue, [&] {
            const auto& lines = proxy->changeLog.get();
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(text); });
        }, 4s, "the change-log line " + text);
    };
    ok &= logged("Brightness: 40 → 10 (changed outside Lumivane)");
    onMain(*mainQueue, [&] { proxy->setWindowIsOpen(false); });

    step("Digital zoom and pan through the model: 150 % panned to (100, -50), saved; then 200 % while dragging");
    onMain(*mainQueue, [&] {
        proxy->setPicture({.zoom = 150, .panX = 100, .panY = -50});
        proxy->savePicture();
    });
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "zoom-150-pan-100-50.png");
    // Not saved, so the profile keeps 150 %. The pan is not named either and falls back to its
    // default.
    onMain(*mainQueue, [&] { proxy->setPicture({.zoom = 200}); });
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "zoom-200.png");
    // Puts the saved picture back, so the zoom and pan printed after the replug can be compared
    // with it.
    onMain(*mainQueue, [&] { proxy->setPicture({.zoom = 150, .panX = 100, .panY = -50}); });

    step("The camera's settings are saved in its profile");
    std::printf("%s:\n", profilesURL.c_str());
    {
        // A missing file reads as empty text and prints a blank line.
        std::ifstream saved(profilesURL);
        std::printf("%s\n", std::string(std::istreambuf_iterator<char>(saved), {}).c_str());
    }

    step("The video app stops reading: the camera turns off");
    host->stopOutputStream();
    ok &= statusIs("Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");
    // Checked on the webcam as well, since the status text can change before the camera has really
    // stopped.
    ok &= waitFor(*mainQueue, [&] { return !firstWebcam->capture()->isStreaming(); }, 2s, "the camera to stop");
    note("camera light: off");

    step("The window's preview is on screen while no app reads");
    auto surface = std::make_shared<PreviewSurface>();
    onMain(*mainQueue, [&] {
        // The surface is attached before the preview is made visible, so the first preview frames
        // have somewhere to go.
        proxy->previewRelay().attach(surface);
        proxy->setPreviewVisible(true);
    });
    ok &= statusIs("Desk Webcam is on for the preview. No app is using “Lumivane”.");
    std::this_thread::sleep_for(1s);
    ok &= snapshot(surface->shown(), outputDir / "preview.png");
    onMain(*mainQueue, [&] {
        proxy->previewRelay().attach(nullptr);
        proxy->setPreviewVisible(false);
    });
    ok &= statusIs("Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");

    step("A video app reads again; the selected webcam is unplugged");
    // sendingReader is still the observer, so its last relayed frame from the earlier run is still
    // there.
    host->startOutputStream(videoApp);
    ok &= statusIs("Streaming Desk Webcam to “Lumivane”.");
    firstWebcam->unplug();
    ok &= statusIs("The selected camera isn't connected. Waiting for it…");
    std::this_thread::sleep_for(1500ms);
    // Takes the newest sample of either kind. Asking for a relayed one would return an old camera
    // frame, although the webcam is gone.
    ok &= snapshot(sendingReader->last(), outputDir / "placeholder-frame.png");

    step("The webcam is plugged into another port: the model follows it");
    firstWebcam->plugIn(0x14300000);
    ok &= statusIs("Streaming Desk Webcam to “Lumivane”.");
    // Read in one block, so the id, the key and the picture belong to the same moment.
    onMain(*mainQueue, [&] {
        const auto& selected = proxy->selectedID.get();
        const auto& picture = proxy->picture.get();
        note("selected " + selected + ", profile key " + proxy->profileKey(selected) +
             (proxy->profileKey(selected) == selectedKey ? " (unchanged)" : " (changed)") + ", zoom " +
             std::to_string(picture.zoom) + " %, pan (" + std::to_string(picture.panX) + ", " +
             std::to_string(picture.panY) + ")");
    });

    step("Its controls came back at their defaults, as after a power cycle: the model applies the saved profile");
    // Three, matching the controls set through the model earlier: brightness, wb-auto and
    // wb-temperature.
    ok &= logged("Applied 3 saved settings to the camera");
    for (const char* id : {"brightness", "wb-auto", "wb-temperature"}) note(std::string(id) + " = " + controlValue(id));
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "replugged-profile-applied.png");

    step("The user chooses “Reset all to defaults”: the picture is back to the camera's own");
    onMain(*mainQueue, [&] { proxy->resetAllToDefaults(); });
    // Waits for both halves of the reset: the profile removed and the zoom back at 100 %.
    ok &= waitFor(*mainQueue, [&] { return !proxy->hasProfile.get() && proxy->picture.get().zoom == 100; }, 2s, "the reset");
    ok &= waitFor(*mainQueue, [&] {
        for (const auto& state : proxy->controls.get()) {
            // wb-auto was set to 0 earlier, so 1 shows that the defaults have reached the
            // controls. The other two are printed as they stand by then.
            if (state.def.id == "wb-auto" && state.current != controls::ControlValues{1}) return false;
        }
        return true;
    }, 4s, "the defaults");
    for (const char* id : {"brightness", "wb-auto", "wb-temperature"}) note(std::string(id) + " = " + controlValue(id));
    std::printf("%s:\n", profilesURL.c_str());
    {
        std::ifstream saved(profilesURL);
        std::printf("%s\n", std::string(std::istreambuf_iterator<char>(saved), {}).c_str());
    }
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "reset-to-defaults.png");

    step("The window opens: camera info, read once a second");
    onMain(*mainQueue, [&] { proxy->setWindowIsOpen(true); });
    // The full list has 13 entries; the exposure check below depends on that length and order.
    ok &= waitFor(*mainQueue, [&] { return proxy->settings.get().size() == 13; }, 2s, "the camera info");
    onMain(*mainQueue, [&] {
        for (const auto& setting : proxy->settings.get()) std::printf("  %-22s %s\n", setting.name.c_str(), setting.value.c_str());
    });
    note("(the camera locks its exposure)");
    firstWebcam->capture()->setModes({.exposure = 0});
    // Entry 7 is the exposure line, so adding or moving a setting before it means changing this
    // index.
    ok &= waitFor(*mainQueue, [&] { return proxy->settings.get()[7].value == "locked"; }, 2s, "the exposure change");

    step("The video app stops reading; the app quits");
    host->stopOutputStream();
    onMain(*mainQueue, [&] {
        proxy->stopCapture();
        // Released on the main queue, where it was made and used. proxy is null from here on, so
        // statusIs and the other helpers must not be called any more.
        proxy.reset();
    });
    // The engine outlives the model here, so its frame callback is cleared before the sender is
    // disconnected; otherwise a late frame could still be handed on.
    engine->setOnFrame(nullptr);
    sender->disconnect();
    // Gives work already queued on other threads time to finish while the observers are still in
    // place.
    std::this_thread::sleep_for(100ms);
    host->setSampleObserver(nullptr);
    log->setObserver(nullptr);
    return ok;
}

}  // namespace lumivane::demo
