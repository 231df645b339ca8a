/*
 * Reads and writes a simulated webcam's controls while another process streams from it, then
 * writes frames to a v4l2loopback device while a reader opens and closes it. Both halves use the
 * same fake kernel, and the other program's descriptor serves both its stream and its own control
 * change. Nothing sleeps: the second half moves time by advancing the scheduler. Values read back,
 * a complete readout and the size and number of written frames decide the result, and a missing
 * control device or loopback output ends the tour early with false.
 */
#include "demo/linux_controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cstdio>

#include "app/controls/control_catalogue.h"
#include "app/controls/uvc_device.h"
#include "platform/linux/uvc_v4l2_transport.h"
#include "platform/linux/v4l2loopback_output.h"
#include "platform/linux/v4l2loopback_readers.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_kernel.h"
#include "platform/sim/sim_usb_webcam.h"

namespace lumivane::demo {

namespace {

void step(const char* title) {
    std::printf("\n== %s\n", title);
    std::fflush(stdout);
}

// An id that is not in the catalogue gives the first entry and no error, so the ids used below
// must match the catalogue exactly. The catalogue must not be empty.
const controls::UVCControlDef& control(const std::string& id) {
    for (const auto& def : controls::controlCatalogue()) {
        if (def.id == id) return def;
    }
    return controls::controlCatalogue().front();
}

}  // namespace

bool linuxControlsTour() {
    auto scheduler = sim::Scheduler::create();
    auto kernel = sim::SimKernel::create(scheduler->hostClock());
    auto simCapture = sim::SimCaptureSystem::create(scheduler, scheduler->hostClock());
    auto webcam = sim::SimUsbWebcam::create(simCapture, sim::SimUsbBus::create(),
                                            {"Desk Webcam", 0x1209, 0x4c56, "LV-0001", {}}, 0x0F000000);
    kernel->plugIn(webcam, 1, "2");
    bool ok = true;

    step("Linux (fake kernel): another program streams from the webcam");
    constexpr int meetingApp = 5001;
    const std::string node = "/dev/" + kernel->captureNode(webcam);
    // Opened under a process id of its own, so the fake kernel sees a second program holding the
    // camera.
    const int streamer = kernel->openAs(meetingApp, node, O_RDWR);
    v4l2_requestbuffers buffers{};
    buffers.count = 2;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // V4L2 wants this order: request buffers, queue one, then start the stream. The zeroed
    // v4l2_buffer has index 0, so the first of the two buffers is the one queued.
    kernel->ioctl(streamer, VIDIOC_REQBUFS, &buffers);
    kernel->ioctl(streamer, VIDIOC_QBUF, &buffer);
    kernel->ioctl(streamer, VIDIOC_STREAMON, &type);
    std::printf("%s streams: %s\n", node.c_str(), kernel->isStreaming(webcam) ? "yes" : "no");

    step("Linux (fake kernel): its UVC controls through the camera driver meanwhile");
    auto made = controls::UVCDevice::create(std::make_shared<linux_os::UvcV4l2Transport>(kernel), webcam->uniqueID());
    // The result holds either an error or the device, so the error is ruled out before the device
    // is taken out.
    if (auto* error = std::get_if<controls::UVCError>(&made)) {
        std::printf("no controls: %s\n", error->description().c_str());
        return false;
    }
    const auto device = std::get<std::shared_ptr<controls::UVCDevice>>(made);
    const auto readout = device->readAllControls();
    for (const auto& state : readout.states) {
        std::printf("%-40s %s%s\n", state.def.title.c_str(), controls::valueText(state.current, state).c_str(),
                    state.autoUpdates ? " (changes by itself)" : "");
    }
    // Each catalogue entry must have produced a state; a control left out of the readout fails the
    // step even if no read failed.
    ok &= !readout.someReadFailed && readout.states.size() == controls::controlCatalogue().size();

    // Reads the value afresh from the device, prints it and returns its first component. A failed
    // read returns -1, which matches neither 20 nor 70 and so fails the checks below. The explicit
    // int64_t keeps both returns the same type, as the lambda's deduced return type requires.
    const auto show = [&](const char* id) {
        const auto read = device->readValue(control(id));
        if (const auto* values = std::get_if<controls::ControlValues>(&read)) {
            std::printf("%s now reads %s\n", control(id).title.c_str(), controls::componentText(values->front(), id).c_str());
            return values->front();
        }
        std::printf("%s: %s\n", control(id).title.c_str(), std::get<controls::UVCError>(read).description().c_str());
        return int64_t{-1};
    };
    const auto failure = device->writeValue(control("brightness"), {20});
    std::printf("Lumivane sets Brightness to 20: %s\n", failure ? failure->description().c_str() : "done");
    // The value is read back, so a write that reports success without taking effect still fails.
    ok &= show("brightness") == 20;
    // Only printed: the outcome of this write does not affect the result.
    const auto refused = device->writeValue(control("exposure-time"), {400});
    std::printf("Lumivane sets Exposure time while the exposure is automatic: %s\n",
                refused ? refused->description().c_str() : "done");
    // This change goes through the other program's descriptor and bypasses the device object, so
    // reading 70 afterwards shows that the value came from the camera.
    v4l2_control contrast{V4L2_CID_CONTRAST, 70};
    std::printf("the other program sets contrast to 70: %s\n", kernel->ioctl(streamer, VIDIOC_S_CTRL, &contrast) == 0 ? "done" : "refused");
    ok &= show("contrast") == 70;
    std::printf("the stream went on: %s\n", kernel->isStreaming(webcam) ? "yes" : "no");
    kernel->close(streamer);

    step("Linux (fake kernel): the virtual camera as a v4l2loopback device");
    kernel->addLoopbackNode("Lumivane");
    const auto output = linux_os::V4l2LoopbackOutput::create(kernel, 1920, 1080);
    if (!output) {
        std::printf("no v4l2loopback device labelled \"Lumivane\"\n");
        return false;
    }
    auto placeholder = platform::PixelBuffer::create({.width = 1920, .height = 1080, .pixelFormat = platform::pixel_format::bgra});
    platform::fillRows(*placeholder, {0x20, 0x20, 0x20, 0xFF});
    // The frame writes and the reader watch are both given this queue.
    auto queue = scheduler->makeSerialQueue("lumivane.frames");
    auto readers = linux_os::V4l2LoopbackReaders::create(kernel, queue, output->devicePath(), [](int count) {
        std::printf("readers of the v4l2loopback device: %d\n", count);
    });
    readers->start();
    // Each step is 1,000,000,000 / 30 = 33,333,333 ns after integer division, so 30 steps cover
    // just under one virtual second. The queued write refers to locals, which outlive the loop.
    for (int frame = 0; frame < 30; ++frame) {
        queue->async([&] { output->write(*placeholder); });
        scheduler->advance(std::chrono::nanoseconds(1'000'000'000 / 30));
    }
    // Two virtual seconds after opening and again after closing give the watch time to notice each
    // change.
    const int browser = kernel->openAs(5002, output->devicePath(), O_RDWR);
    scheduler->advance(std::chrono::seconds(2));
    kernel->close(browser);
    scheduler->advance(std::chrono::seconds(2));
    const auto state = kernel->loopbackState("Lumivane");
    std::printf("%s: %llu placeholder frames written, %ux%u YUYV, last frame %zu bytes\n", output->devicePath().c_str(),
                static_cast<unsigned long long>(state->framesWritten), state->format.width, state->format.height,
                state->lastFrame.size());
    // YUYV takes 2 bytes per pixel, so a frame is 1920 x 1080 x 2 = 4,147,200 bytes, half of the
    // BGRA original. The count must still be 30 after the reader's visit.
    ok &= state->framesWritten == 30 && state->lastFrame.size() == 1920u * 1080u * 2u;
    readers->stop();
    return ok;
}

}  // namespace lumivane::demo
