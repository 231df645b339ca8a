#include <gtest/gtest.h>

#include <set>

#include "app/controls/usb_identity.h"
#include "app/model/camera_discovery.h"
#include "app/model/camera_identity.h"
#include "platform/linux/sysfs_usb.h"
#include "platform/linux/v4l2loopback_output.h"
#include "tests/platform/linux/linux_fixture.h"

namespace lumivane::linux_os {
namespace {

using testing::LinuxFixture;
using testing::product;
using testing::vendor;

using DiscoveryTest = LinuxFixture;

TEST_F(DiscoveryTest, ListsCaptureNodesWithTheirIdentityAndLeavesOutTheRest) {
    plugWebcam(1, "2", "SN-A1");
    plugWebcam(1, "3.4", "SN-B2");
    plugWebcam(3, "1", std::nullopt, yuyv720(), "Spare Webcam");
    kernel->addBuiltInCamera("Integrated Camera", yuyv720());
    kernel->addLoopbackNode("Lumivane");
    kernel->addLoopbackNode("Other Output");
    // The virtual camera's loopback device streams, so that it offers itself as a camera.
    const auto virtualCamera = V4l2LoopbackOutput::create(kernel, 640, 480);
    ASSERT_TRUE(virtualCamera);
    auto picture = platform::PixelBuffer::create({.width = 640, .height = 480, .pixelFormat = platform::pixel_format::bgra});
    ASSERT_TRUE(virtualCamera->write(*picture));

    model::CameraDiscovery discovery(system, usbHost);
    const auto cameras = discovery.listCameras();

    // Each webcam's metadata node, the virtual camera and the output-only node are not cameras.
    ASSERT_EQ(cameras.size(), 4u);
    EXPECT_EQ(cameras[0], (model::CameraRef{"0x012000001209" "4c56", "Desk Webcam", "SN-A1", std::nullopt}));
    EXPECT_EQ(cameras[1], (model::CameraRef{"0x013400001209" "4c56", "Desk Webcam", "SN-B2", std::nullopt}));
    EXPECT_EQ(cameras[2], (model::CameraRef{"0x031000001209" "4c56", "Spare Webcam", std::nullopt, std::nullopt}));
    EXPECT_EQ(cameras[3].name, "Integrated Camera");
    EXPECT_EQ(cameras[3].id, "v4l2:sim-camera.0#0");
    EXPECT_EQ(cameras[3].serial, std::nullopt);
    // A non-USB ID is never taken for a USB camera's.
    EXPECT_EQ(controls::parseUniqueID(cameras[3].id), std::nullopt);
    // The two same-model units are told apart by serial, not by port.
    EXPECT_NE(model::serialKey(cameras[0].id, cameras[0].serial), model::serialKey(cameras[1].id, cameras[1].serial));
}

TEST_F(DiscoveryTest, UniqueIDIsBuiltFromBusAndPortsAndParsesBack) {
    plugWebcam(2, "1.3.2", "SN-1");
    const auto devices = system->scan();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->uniqueID(), "0x021320001209" "4c56");
    const auto parsed = controls::parseUniqueID(devices[0]->uniqueID());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (controls::USBIdentity{vendor, product, 0x02132000}));
    // The sysfs host lists the same device at the same location, so the serial is found by the
    // app's own look-up.
    EXPECT_EQ(controls::usbSerialNumber(*usbHost, devices[0]->uniqueID()), "SN-1");
}

