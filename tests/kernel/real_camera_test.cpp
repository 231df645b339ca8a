// The Linux camera backend against the real kernel in the kernel VM: discovery and identity from
// real sysfs, capture through uvcvideo into the capture engine at every size the webcam offers, and
// the webcam's controls through uvcvideo with `UvcV4l2Device`.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "app/controls/control_catalogue.h"
#include "app/controls/uvc_device.h"
#include "app/framepath/camera_capture.h"
#include "app/model/camera_discovery.h"
#include "app/model/camera_identity.h"
#include "platform/linux/sysfs_usb_host.h"
#include "platform/linux/uvc_v4l2_transport.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/linux/v4l2_device_input.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/thread_queue.h"
#include "tests/kernel/camera_picture.h"
#include "tests/kernel/real_kernel_fixture.h"

namespace lumivane::kernel_test {
namespace {

using namespace std::chrono_literals;
using controls::ControlValues;
using controls::UVCError;

const controls::UVCControlDef& def(const std::string& id) {
    for (const auto& entry : controls::controlCatalogue()) {
        if (entry.id == id) return entry;
    }
    throw std::logic_error("no such control");
}

// The V4L2 capture system with one difference: a camera opens at the format the test chose, not at
// the one the backend would choose, so that every format the webcam offers reaches the engine.
class FormatChoosingCaptureSystem final : public platform::capture::CaptureSystem {
public:
    FormatChoosingCaptureSystem(std::shared_ptr<linux_os::V4L2CaptureSystem> system, std::shared_ptr<linux_os::SystemCalls> calls)
        : system_(std::move(system)), calls_(std::move(calls)) {}

    void choose(const platform::capture::DeviceFormat& format) { chosen_ = format; }

    std::vector<std::shared_ptr<platform::capture::Device>> devices() const override { return system_->devices(); }
    std::shared_ptr<platform::capture::Device> deviceWithUniqueID(const std::string& id) const override {
        return system_->deviceWithUniqueID(id);
    }
    std::unique_ptr<platform::capture::Observation> observeDevices(
        std::shared_ptr<platform::SerialQueue> queue,
        std::function<void(DeviceEvent, const std::shared_ptr<platform::capture::Device>&)> handler) override {
        return system_->observeDevices(std::move(queue), std::move(handler));
    }
    std::shared_ptr<platform::capture::Session> makeSession() override { return system_->makeSession(); }
    std::shared_ptr<platform::capture::VideoDataOutput> makeVideoDataOutput() override { return system_->makeVideoDataOutput(); }
    std::variant<std::shared_ptr<platform::capture::DeviceInput>, platform::Error> makeDeviceInput(
        const std::shared_ptr<platform::capture::Device>& device) override {
        auto camera = std::dynamic_pointer_cast<linux_os::V4L2Device>(device);
        if (!camera) return platform::Error{"test", ENODEV, "not a V4L2 camera"};
        for (const auto& format : camera->description().formats) {
            if (format.deviceFormat() != chosen_) continue;
            const int fd = calls_->open(camera->path(), O_RDWR | O_NONBLOCK);
            if (fd < 0) return platform::Error{"test", -fd, "cannot open"};
            return std::make_shared<linux_os::V4L2DeviceInput>(calls_, camera, fd, format);
        }
        return platform::Error{"test", EINVAL, "the camera does not offer the format"};
    }

private:
    const std::shared_ptr<linux_os::V4L2CaptureSystem> system_;
    const std::shared_ptr<linux_os::SystemCalls> calls_;
    platform::capture::DeviceFormat chosen_;
};

class RealKernelCamera : public RealKernelTest {
protected:
    std::string idOf(const std::string& serial) {
        for (const auto& camera : discovery.listCameras()) {
            if (camera.serial == serial) return camera.id;
        }
        return {};
    }
    std::shared_ptr<controls::UVCDevice> controlsOf(const std::string& serial) {
        auto made = controls::UVCDevice::create(transport, idOf(serial));
        if (auto* error = std::get_if<UVCError>(&made)) ADD_FAILURE() << error->description();
        return made.index() == 0 ? std::get<0>(made) : nullptr;
    }
    // Whether nobody streams from the webcam: a descriptor of this process may take the stream
    // (and gives it back at once).
    bool streamIsFree() {
        const int fd = calls->open(nodeOf(camera::serial), O_RDWR | O_NONBLOCK);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        bool free = fd >= 0 && calls->ioctl(fd, VIDIOC_G_FMT, &format) == 0 && calls->ioctl(fd, VIDIOC_S_FMT, &format) == 0;
        if (fd >= 0) calls->close(fd);
        return free;
    }
    // Reads a control as another program does.
    int otherProgramReads(const std::string& control) {
        const auto result = run({"v4l2-ctl", "-d", nodeOf(camera::serial), "-C", control});
        EXPECT_EQ(result.status, 0) << result.output;
        const auto colon = result.output.find(':');
        return colon == std::string::npos ? -99999 : std::stoi(result.output.substr(colon + 1));
    }

