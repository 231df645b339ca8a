// The embedded default: boots the simulated camera system on real threads, loads the extension
// into it, plays a video app that reads the virtual camera, and runs the app's frame path into
// the extension's sink.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/controls/control_catalogue.h"
#include "app/controls/control_state.h"
#include "app/controls/profile_store.h"
#include "app/controls/uvc_device.h"
#include "app/framepath/camera_capture.h"
#include "app/framepath/cmio_sink_opener.h"
#include "app/model/camera_discovery.h"
#include "app/model/camera_identity.h"
#include "app/model/capture_controller.h"
#include "app/shell/extension_installer.h"
#include "app/framepath/sink_sender.h"
#include "demo/install_tour.h"
#include "demo/png_snapshot.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_extension_manager.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"
#include "platform/sim/webcam_descriptor_fixture.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace {

using namespace std::chrono_literals;
using namespace lumivane;

// What the video app reading the virtual camera saw.
class Reader {
public:
    enum class Kind { relayed, placeholder };

    Reader(uint64_t startNs, std::shared_ptr<platform::PixelBuffer> placeholder)
        : startNs_(startNs), placeholder_(std::move(placeholder)) {}

    void receive(const sim::CameraExtensionHost::SentSample& sample) {
        const Kind kind = sample.sample->imageBuffer() == placeholder_ ? Kind::placeholder : Kind::relayed;
        std::lock_guard guard(lock);
        last_[kind] = sample.sample;
        if (sample.sentAtNs >= startNs_) ++perSecond_[(sample.sentAtNs - startNs_) / 1'000'000'000][kind];
    }
    std::shared_ptr<platform::SampleBuffer> last(Kind kind) const {
        std::lock_guard guard(lock);
        auto it = last_.find(kind);
        return it == last_.end() ? nullptr : it->second;
    }
    std::map<uint64_t, std::map<Kind, int>> perSecond() const {
        std::lock_guard guard(lock);
        return perSecond_;
    }

private:
    const uint64_t startNs_;
    const std::shared_ptr<platform::PixelBuffer> placeholder_;
    mutable std::mutex lock;
    std::map<Kind, std::shared_ptr<platform::SampleBuffer>> last_;
    std::map<uint64_t, std::map<Kind, int>> perSecond_;
};

void printLine(const sim::RecordingLog::Line& line) {
    std::printf("%s [%s] %s\n", line.subsystem.c_str(), line.category.c_str(), line.text.c_str());
    std::fflush(stdout);
}

void step(const char* title) {
    std::printf("\n== %s\n", title);
    std::fflush(stdout);
}

bool snapshot(const std::shared_ptr<platform::SampleBuffer>& sample, const std::filesystem::path& path) {
    if (!sample || !sample->imageBuffer() || !demo::writePng(*sample->imageBuffer(), path.string())) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return false;
    }
    std::printf("snapshot %s\n", path.c_str());
    return true;
}

// Runs `work` on the app's main queue and waits for it.
template <typename Work>
auto onMain(platform::SerialQueue& mainQueue, Work work) {
    std::promise<decltype(work())> done;
    mainQueue.async([&] {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            done.set_value();
        } else {
            done.set_value(work());
        }
    });
    return done.get_future().get();
}