TEST(UsbLocationTest, OneNibblePerPortLevelOrNoneWhenTheFormCannotHoldIt) {
    struct Case {
        int bus;
        const char* devpath;
        std::optional<uint32_t> location;
    };
    const Case cases[] = {
        {1, "2", 0x01200000},          {1, "2.3", 0x01230000},      {255, "15.15", 0xFFFF0000},
        {4, "1.2.3.4.5.6", 0x04123456}, {1, "1.2.3.4.5.6.7", std::nullopt},
        {1, "16", std::nullopt},       {1, "0", std::nullopt},      {0, "1", std::nullopt},
        {256, "1", std::nullopt},      {1, "", std::nullopt},       {1, "2..3", std::nullopt},
        {1, "2.", std::nullopt},       {1, "a", std::nullopt},      {1, "-1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usbLocationID(c.bus, c.devpath), c.location) << c.bus << " " << c.devpath;
    }
    EXPECT_EQ(usbUniqueID(0x01230000, 0x046d, 0x085b), "0x01230000046d085b");
}

// Sysfs is read as kernel text in its exact form; anything else is not believed, and a camera
// whose USB identity cannot be read keeps an ID of its own that never parses as a USB camera's.
TEST_F(DiscoveryTest, HostileSysfsAttributesAreNotBelieved) {
    struct Case {
        const char* attribute;
        std::optional<std::string> content;
        bool usbForm;
        std::optional<std::string> serial;
    };
    const Case cases[] = {
        {"idVendor", std::nullopt, false, std::nullopt},
        {"idVendor", "zzzz\n", false, std::nullopt},
        {"idVendor", "12345\n", false, std::nullopt},
        {"idVendor", "1209", true, "SN-9"},  // without the newline is fine
        {"idProduct", "4C56\n", false, std::nullopt},  // the kernel writes lower case
        {"busnum", "0\n", false, std::nullopt},
        {"busnum", "1a\n", false, std::nullopt},
        {"devnum", "\n", false, std::nullopt},
        {"devpath", "9.9\n", false, std::nullopt},  // not the port the directory is named after
        {"devpath", "../../etc\n", false, std::nullopt},
        {"serial", std::nullopt, true, std::nullopt},
        {"serial", "SN\x01" "9\n", true, std::nullopt},
        {"serial", std::string(300, 'x'), true, std::nullopt},
        {"serial", "  SN-9 \n", true, "  SN-9 "},  // kept as read; trimming is the app's rule
    };
    for (const auto& c : cases) {
        auto webcam = plugWebcam(1, "2", "SN-9");
        kernel->setUsbAttribute(webcam, c.attribute, c.content);
        model::CameraDiscovery discovery(system, usbHost);
        const auto cameras = discovery.listCameras();
        ASSERT_EQ(cameras.size(), 1u) << c.attribute;
        EXPECT_EQ(controls::parseUniqueID(cameras[0].id).has_value(), c.usbForm) << c.attribute << " " << cameras[0].id;
        if (!c.usbForm) {
            EXPECT_EQ(cameras[0].id, "v4l2:1-2:1.0#0") << c.attribute;
        }
        EXPECT_EQ(cameras[0].serial, c.serial) << c.attribute;
        kernel->unplug(webcam);
    }
}

TEST_F(DiscoveryTest, NodeNumbersNeverEnterAnID) {
    auto first = plugWebcam(1, "2", std::nullopt);
    auto second = plugWebcam(1, "3", std::nullopt);
    const std::string secondID = system->scan().at(1)->uniqueID();
    // Replugging the first camera gives the kernel's lowest node numbers to whoever comes next;
    // the IDs follow the ports, not the nodes.
    kernel->unplug(first);
    kernel->unplug(second);
    kernel->plugIn(second, 1, "3");
    kernel->plugIn(first, 1, "2");
    EXPECT_EQ(kernel->captureNode(second), "video0");
    const auto devices = system->scan();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->uniqueID(), secondID);
    EXPECT_EQ(devices[1]->uniqueID(), "0x012000001209" "4c56");
}

TEST_F(DiscoveryTest, FormatsAreReadOnceAndListedInTheCaptureFrameworksTerms) {
    plugWebcam(1, "2", "SN-1",
               {format(platform::pixel_format::yuyv, 1280, 720, 10), format(platform::pixel_format::mjpeg, 1920, 1080, 30),
                format(platform::pixel_format::bgra, 640, 480, 30)});
    const auto device = system->scan().at(0);
    // The webcam's 'BGRA' format is not something a V4L2 camera offers; it is left out.
    ASSERT_EQ(device->formats().size(), 2u);
    EXPECT_EQ(device->formats()[0].mediaSubtype, platform::pixel_format::yuyv);
    EXPECT_EQ(device->formats()[1].width, 1920);
    EXPECT_EQ(device->formats()[1].videoSupportedFrameRateRanges,
              (std::vector<platform::capture::FrameRateRange>{{30, 30}}));
    // The best format for the canvas: 1920 × 1080 MJPEG at 30 beats 1280 × 720 YUYV at 10.
    const auto best = bestCaptureFormat(device->description().formats);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->width, 1920);
    // A second listing reuses the same device object.
    EXPECT_EQ(system->scan().at(0), device);
}