    std::shared_ptr<threads::ThreadQueueFactory> queues = std::make_shared<threads::ThreadQueueFactory>();
    std::shared_ptr<platform::HostClock> clock = std::make_shared<threads::MonotonicHostClock>();
    std::shared_ptr<linux_os::V4L2CaptureSystem> system = linux_os::V4L2CaptureSystem::create(calls, queues, clock);
    model::CameraDiscovery discovery{system, std::make_shared<linux_os::SysfsUsbHost>(calls)};
    std::shared_ptr<linux_os::UvcV4l2Transport> transport = std::make_shared<linux_os::UvcV4l2Transport>(calls);
};

// Two webcams of one model on two ports: each is listed under the app's USB form of its port, with
// the serial sysfs reports, and keyed by vendor, product and serial; they share no key.
TEST_F(RealKernelCamera, TwoWebcamsOfOneModelAreToldApartByTheirSerials) {
    const auto cameras = discovery.listCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0], (model::CameraRef{"0x011000001d6b0104", camera::name, std::string(camera::serial), std::nullopt}));
    EXPECT_EQ(cameras[1],
              (model::CameraRef{"0x021000001d6b0104", camera::name, std::string(camera::secondSerial), std::nullopt}));
    EXPECT_EQ(model::serialKey(cameras[0].id, cameras[0].serial), "usb:1d6b:104:LV-KERNEL-1");
    EXPECT_EQ(model::serialKey(cameras[1].id, cameras[1].serial), "usb:1d6b:104:LV-KERNEL-2");
    model::DuplicateSerials known;
    const auto marked = model::markDuplicates(cameras, known);
    EXPECT_EQ(marked.cameras, cameras);
    EXPECT_TRUE(marked.newlyFound.empty());
}

// A webcam that has no serial string is listed without one, keyed by its ID; its twin keeps its own.
TEST_F(RealKernelCamera, AWebcamWithoutASerialIsKeyedByItsID) {
    replaceCamera(2, {"--serial", "", "--product", camera::name});
    const auto cameras = discovery.listCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].serial, camera::serial);
    EXPECT_EQ(cameras[1], (model::CameraRef{"0x021000001d6b0104", camera::name, std::nullopt, std::nullopt}));
    EXPECT_EQ(model::serialKey(cameras[1].id, cameras[1].serial), cameras[1].id);
    EXPECT_FALSE(calls->readFile("/sys/bus/usb/devices/2-1/serial", 64));
    replaceCamera(2, {"--serial", camera::secondSerial, "--product", camera::name});
}

// The walk over sysfs's copy of the webcam's descriptors finds the controls the webcam declares,
// and the driver offers each of them.
TEST_F(RealKernelCamera, TheRealDescriptorsDeclareTheControlsTheDriverOffers) {
    const auto device = controlsOf(camera::serial);
    ASSERT_TRUE(device);
    std::vector<std::string> declared;
    for (const auto& control : device->supportedControls()) declared.push_back(control.id);
    EXPECT_EQ(declared, (std::vector<std::string>{"ae-mode", "exposure-time", "focus-auto", "focus", "zoom", "pan-tilt",
                                                  "wb-auto", "wb-temperature", "brightness", "contrast", "saturation",
                                                  "sharpness", "hue", "gamma", "gain", "backlight", "power-line"}));
    const auto readout = device->readAllControls();
    EXPECT_FALSE(readout.someReadFailed);
    EXPECT_EQ(readout.states.size(), declared.size());
}

