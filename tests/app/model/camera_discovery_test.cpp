/*
 * Checks how cameras are listed from the capture system and matched with serial numbers from the
 * USB bus. Each listing leaves out the virtual camera and updates two caches, the serials found
 * and the failed look-ups, so results depend on the listings that came before. The tests plug and
 * unplug simulated webcams between listings and count bus searches to see when a look-up is
 * repeated. Duplicate marking and device events are covered on the same setup.
 */
#include "app/model/camera_discovery.h"

#include <gtest/gtest.h>

#include "app/model/camera_identity.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"

namespace lumivane::model {
namespace {

// Counts the registry searches that serial look-ups make.
class CountingUsbHost final : public platform::UsbHost {
public:
    explicit CountingUsbHost(std::shared_ptr<platform::UsbHost> bus) : bus_(std::move(bus)) {}
    std::vector<platform::UsbDeviceEntry> devices() override {
        // Only enumerations are counted; open passes straight through.
        ++searches;
        return bus_->devices();
    }
    std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> open(uint64_t entryID) override {
        return bus_->open(entryID);
    }
    int searches = 0;

private:
    std::shared_ptr<platform::UsbHost> bus_;
};

class CameraDiscoveryTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<sim::SimCaptureSystem> capture = sim::SimCaptureSystem::create(scheduler, scheduler->hostClock());
    std::shared_ptr<sim::SimUsbBus> bus = sim::SimUsbBus::create(scheduler);
    std::shared_ptr<CountingUsbHost> usb = std::make_shared<CountingUsbHost>(bus);
    CameraDiscovery discovery{capture, usb};

    // The capture ID joins location, vendor and product: 0x14100000, 0x0f1e and 0x00c4 give
    // 0x141000000f1e00c4. The same webcam in another port therefore gets another ID.
    std::shared_ptr<sim::SimUsbWebcam> webcam(std::optional<std::string> serial, uint32_t location) {
        return sim::SimUsbWebcam::create(capture, bus, {"Desk Cam", 0x0f1e, 0x00c4, std::move(serial), {}}, location);
    }
    // Exists in the capture system alone, with no device on the USB bus, so no serial can be found
    // for it.
    void addPlainCamera(const std::string& id, const std::string& name) {
        capture->addCamera({id, name, {sim::SyntheticCamera::format(platform::pixel_format::bgra, 640, 360, 30)}, 0});
    }
};

TEST_F(CameraDiscoveryTest, ListsRealCamerasWithTheirSerialsAndLeavesTheVirtualCameraOut) {
    EXPECT_TRUE(discovery.listCameras().empty());
    auto first = webcam("ABC123", 0x14100000);
    auto second = webcam("XYZ789", 0x14200000);
    addPlainCamera("FaceTime-HD-Camera-3F2A", "Built-in Camera");
    addPlainCamera("6B1F2B7E-5C0A-4D0E-9C77-2E4F5C1A9D10", "Lumivane");

    const auto cameras = discovery.listCameras();
    // Four cameras are present, and the one named Lumivane is missing from the list.
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0], (CameraRef{"0x141000000f1e00c4", "Desk Cam", "ABC123", std::nullopt}));
    EXPECT_EQ(cameras[1], (CameraRef{"0x142000000f1e00c4", "Desk Cam", "XYZ789", std::nullopt}));
    EXPECT_EQ(cameras[2], (CameraRef{"FaceTime-HD-Camera-3F2A", "Built-in Camera", std::nullopt, std::nullopt}));
}

TEST_F(CameraDiscoveryTest, OnlyTheVirtualCameraGivesAnEmptyListAndEmptyCaches) {
    auto camera = webcam("ABC123", 0x14100000);
    // Fills the serial cache, so that the checks below show it being emptied and not merely never
    // used.
    discovery.listCameras();
    camera->unplug();
    addPlainCamera("6B1F2B7E-5C0A-4D0E-9C77-2E4F5C1A9D10", "Lumivane");
    EXPECT_TRUE(discovery.listCameras().empty());
    EXPECT_TRUE(discovery.serials().serials.empty());
    EXPECT_TRUE(discovery.serials().failures.empty());
}