TEST_F(DiscoveryTest, HotPlugAnnouncesCamerasAndAMovedCameraIsAdoptedBySerial) {
    std::vector<std::pair<platform::capture::CaptureSystem::DeviceEvent, std::string>> events;
    auto observation = system->observeDevices(mainQueue, [&](auto event, const auto& device) {
        events.emplace_back(event, device->uniqueID());
    });
    using Event = platform::capture::CaptureSystem::DeviceEvent;
    model::CameraDiscovery discovery(system, usbHost);
    auto webcam = plugWebcam(1, "2", "SN-MOVE");
    scheduler->advance(std::chrono::seconds(1));
    const auto before = discovery.listCameras();
    ASSERT_EQ(before.size(), 1u);
    const std::string oldID = before[0].id;
    EXPECT_EQ(events, (decltype(events){{Event::connected, oldID}}));

    kernel->plugIn(webcam, 1, "4");
    scheduler->advance(std::chrono::seconds(1));
    const auto after = discovery.listCameras();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].id, oldID);
    EXPECT_EQ(events, (decltype(events){{Event::connected, oldID}, {Event::disconnected, oldID}, {Event::connected, after[0].id}}));
    // The model's rule follows the camera by its serial, so its profile (keyed by serial) is kept.
    const auto moved = model::findMovedCamera(oldID, "SN-MOVE", after, {oldID});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, after[0].id);
    EXPECT_EQ(model::serialKey(moved->id, moved->serial), model::serialKey(oldID, "SN-MOVE"));
}

TEST_F(DiscoveryTest, AMovedCameraWithoutSerialIsAdoptedOnlyAsTheOneNewCameraOfItsModel) {
    model::CameraDiscovery discovery(system, usbHost);
    auto webcam = plugWebcam(1, "2", std::nullopt);
    const std::string oldID = discovery.listCameras().at(0).id;
    kernel->plugIn(webcam, 1, "3");
    const auto cameras = discovery.listCameras();
    const auto moved = model::findMovedCamera(oldID, std::nullopt, cameras, {oldID});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, cameras.at(0).id);

    // With a second new unit of the same model, nothing is adopted.
    plugWebcam(1, "5", std::nullopt);
    EXPECT_EQ(model::findMovedCamera(oldID, std::nullopt, discovery.listCameras(), {oldID}), std::nullopt);
}

// A stored ID is only ever compared with the IDs of listed cameras: node names, paths and IDs of
// cameras that are gone find nothing.
TEST_F(DiscoveryTest, OnlyAListedCamerasOwnIDFindsIt) {
    plugWebcam(1, "2", "SN-1");
    kernel->addBuiltInCamera("Integrated Camera", yuyv720());
    for (const char* id : {"video0", "/dev/video0", "/sys/class/video4linux/video0", "v4l2:../../video0#0",
                           "0x013000001209" "4c56", "0X012000001209" "4C56", "", "v4l2:sim-camera.0#1"}) {
        EXPECT_EQ(system->deviceWithUniqueID(id), nullptr) << id;
    }
    EXPECT_NE(system->deviceWithUniqueID("0x012000001209" "4c56"), nullptr);
    EXPECT_NE(system->deviceWithUniqueID("v4l2:sim-camera.0#0"), nullptr);
}

TEST_F(DiscoveryTest, NodesTheUserMayNotOpenAreNotListed) {
    plugWebcam(1, "2", "SN-1");
    kernel->setAccessDenied(true);
    EXPECT_TRUE(system->scan().empty());
    kernel->setAccessDenied(false);
    EXPECT_EQ(system->scan().size(), 1u);
}

}  // namespace
}  // namespace lumivane::linux_os