// Every YUYV and MJPEG size the webcam offers reaches the engine: the canvas shows the camera's
// colour bars and grey steps (exactly through the uncompressed path, within the codec's tolerance
// through JPEG), every frame the driver delivers (the camera's frame counter advances one by one
// at the rate the engine reports).
TEST_F(RealKernelCamera, EveryFormatReachesTheEngineWithTheCamerasPicture) {
    auto capture = std::make_shared<FormatChoosingCaptureSystem>(system, calls);
    auto mainQueue = queues->makeSerialQueue("main");
    auto engine = framepath::CameraCapture::create({capture, queues, mainQueue, clock});
    std::mutex lock;
    std::vector<std::pair<std::chrono::steady_clock::time_point, uint32_t>> counters;
    std::shared_ptr<platform::SampleBuffer> last;
    std::string report;
    engine->setOnFormatReport([&](const std::string& text, const std::string&) {
        std::lock_guard guard(lock);
        report = text;
    });
    const auto id = idOf(camera::serial);
    for (const auto& format : camera::formats()) {
        const bool jpeg = format.mediaSubtype == platform::pixel_format::mjpeg;
        SCOPED_TRACE(std::to_string(format.width) + "x" + std::to_string(format.height) + (jpeg ? " MJPEG" : " YUYV"));
        {
            std::lock_guard guard(lock);
            counters.clear();
            last = nullptr;
            report.clear();
        }
        engine->setOnFrame([&, format](const std::shared_ptr<platform::SampleBuffer>& sample) {
            auto& canvas = *sample->imageBuffer();
            platform::PixelBufferLock locked(canvas);
            const auto counter = picture::frameCounter(
                [&](int x, int y) { return static_cast<int>(canvas.baseAddress()[y * canvas.bytesPerRow() + x * 4 + 1]); },
                format.width, format.height);
            std::lock_guard guard(lock);
            if (counter) counters.emplace_back(std::chrono::steady_clock::now(), *counter);
            last = sample;
        });
        capture->choose(format);
        ASSERT_EQ(engine->run(system->deviceWithUniqueID(id)), std::nullopt);
        // Four frames at least, and three seconds of them: under emulation the engine converts
        // far fewer frames than natively.
        const auto frames = [&] {
            std::lock_guard guard(lock);
            return counters.size();
        };
        ASSERT_TRUE(waitUntil([&] { return frames() > 0; }, 30s));
        std::this_thread::sleep_for(3s);
        waitUntil([&] { return frames() >= 4; }, 30s);
        engine->stop();
        ASSERT_TRUE(waitUntil([&] { return streamIsFree(); }, 10s));
        // Pictures still on their way are converted before the next run starts.
        std::promise<void> drained;
        engine->queue()->async([&] { drained.set_value(); });
        drained.get_future().wait();

        std::lock_guard guard(lock);
        const double rate = format.videoSupportedFrameRateRanges.front().maxFrameRate;
        EXPECT_EQ(report, "Reading the camera at " + std::to_string(format.width) + "×" + std::to_string(format.height) +
                              ", up to " + std::to_string(static_cast<int>(rate)) +
                              " fps. Its largest picture is 1920×1080.");
        ASSERT_GE(counters.size(), 4u);
        const uint32_t sent = counters.back().second - counters.front().second;
        const double seconds = std::chrono::duration<double>(counters.back().first - counters.front().first).count();
        std::printf("  %dx%d %s: the camera sent %u frames in %.2f s (%.1f fps, offered %.0f), the engine got %zu\n",
                    format.width, format.height, jpeg ? "MJPEG" : "YUYV", sent, seconds, sent / seconds, rate,
                    counters.size() - 1);

        // Frames of the camera, in the order it sent them, no faster than its interval says.
        for (size_t i = 1; i < counters.size(); ++i) EXPECT_GT(counters[i].second, counters[i - 1].second);
        EXPECT_LE(sent / seconds, rate * 1.15);

        auto& canvas = *last->imageBuffer();
        platform::PixelBufferLock locked(canvas);
        const auto pixel = [&](picture::Point at) {
            const uint8_t* p = canvas.baseAddress() + at.y * canvas.bytesPerRow() + at.x * 4;
            return picture::Bgra{p[0], p[1], p[2], p[3]};
        };
        const int tolerance = jpeg ? 10 : 0;
        for (int i = 0; i < 8; ++i) {
            for (const auto& [colour, at] : {std::pair{picture::bars[i], picture::barCentre(i, format.width, format.height)},
                                             std::pair{picture::steps[i], picture::stepCentre(i, format.width, format.height)}}) {
                const auto expected = jpeg ? picture::fromJpeg(colour) : picture::fromYuyv(colour);
                const auto got = pixel(at);
                EXPECT_NEAR(got.b, expected.b, tolerance) << i << " at " << at.x << "," << at.y;
                EXPECT_NEAR(got.g, expected.g, tolerance) << i << " at " << at.x << "," << at.y;
                EXPECT_NEAR(got.r, expected.r, tolerance) << i << " at " << at.x << "," << at.y;
                EXPECT_EQ(got.a, 255);
            }
        }
        // Bars left and right of a 4:3 picture.
        if (format.width * 9 != format.height * 16) {
            EXPECT_EQ(pixel({2, 540}).g, 0);
        }
    }
    engine->setOnFrame(nullptr);
    engine->setOnFormatReport(nullptr);
}

