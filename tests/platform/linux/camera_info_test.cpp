#include <gtest/gtest.h>

#include <algorithm>

#include "app/framepath/camera_capture.h"
#include "platform/linux/linux_texts.h"
#include "platform/linux/v4l2_authorization.h"
#include "platform/linux/v4l2_camera_info.h"
#include "platform/sim/webcam_descriptor_fixture.h"
#include "tests/platform/linux/linux_fixture.h"

namespace lumivane::linux_os {
namespace {

using namespace std::chrono_literals;
using testing::LinuxFixture;

using CameraInfoTest = LinuxFixture;

TEST_F(CameraInfoTest, ReportsWhatTheDriverAndSysfsSay) {
    auto webcam = plugWebcam(1, "2", "SN-1",
                             {format(platform::pixel_format::yuyv, 1280, 720, 30), format(platform::pixel_format::yuyv, 640, 480, 15)});
    const auto device = system->scan().at(0);
    auto info = readCameraInfo(*kernel, *device);
    EXPECT_EQ(info.modelID, "uvcvideo 1209:4c56");
    EXPECT_EQ(info.transportType, platform::fourCC("usb "));
    // V4L2 lists discrete rates: one range per rate.
    EXPECT_EQ(info.activeFormat, (platform::capture::DeviceFormat{platform::pixel_format::yuyv, 1280, 720, {{30, 30}}}));
    EXPECT_EQ(info.activeMinFrameDuration, platform::MediaTime::make(1, 30));
    EXPECT_EQ(info.activeMaxFrameDuration, info.activeMinFrameDuration);
    // The webcam starts in aperture priority with autofocus and automatic white balance.
    EXPECT_EQ(info.exposureMode, V4L2CameraInfo::continuousAuto);
    EXPECT_EQ(info.focusMode, V4L2CameraInfo::continuousAuto);
    EXPECT_EQ(info.whiteBalanceMode, V4L2CameraInfo::continuousAuto);
    EXPECT_FALSE(info.centerStageEnabled || info.portraitEffectEnabled || info.studioLightEnabled);

    // Another program switches the camera to manual exposure and focus.
    webcam->uvc()->changeCurrentValue(sim::webcam::cameraTerminalID, sim::webcam::ct::aeMode, {1});
    webcam->uvc()->changeCurrentValue(sim::webcam::cameraTerminalID, sim::webcam::ct::focusAuto, {0});
    info = readCameraInfo(*kernel, *device);
    EXPECT_EQ(info.exposureMode, V4L2CameraInfo::locked);
    EXPECT_EQ(info.focusMode, V4L2CameraInfo::locked);
}

TEST_F(CameraInfoTest, SysfsKeepsTheWebcamsDescriptors) {
    auto webcam = plugWebcam(1, "2", "SN-1");
    const auto bytes = kernel->readFile("/sys/bus/usb/devices/1-2/descriptors", 65536);
    const auto configuration = webcam->uvc()->configurationDescriptor();
    ASSERT_TRUE(bytes && configuration);
    ASSERT_EQ(bytes->size(), 18 + configuration->size());
    EXPECT_EQ(static_cast<uint8_t>((*bytes)[0]), 18);
    EXPECT_EQ(static_cast<uint8_t>((*bytes)[8]) | static_cast<uint8_t>((*bytes)[9]) << 8, testing::vendor);
    EXPECT_TRUE(std::equal(configuration->begin(), configuration->end(), bytes->begin() + 18,
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
}

TEST_F(CameraInfoTest, TheActiveFormatFollowsTheStream) {
    plugWebcam(1, "2", "SN-1",
               {format(platform::pixel_format::yuyv, 640, 480, 30), format(platform::pixel_format::mjpeg, 1920, 1080, 30)});
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    const auto device = system->scan().at(0);
    ASSERT_EQ(engine->run(device), std::nullopt);
    scheduler->advance(100ms);
    EXPECT_EQ(readCameraInfo(*kernel, *device).activeFormat,
              (platform::capture::DeviceFormat{platform::pixel_format::mjpeg, 1920, 1080, {{30, 30}}}));
}

TEST_F(CameraInfoTest, CamerasOffUSBSayWhereTheyAre) {
    kernel->addBuiltInCamera("Integrated Camera", {format(platform::pixel_format::nv12, 1280, 720, 30)});
    const auto device = system->scan().at(0);
    const auto info = readCameraInfo(*kernel, *device);
    EXPECT_EQ(info.modelID, "simcam platform:sim-camera");
    EXPECT_EQ(info.transportType, platform::fourCC("bltn"));
    // Without the controls the camera does what it does by itself.
    EXPECT_EQ(info.exposureMode, V4L2CameraInfo::continuousAuto);
    EXPECT_EQ(info.focusMode, V4L2CameraInfo::locked);
    EXPECT_EQ(info.whiteBalanceMode, V4L2CameraInfo::continuousAuto);
}

TEST_F(CameraInfoTest, AnUnplugedCameraReportsNoFormat) {
    auto webcam = plugWebcam(1, "2", "SN-1");
    const auto device = system->scan().at(0);
    kernel->unplug(webcam);
    const auto info = readCameraInfo(*kernel, *device);
    EXPECT_EQ(info.activeFormat, platform::capture::DeviceFormat{});
    EXPECT_FALSE(info.activeMinFrameDuration.isValid());
}

TEST_F(CameraInfoTest, AuthorizationIsDeniedOnlyWhenNoNodeMayBeOpened) {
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