TEST_F(CameraDiscoveryTest, ReplugIntoAnotherPortKeepsTheSerialKey) {
    auto camera = webcam("ABC123", 0x14100000);
    const auto before = discovery.listCameras();
    camera->unplug();
    camera->plugIn(0x14300000);
    const auto after = discovery.listCameras();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].id, before[0].id);
    EXPECT_EQ(serialKey(after[0].id, after[0].serial), serialKey(before[0].id, before[0].serial));
    // The key leaves out the port and drops leading zeros, so 0x0f1e becomes f1e and 0x00c4
    // becomes c4.
    EXPECT_EQ(serialKey(after[0].id, after[0].serial), "usb:f1e:c4:ABC123");
}

TEST_F(CameraDiscoveryTest, SerialIsLookedUpAtMostThreeTimesWhileConnected) {
    auto camera = webcam(std::nullopt, 0x14100000);
    for (int refresh = 0; refresh < 5; ++refresh) discovery.listCameras();
    // Five listings but three searches: after the third failure the camera is no longer looked up.
    EXPECT_EQ(usb->searches, 3);

    camera->unplug();
    // Listing while the camera is away lets discovery forget its failures; after the replug it
    // gets three more tries, 3 + 3 = 6.
    discovery.listCameras();
    camera->plugIn(0x14100000);
    for (int refresh = 0; refresh < 5; ++refresh) discovery.listCameras();
    EXPECT_EQ(usb->searches, 6);
}

TEST_F(CameraDiscoveryTest, FoundSerialIsCachedAndNonUsbCamerasStopAfterThree) {
    auto camera = webcam("ABC123", 0x14100000);
    addPlainCamera("FaceTime-HD-Camera-3F2A", "Built-in Camera");
    for (int refresh = 0; refresh < 4; ++refresh) discovery.listCameras();
    EXPECT_EQ(discovery.serials().serials.at(camera->uniqueID()), "ABC123");
    // The fourth listing does not raise the count, since look-ups end at three failures.
    EXPECT_EQ(discovery.serials().failures.at("FaceTime-HD-Camera-3F2A"), 3);
    EXPECT_EQ(usb->searches, 1);  // the built-in camera's ID is not a USB one: no registry search
}

TEST_F(CameraDiscoveryTest, SameModelUnitsSharingASerialAreMarked) {
    auto first = webcam("ABC123", 0x14100000);
    auto second = webcam("ABC123", 0x14200000);
    DuplicateSerials duplicates;
    auto marked = markDuplicates(discovery.listCameras(), duplicates);
    // Two cameras but one shared key, so one new find.
    EXPECT_EQ(marked.newlyFound.size(), 1u);
    for (const auto& camera : marked.cameras) {
        // A shared serial cannot tell the units apart, so it is removed and the key is kept in a
        // field of its own.
        EXPECT_EQ(camera.serial, std::nullopt);
        EXPECT_EQ(camera.sharedSerialKey, "usb:f1e:c4:ABC123");
    }
    second->unplug();
    auto alone = markDuplicates(discovery.listCameras(), duplicates);
    // The duplicates object outlives the first call. The remaining unit stays marked although it
    // is now alone, and a key already known is not reported as new.
    EXPECT_TRUE(alone.newlyFound.empty());
    ASSERT_EQ(alone.cameras.size(), 1u);
    EXPECT_EQ(alone.cameras[0].sharedSerialKey, "usb:f1e:c4:ABC123");
}

TEST_F(CameraDiscoveryTest, ConnectsAndDisconnectsAreAnnouncedOnTheObserversQueue) {
    std::vector<std::string> events;
    // The returned handle keeps the subscription alive, so it has to be held for as long as events
    // are wanted.
    auto observation = capture->observeDevices(
        scheduler->makeSerialQueue("main"), [&](auto event, const auto& device) {
            using Event = platform::capture::CaptureSystem::DeviceEvent;
            events.push_back((event == Event::connected ? "+" : "-") + device->uniqueID());
        });
    auto camera = webcam("ABC123", 0x14100000);
    camera->unplug();
    camera->plugIn(0x14300000);
    EXPECT_TRUE(events.empty());  // delivered on the queue, not inside the call
    scheduler->runUntilIdle();
    // The three changes arrive in the order they happened, and the replug shows the ID of the new
    // port.
    EXPECT_EQ(events, (std::vector<std::string>{"+0x141000000f1e00c4", "-0x141000000f1e00c4", "+0x143000000f1e00c4"}));

    // Releasing the handle ends the subscription, so the unplug below adds nothing and the count
    // stays at 3.
    observation.reset();
    camera->unplug();
    scheduler->runUntilIdle();
    EXPECT_EQ(events.size(), 3u);
}

}  // namespace
}  // namespace lumivane::model