// Every control the webcam offers is read and written through uvcvideo, in the camera's own
// terms: the exposure mode's UVC bits map to the driver's menu, a manual value under its automatic
// mode is refused with the app's text, and pan and tilt go in one write.
TEST_F(RealKernelCamera, EveryControlReadsAndWritesThroughTheDriver) {
    const auto device = controlsOf(camera::serial);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->writeValue(def("exposure-time"), {300}),
              UVCError::transfer("Exposure time: The camera refused the request."));
    EXPECT_EQ(device->writeValue(def("focus"), {50}), UVCError::transfer("Focus: The camera refused the request."));
    EXPECT_EQ(device->writeValue(def("wb-temperature"), {3000}),
              UVCError::transfer("White balance: The camera refused the request."));
    for (const int64_t refused : {2, 4}) {
        EXPECT_EQ(device->writeValue(def("ae-mode"), {refused}),
                  UVCError::transfer("Exposure mode: The camera refused the request."));
    }

    // The automatic modes off first, so that every manual value may be set.
    ASSERT_EQ(device->writeValue(def("ae-mode"), {1}), std::nullopt);
    EXPECT_EQ(otherProgramReads("auto_exposure"), V4L2_EXPOSURE_MANUAL);
    ASSERT_EQ(device->writeValue(def("focus-auto"), {0}), std::nullopt);
    ASSERT_EQ(device->writeValue(def("wb-auto"), {0}), std::nullopt);
    const auto readout = device->readAllControls();
    EXPECT_FALSE(readout.someReadFailed);
    for (const auto& state : readout.states) {
        SCOPED_TRACE(state.def.id);
        if (state.def.id == "ae-mode" || !state.minimum || !state.maximum || !state.resolution) continue;
        ControlValues wanted = state.current;
        for (size_t i = 0; i < wanted.size(); ++i) {
            const int64_t step = std::max<int64_t>(state.resolution->at(i), 1);
            wanted[i] = wanted[i] + step <= state.maximum->at(i) ? wanted[i] + step : wanted[i] - step;
        }
        EXPECT_EQ(device->writeValue(state.def, wanted), std::nullopt);
        const auto read = device->readValue(state.def);
        ASSERT_TRUE(std::holds_alternative<ControlValues>(read));
        EXPECT_EQ(std::get<ControlValues>(read), wanted);
        EXPECT_EQ(device->writeValue(state.def, state.current), std::nullopt);
    }

    EXPECT_EQ(device->writeValue(def("pan-tilt"), {7200, -3600}), std::nullopt);
    EXPECT_EQ(otherProgramReads("pan_absolute"), 7200);
    EXPECT_EQ(otherProgramReads("tilt_absolute"), -3600);
    EXPECT_EQ(device->writeValue(def("pan-tilt"), {0, 0}), std::nullopt);

    EXPECT_EQ(device->writeValue(def("ae-mode"), {8}), std::nullopt);
    EXPECT_EQ(otherProgramReads("auto_exposure"), V4L2_EXPOSURE_APERTURE_PRIORITY);
    EXPECT_EQ(std::get<ControlValues>(device->readValue(def("ae-mode"))), ControlValues{8});
    EXPECT_EQ(device->writeValue(def("focus-auto"), {1}), std::nullopt);
    EXPECT_EQ(device->writeValue(def("wb-auto"), {1}), std::nullopt);
}

// A brightness write shows in the picture the engine receives: the grey steps get brighter.
TEST_F(RealKernelCamera, ABrightnessWriteShowsInThePictureTheEngineReceives) {
    auto mainQueue = queues->makeSerialQueue("main");
    auto capture = std::make_shared<FormatChoosingCaptureSystem>(system, calls);
    capture->choose(camera::formats().front());  // YUYV 640×480
    auto engine = framepath::CameraCapture::create({capture, queues, mainQueue, clock});
    std::mutex lock;
    int stepLuma = -1;
    engine->setOnFrame([&](const std::shared_ptr<platform::SampleBuffer>& sample) {
        auto& canvas = *sample->imageBuffer();
        platform::PixelBufferLock locked(canvas);
        const auto at = picture::stepCentre(3, 640, 480);
        std::lock_guard guard(lock);
        stepLuma = canvas.baseAddress()[at.y * canvas.bytesPerRow() + at.x * 4 + 1];
    });
    const auto luma = [&] {
        std::lock_guard guard(lock);
        return stepLuma;
    };
    ASSERT_EQ(engine->run(system->deviceWithUniqueID(idOf(camera::serial))), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return luma() >= 0; }, 30s));
    const int before = luma();
    EXPECT_NEAR(before, picture::fromYuyv(picture::steps[3]).g, 1);

    const auto device = controlsOf(camera::serial);
    ASSERT_EQ(device->writeValue(def("brightness"), {40}), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return luma() >= before + 30; }, 10s)) << before << " → " << luma();
    ASSERT_EQ(device->writeValue(def("brightness"), {0}), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return std::abs(luma() - before) <= 1; }, 10s));
    engine->stop();
    EXPECT_TRUE(waitUntil([&] { return streamIsFree(); }, 10s));
    engine->setOnFrame(nullptr);
}

}  // namespace
}  // namespace lumivane::kernel_test