void printPerSecond(const Reader& reader, uint64_t seconds) {
    for (const auto& [second, kinds] : reader.perSecond()) {
        if (second >= seconds) continue;
        auto count = [&](Reader::Kind kind) {
            auto it = kinds.find(kind);
            return it == kinds.end() ? 0 : it->second;
        };
        std::printf("second %llu: %d frames (%d relayed, %d placeholder)\n", static_cast<unsigned long long>(second),
                    count(Reader::Kind::relayed) + count(Reader::Kind::placeholder), count(Reader::Kind::relayed),
                    count(Reader::Kind::placeholder));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path outputDir = argc > 1 ? argv[1] : "demo-output";
    std::filesystem::remove_all(outputDir);
    std::filesystem::create_directories(outputDir);
    bool ok = true;

    // The simulated system on real threads.
    auto queues = std::make_shared<threads::ThreadQueueFactory>();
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

    std::shared_ptr<extension::ProxyProviderSource> extensionProcess;
    extension::ExtensionEnvironment environment{host, queues, clock, log,
                                                std::make_shared<platform::DefaultPixelBufferAllocator>()};
    auto extensionManager = sim::SimExtensionManager::create(
        [&] { extensionProcess = extension::startExtension(environment); },
        [&] {
            host->unload();
            extensionProcess.reset();
        });

    step("The app asks the system to activate the camera extension");
    auto installer = shell::ExtensionInstaller::create(
        [extensionManager](auto request) { extensionManager->submitRequest(std::move(request)); }, mainQueue);
    extensionManager->expect(sim::SimExtensionManager::AskApproval{});
    onMain(*mainQueue, [&] {
        installer->activate();
        std::printf("installer: %s\n", installer->status().c_str());
    });
    std::this_thread::sleep_for(100ms);
    onMain(*mainQueue, [&] { std::printf("installer: %s\n", installer->status().c_str()); });
    std::printf("(the user approves the extension in System Settings)\n");
    extensionManager->approve();
    std::this_thread::sleep_for(100ms);
    onMain(*mainQueue, [&] { std::printf("installer: %s\n", installer->status().c_str()); });
    if (!extensionProcess) return 1;
    const auto device = host->device();
    std::printf("device \"%s\" (%s) with %zu streams\n", device->localizedName().c_str(), device->deviceID().c_str(),
                device->streams().size());

    step("A video app reads the virtual camera for two seconds; no sink runs");
    const auto placeholderPicture = extensionProcess->deviceSource()->placeholder();
    auto reader = std::make_shared<Reader>(platform::hostNowNs(*clock), placeholderPicture);
    host->setSampleObserver([reader](const auto& sample) { reader->receive(sample); });
    host->startOutputStream({"demo-reader", 501, std::string("com.example.Meetings")});
    std::this_thread::sleep_for(2s);
    printPerSecond(*reader, 2);
    ok &= snapshot(reader->last(Reader::Kind::placeholder), outputDir / "last-frame.png");

    step("Cameras are connected: two webcams of one model and a built-in camera");
    const sim::SimUsbWebcam::Model webcamModel{"Desk Webcam", sim::webcam::vendor, sim::webcam::product, std::nullopt, {}};
    auto firstModel = webcamModel;
    firstModel.serialNumber = "LV2024A0117";
    auto secondModel = webcamModel;
    secondModel.serialNumber = "LV2024A0342";
    auto firstWebcam = sim::SimUsbWebcam::create(captureSystem, usb, firstModel, 0x14100000);
    auto secondWebcam = sim::SimUsbWebcam::create(captureSystem, usb, secondModel, 0x14200000);
    captureSystem->addCamera({"BuiltInCamera-8020", "Built-in Camera",
                              {sim::SyntheticCamera::format(platform::pixel_format::nv12, 1280, 720, 30)}, 0});
    model::CameraDiscovery discovery(captureSystem, usb);
    model::DuplicateSerials duplicates;
    auto listed = model::markDuplicates(onMain(*mainQueue, [&] { return discovery.listCameras(); }), duplicates).cameras;
    for (const auto& camera : listed) {
        std::printf("camera \"%s\" id %s serial %s key %s\n", camera.name.c_str(), camera.id.c_str(),
                    camera.serial.value_or("none").c_str(), model::serialKey(camera.id, camera.serial).c_str());
    }
    const model::CameraRef selected = listed.front();
    const std::string selectedKey = model::serialKey(selected.id, selected.serial);

    step("The app opens the virtual camera's sink and runs the selected camera into it");
    auto opener = std::make_shared<framepath::CMIOSinkOpener>(
        cameraSystem->deviceInterface({static_cast<int32_t>(getpid()), std::string(extension::appBundleIdentifier())}));
    auto allocator = std::make_shared<platform::DefaultPixelBufferAllocator>();
    auto sender = std::make_shared<framepath::SinkSender>(
        [opener] { return opener->open(); }, [opener] { return opener->failureOfLastOpen(); },
        [allocator] { return framepath::makeIdleFrame(*allocator); }, clock, wallClock);
    const bool connected = sender->connect();
    std::printf("connect: %s\n", connected ? "linked" : sender->failure()->description().c_str());
    ok &= connected;

    auto engine = framepath::CameraCapture::create({captureSystem, queues, mainQueue, clock});
    engine->setOnFrame([sender](const auto& frame) { sender->send(frame); });
    engine->setOnFormatReport([](const std::string& line) { std::printf("format: %s\n", line.c_str()); });
    model::CaptureController controller(engine, [captureSystem](const std::string& id) {
        return captureSystem->deviceWithUniqueID(id);
    });
    auto change = onMain(*mainQueue, [&] { return controller.update(selected.id, true, wallClock->now()); });
    std::printf("capture of \"%s\": %s\n", selected.name.c_str(),
                change == model::CaptureChange::started() ? "started" : "did not start");
    auto sendingReader = std::make_shared<Reader>(platform::hostNowNs(*clock), placeholderPicture);
    host->setSampleObserver([sendingReader](const auto& sample) { sendingReader->receive(sample); });
    std::this_thread::sleep_for(1500ms);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "zoom-100.png");

    step("Digital zoom and pan: 150 % panned to (100, -50), then 200 %");
    engine->setPicture({.zoom = 150, .panX = 100, .panY = -50});
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "zoom-150-pan-100-50.png");
    engine->setPicture({.zoom = 200});
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "zoom-200.png");
    engine->setPicture({});

    step("The camera's own controls over USB");
    auto made = controls::UVCDevice::create(usb, selected.id);
    if (auto* failure = std::get_if<controls::UVCError>(&made)) {
        std::printf("controls: %s\n", failure->description().c_str());
        return 1;
    }
    auto channel = std::get<std::shared_ptr<controls::UVCDevice>>(made);
    controls::ControlReadout readout;
    channel->withOpenDevice([&]() -> std::optional<controls::UVCError> {
        readout = channel->readAllControls();
        return std::nullopt;
    });
    for (const auto& state : readout.states) {
        std::string range;
        if (state.minimum && state.maximum && !state.minimum->empty() && !state.maximum->empty()) {
            range = "  (" + controls::componentText((*state.minimum)[0], state.def.id) + " … " +
                    controls::componentText((*state.maximum)[0], state.def.id) + ")";
        }
        std::printf("  %-28s %s%s\n", state.def.title.c_str(), controls::valueText(state.current, state).c_str(),
                    range.c_str());
    }
    auto findDef = [](const std::string& id) -> const controls::UVCControlDef& {
        for (const auto& def : controls::controlCatalogue()) {
            if (def.id == id) return def;
        }
        std::abort();
    };
    const std::pair<std::string, controls::ControlValues> writes[] = {
        {"brightness", {40}}, {"wb-auto", {0}}, {"wb-temperature", {2800}}};
    controls::ProfileStore profiles(std::make_shared<platform::LocalFileSystem>(), platform::Logger(log, "Lumivane", "app"),
                                    outputDir / "data" / "Lumivane" / "profiles.json");
    for (const auto& [id, values] : writes) {
        auto error = channel->writeValue(findDef(id), values);
        std::printf("write %s = %lld: %s\n", id.c_str(), static_cast<long long>(values[0]),
                    error ? error->description().c_str() : "done");
        if (!error) profiles.setValues(values, id, selectedKey);
    }
    std::this_thread::sleep_for(1s);
    ok &= snapshot(sendingReader->last(Reader::Kind::relayed), outputDir / "brightness-and-white-balance.png");

    step("The camera's settings are saved in its profile");
    for (const auto& [id, values] : framepath::PictureSettings{.zoom = 150, .panX = 100, .panY = -50}.profileEntries()) {
        if (values) profiles.setValues(controls::ProfileStore::Values(values->begin(), values->end()), id, selectedKey);
    }
    std::printf("%s:\n", profiles.url().c_str());
    std::ifstream saved(profiles.url());
    std::printf("%s\n", std::string(std::istreambuf_iterator<char>(saved), {}).c_str());
    if (profiles.saveProblem()) std::printf("save problem: %s\n", profiles.saveProblem()->c_str());

    step("The selected webcam is unplugged and plugged into another port");
    onMain(*mainQueue, [&] { controller.update(std::nullopt, false, wallClock->now()); });
    firstWebcam->unplug();
    firstWebcam->plugIn(0x14300000);
    auto relisted = model::markDuplicates(onMain(*mainQueue, [&] { return discovery.listCameras(); }), duplicates).cameras;
    for (const auto& camera : relisted) {
        if (camera.serial != selected.serial) continue;
        std::printf("camera \"%s\" is back as %s; serial key %s (%s)\n", camera.name.c_str(), camera.id.c_str(),
                    model::serialKey(camera.id, camera.serial).c_str(),
                    model::serialKey(camera.id, camera.serial) == selectedKey ? "unchanged" : "changed");
    }

    step("Capture stopped; the placeholder returns half a second later");
    std::this_thread::sleep_for(1500ms);
    ok &= snapshot(sendingReader->last(Reader::Kind::placeholder), outputDir / "placeholder-frame.png");

    step("The app lets go of the sink; the video app stops reading");
    sender->disconnect();
    host->stopOutputStream();
    std::this_thread::sleep_for(100ms);
    host->setSampleObserver(nullptr);
    engine->setOnFrame(nullptr);
    log->setObserver(nullptr);

    ok &= demo::runInstallTour();
    return ok ? 0 : 1;
}
