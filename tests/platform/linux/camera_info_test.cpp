/*
 * Checks what the app reports about a camera when its details come from a simulated Linux kernel
 * through the V4L2 capture system. A test plugs in a camera, finds it by scanning, and then reads
 * its settings, format, modes or descriptors, often again after the kernel's state has changed.
 * The expected rows are addressed by index, so their order is part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/framepath/camera_capture.h"
#include "platform/linux/linux_texts.h"
#include "platform/linux/v4l2_authorization.h"
#include "app/model/camera_info.h"
#include "platform/sim/webcam_descriptor_fixture.h"
#include "tests/platform/linux/linux_fixture.h"

namespace lumivane::linux_os {
namespace {

using namespace std::chrono_literals;
using testing::LinuxFixture;

using CameraInfoTest = LinuxFixture;

// The thirteen lines as the model reads them: `readCameraSettings` over the V4L2 capture system.
TEST_F(CameraInfoTest, TheModelsReadingGivesWhatTheDriverAndSysfsSay) {
    auto webcam = plugWebcam(1, "2", "SN-1",
                             {format(platform::pixel_format::yuyv, 1280, 720, 30), format(platform::pixel_format::yuyv, 640, 480, 15)});
    // The ID is taken from the scan because it is both the key for reading the settings and the
    // expected value of one of the rows.
    const std::string id = system->scan().at(0)->uniqueID();
    // The webcam starts in aperture priority with autofocus and automatic white balance; V4L2 lists
    // discrete rates, one range per rate, and runs at one rate.
    EXPECT_EQ(model::readCameraSettings(*system, id),
              (std::vector<model::CameraSetting>{{"Name", "Desk Webcam"},
                                                 {"Model", "uvcvideo 1209:4c56"},
                                                 {"Unique ID", id},
                                                 {"Connection", "usb"},
                                                 {"Format", "1280×720 yuvs"},
                                                 {"Frame rate", "30 fps"},
                                                 {"Frame rates supported", "30–30"},
                                                 {"Exposure mode", "continuous auto"},
                                                 {"Focus mode", "continuous auto"},
                                                 {"White balance mode", "continuous auto"},
                                                 {"Center Stage", "off"},
                                                 {"Portrait effect", "off"},
                                                 {"Studio Light", "off"}}));

    // Another program switches the camera to manual exposure and focus.
    webcam->uvc()->changeCurrentValue(sim::webcam::cameraTerminalID, sim::webcam::ct::aeMode, {1});
    // The values change inside the webcam, without the capture system being told. The second
    // reading can show them only if the modes are fetched from the driver again, not remembered
    // from the first.
    webcam->uvc()->changeCurrentValue(sim::webcam::cameraTerminalID, sim::webcam::ct::focusAuto, {0});
    const auto settings = model::readCameraSettings(*system, id);
    // Ends the test here if rows are missing, since the indexing below would run past the end.
    // Rows 7 and 8 are the exposure and focus modes.
    ASSERT_EQ(settings.size(), 13u);
    EXPECT_EQ(settings[7].value, "locked");
    EXPECT_EQ(settings[8].value, "locked");
}

TEST_F(CameraInfoTest, SysfsKeepsTheWebcamsDescriptors) {
    auto webcam = plugWebcam(1, "2", "SN-1");
    const auto bytes = kernel->readFile("/sys/bus/usb/devices/1-2/descriptors", 65536);
    const auto configuration = webcam->uvc()->configurationDescriptor();
    ASSERT_TRUE(bytes && configuration);
    // The sysfs file holds the USB device descriptor, which is 18 bytes long, followed directly by
    // the configuration descriptor.
    ASSERT_EQ(bytes->size(), 18 + configuration->size());
    EXPECT_EQ(static_cast<uint8_t>((*bytes)[0]), 18);
    // The vendor number sits at offset 8, low byte first, so 09 12 reads as 0x1209. The casts
    // matter because a plain char may be signed, and a byte from 0x80 up would then spread its
    // sign over the result.
    EXPECT_EQ(static_cast<uint8_t>((*bytes)[8]) | static_cast<uint8_t>((*bytes)[9]) << 8, testing::vendor);
    EXPECT_TRUE(std::equal(configuration->begin(), configuration->end(), bytes->begin() + 18,
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
}

TEST_F(CameraInfoTest, TheActiveFormatFollowsTheStream) {
    plugWebcam(1, "2", "SN-1",
               {format(platform::pixel_format::yuyv, 640, 480, 30), format(platform::pixel_format::mjpeg, 1920, 1080, 30)});
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    // The device is fetched before the engine starts, so the same object has to report the format
    // the stream later sets.
    const auto device = system->scan().at(0);
    ASSERT_EQ(engine->run(device), std::nullopt);
    scheduler->advance(100ms);
    // The engine picked the larger MJPEG format over the 640 × 480 one listed first, and the
    // device follows that choice.
    EXPECT_EQ(device->activeFormat(), (platform::capture::DeviceFormat{platform::pixel_format::mjpeg, 1920, 1080, {{30, 30}}}));
}

TEST_F(CameraInfoTest, CamerasOffUSBSayWhereTheyAre) {
    kernel->addBuiltInCamera("Integrated Camera", {format(platform::pixel_format::nv12, 1280, 720, 30)});
    const auto device = system->scan().at(0);
    EXPECT_EQ(device->modelID(), "simcam platform:sim-camera");
    EXPECT_EQ(device->transportType(), platform::fourCC("bltn"));
    // Without the controls the camera does what it does by itself.
    EXPECT_EQ(device->exposureMode(), V4L2Device::continuousAuto);
    // A camera with no focus control counts as fixed, while missing exposure and white balance
    // controls count as automatic.
    EXPECT_EQ(device->focusMode(), V4L2Device::locked);
    EXPECT_EQ(device->whiteBalanceMode(), V4L2Device::continuousAuto);
}

TEST_F(CameraInfoTest, AnUnpluggedCameraReportsNoFormatAndUnknownModes) {
    auto webcam = plugWebcam(1, "2", "SN-1");
    // The device is found before the unplugging; a scan afterwards would not be a way to reach it.
    // Its live values must then fall back instead of failing.
    const auto device = system->scan().at(0);
    kernel->unplug(webcam);
    const auto settings = model::cameraSettings(*device, {});
    ASSERT_EQ(settings.size(), 13u);
    // Width, height and format code all read as zero once the node is gone.
    EXPECT_EQ(settings[4].value, "0×0 0");
    EXPECT_EQ(settings[5].value, "unknown");
    EXPECT_EQ(settings[7].value, "unknown");
    // The camera's identity stays what discovery found.
    EXPECT_EQ(settings[1].value, "uvcvideo 1209:4c56");
    EXPECT_EQ(settings[3].value, "usb");
}

TEST_F(CameraInfoTest, AuthorizationIsDeniedOnlyWhenNoNodeMayBeOpened) {
    // With no camera plugged in there is nothing that refuses access, so the answer is authorized.
    // It turns to denied once a node exists and can't be opened.
    EXPECT_EQ(cameraAuthorization(*kernel), CameraAuthorization::authorized);
    plugWebcam(1, "2", "SN-1");
    EXPECT_EQ(cameraAuthorization(*kernel), CameraAuthorization::authorized);
    kernel->setAccessDenied(true);
    EXPECT_EQ(cameraAuthorization(*kernel), CameraAuthorization::denied);
    EXPECT_EQ(texts::cameraAccessOff,
              "Camera access is off. Add yourself to the “video” group (sudo usermod -aG video $USER), then log out and back "
              "in.");
}

}  // namespace
}  // namespace lumivane::linux_os
