// The model on the Linux camera backend over the fake kernel: what the refresh reads from the
// devices (discovery, the selected camera, its camera info) never holds up the main queue, so the
// window's heartbeat keeps its rhythm while a camera is stuck in its driver.

#include "platform/linux/uvc_v4l2_transport.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/sim/sim_kernel.h"
#include "tests/app/model/model_fixture.h"

namespace lumivane::model::testing {
namespace {

class LinuxDevicesTest : public ModelFixture {
protected:
    // The model's collaborators as the Linux app builds them, on the fake kernel.
    ProxyModel::Collaborators linuxCollaborators() {
        auto with = collaborators();
        with.discoverCameras = [discovery = linuxDiscovery] { return discovery->listCameras(); };
        with.readSettings = [capture = v4l2](const std::string& id) { return readCameraSettings(*capture, id); };
        with.captureSystem = v4l2;
        with.openChannel = ProxyModel::openUVCDevice(usbHost);
        return with;
    }

    std::shared_ptr<sim::SimKernel> kernel = sim::SimKernel::create(scheduler->hostClock());
    std::shared_ptr<linux_os::V4L2CaptureSystem> v4l2 =
        linux_os::V4L2CaptureSystem::create(kernel, scheduler, scheduler->hostClock());
    std::shared_ptr<linux_os::UvcV4l2Transport> usbHost = std::make_shared<linux_os::UvcV4l2Transport>(kernel);
    std::shared_ptr<CameraDiscovery> linuxDiscovery = std::make_shared<CameraDiscovery>(v4l2, usbHost);
    std::shared_ptr<sim::SimUsbWebcam> webcam = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
};

TEST_F(LinuxDevicesTest, ACameraStuckInItsDriverNeverHoldsUpTheHeartbeat) {
    kernel->plugIn(webcam, 1, "2");
    makeModel(linuxCollaborators());
    startModel();
    model->setWindowIsOpen(true);
    ASSERT_EQ(model->cameras.get().size(), 1u);
    const std::string id = model->cameras.get().front().id;
    select(id);
    scheduler->advance(1s);
    ASSERT_EQ(model->settings.get().size(), 13u);
    ASSERT_EQ(model->cameraStatus.get(), "Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");

    // From now on every ioctl of the webcam waits 10 s in its driver, as uvcvideo does for a
    // camera that stopped answering; the refresh reads the camera info once a second. An app
    // starts reading: the next tick starts the camera.
    kernel->setHang(webcam, [this] { scheduler->hold(10s); });
    const int ticks = model->tickCount();
    const uint64_t hangStart = scheduler->nowNs();
    std::optional<uint64_t> streamingAfter;
    model->cameraStatus.observe([&](const std::string& status) {
        if (status == "Streaming Desk Webcam to “Lumivane”.") streamingAfter = scheduler->nowNs() - hangStart;
    });
    sink->count = 0;
    scheduler->advance(3s);
    EXPECT_EQ(model->tickCount(), ticks + 6);
    EXPECT_EQ(streamingAfter, 500'000'000u);
    EXPECT_EQ(engine->running, id);

    // The camera answers again: the refresh catches up, and sees it leave.
    kernel->setHang(webcam, nullptr);
    scheduler->advance(2min);
    kernel->unplug(webcam);
    scheduler->advance(2s);
    EXPECT_EQ(model->cameraStatus.get(), "The selected camera isn't connected. Waiting for it…");
    EXPECT_TRUE(model->settings.get().empty());
}

}  // namespace
}  // namespace lumivane::model::testing
