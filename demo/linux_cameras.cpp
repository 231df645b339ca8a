/*
 * Plugs simulated webcams into a fake kernel and follows one of them from the camera list to
 * captured frames, then through an unplug and a return on another port. The V4L2 system and the
 * sysfs host share one kernel object, so both see the same devices. Queues and clock are real, so
 * the steps wait by sleeping or polling. The engine's callbacks share the frame count, the last
 * frame and the output with the calling thread under one mutex. Only the snapshot decides the
 * result; other failures are just printed.
 */
#include "demo/linux_cameras.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/framepath/camera_capture.h"
#include "app/model/camera_discovery.h"
#include "app/model/camera_identity.h"
#include "app/model/camera_info.h"
#include "demo/png_snapshot.h"
#include "platform/linux/sysfs_usb_host.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/sim/sim_kernel.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/thread_queue.h"

namespace lumivane::demo {

namespace {

using namespace std::chrono_literals;

void step(const char* title) {
    std::printf("\n== %s\n", title);
    std::fflush(stdout);
}

}  // namespace

bool linuxCamerasTour(const std::filesystem::path& outputDir) {
    auto queues = std::make_shared<threads::ThreadQueueFactory>();
    auto clock = std::make_shared<threads::MonotonicHostClock>();
    auto mainQueue = queues->makeSerialQueue("main");
    auto kernel = sim::SimKernel::create(clock);
    auto simCapture = sim::SimCaptureSystem::create(queues, clock);
    auto usb = sim::SimUsbBus::create();
    auto system = linux_os::V4L2CaptureSystem::create(kernel, queues, clock);
    auto usbHost = std::make_shared<linux_os::SysfsUsbHost>(kernel);
    // Webcams made here share their name and numbers, so the serial is what tells two of them
    // apart.
    const auto webcam = [&](std::optional<std::string> serial, std::vector<platform::capture::DeviceFormat> formats) {
        return sim::SimUsbWebcam::create(simCapture, usb, {"Desk Webcam", 0x1209, 0x4c56, std::move(serial), std::move(formats)},
                                         0x0F000000);
    };
    const std::vector<platform::capture::DeviceFormat> formats = {
        sim::SyntheticCamera::format(platform::pixel_format::yuyv, 1280, 720, 10),
        sim::SyntheticCamera::format(platform::pixel_format::mjpeg, 1920, 1080, 30)};

    step("Linux (fake kernel): cameras from V4L2 nodes, identity from sysfs");
    // The callbacks below hold this mutex by reference, so it has to outlive the observation and
    // the engine's handlers.
    std::mutex printLock;
    // Watching starts before anything is plugged in, so that the first two arrivals can be
    // reported too.
    auto observation = system->observeDevices(mainQueue, [&](auto event, const auto& device) {
        std::lock_guard guard(printLock);
        std::printf("udev: %s %s\n", event == platform::capture::CaptureSystem::DeviceEvent::connected ? "connected" : "disconnected",
                    device->uniqueID().c_str());
    });
    auto first = webcam("LV-0001", formats);
    auto second = webcam("LV-0002", formats);
    kernel->plugIn(first, 1, "2");
    kernel->plugIn(second, 1, "3.1");
    kernel->addBuiltInCamera("Integrated Camera", {sim::SyntheticCamera::format(platform::pixel_format::nv12, 1280, 720, 30)});
    kernel->addLoopbackNode("Lumivane");
    model::CameraDiscovery discovery(system, usbHost);
    for (const auto& camera : discovery.listCameras()) {
        std::printf("camera \"%s\" id %s serial key %s\n", camera.name.c_str(), camera.id.c_str(),
                    model::serialKey(camera.id, camera.serial).c_str());
    }
    // Device events arrive on the main queue's thread; the pause lets them print under this
    // heading instead of the next one.
    std::this_thread::sleep_for(400ms);

    step("Linux (fake kernel): the first webcam through V4L2 into the engine (MJPEG 1920x1080)");
    auto engine = framepath::CameraCapture::create({system, queues, mainQueue, clock});
    std::shared_ptr<platform::SampleBuffer> last;
    int frames = 0;
    engine->setOnFrame([&](const auto& frame) {
        std::lock_guard guard(printLock);
        last = frame;
        ++frames;
    });
    engine->setOnFormatReport([&](const std::string& report, const std::string&) {
        std::lock_guard guard(printLock);
        std::printf("format report: %s\n", report.c_str());
    });
    engine->setOnRuntimeError([&](const std::string&) {
        std::lock_guard guard(printLock);
        std::printf("runtime error: the capture stopped\n");
    });
    // at(0) throws on an empty list, so this step depends on the cameras plugged in above.
    const auto device = std::dynamic_pointer_cast<linux_os::V4L2Device>(system->deviceWithUniqueID(discovery.listCameras().at(0).id));
    if (auto failure = engine->run(device)) std::printf("run failed: %s\n", failure->c_str());
    // The first frame, then one second of them.
    const auto frameCount = [&] {
        // The handler counts on another thread, so even a plain read of the counter takes the
        // lock.
        std::lock_guard guard(printLock);
        return frames;
    };
    // Gives up after 200 waits of 50 ms, about 10 seconds, so a capture that never delivers cannot
    // hang the tour.
    for (int waited = 0; waited < 200 && frameCount() == 0; ++waited) std::this_thread::sleep_for(50ms);
    // Counting from here keeps the start-up time out of the figure: 3 frames before and 33 after
    // the second print 30.
    const int before = frameCount();
    std::this_thread::sleep_for(1s);
    bool ok = true;
    {
        // Held until the PNG is written, so the frame handler cannot replace the last frame
        // meanwhile.
        std::lock_guard guard(printLock);
        std::printf("canvas frames in one second: %d\n", frames - before);
        const auto path = outputDir / "linux-mjpeg-frame.png";
        // With no frame at all the pointer is still null, which counts as a failed snapshot.
        if (last && last->imageBuffer() && writePng(*last->imageBuffer(), path.string())) {
            std::printf("snapshot %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            ok = false;
        }
    }
    std::printf("camera info:\n");
    for (const auto& setting : model::readCameraSettings(*system, device->uniqueID())) {
        std::printf("  %s: %s\n", setting.name.c_str(), setting.value.c_str());
    }

    step("Linux (fake kernel): the webcam is unplugged mid-stream, then plugged into another port");
    kernel->unplug(first);
    std::this_thread::sleep_for(500ms);
    kernel->plugIn(first, 2, "4");
    std::this_thread::sleep_for(500ms);
    for (const auto& camera : discovery.listCameras()) {
        // The port has changed, so the webcam is found again by its serial and not by its earlier
        // id.
        if (camera.serial != "LV-0001") continue;
        std::printf("camera \"%s\" is back as %s; serial key %s\n", camera.name.c_str(), camera.id.c_str(),
                    model::serialKey(camera.id, camera.serial).c_str());
    }
    // The handlers refer to locals of this function. Capture therefore stops first and gets 200 ms
    // to settle before they are cleared, and the observation ends before the mutex goes away.
    engine->stop();
    std::this_thread::sleep_for(200ms);
    engine->setOnFrame(nullptr);
    engine->setOnFormatReport(nullptr);
    engine->setOnRuntimeError(nullptr);
    observation.reset();
    return ok;
}

}  // namespace lumivane::demo
