/*
 * Exercises a simulated UVC webcam on a simulated USB bus, both by control requests sent through
 * an open device handle and by direct calls on the camera object. Each fixture test gets its own
 * bus with one camera plugged in, opens a handle and judges the outcome as a byte count or an
 * error code. Handle and camera share the same current values, so a value written by request can
 * be read back from the camera, and its observer hears of changes from both sides. The last test
 * needs no bus and checks the sample descriptor itself.
 */
#include "platform/sim/sim_uvc_camera.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/webcam_descriptor_fixture.h"

namespace lumivane::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Outcome = std::variant<size_t, platform::Error>;

struct SimWebcam : ::testing::Test {
    std::shared_ptr<SimUsbBus> bus = SimUsbBus::create();
    std::shared_ptr<SimUvcCamera> camera = webcam::makeCamera();
    // Members are initialised in declaration order, so bus and camera must stay above this line,
    // which uses both.
    uint64_t entryID = bus->plugIn(camera);

    std::unique_ptr<platform::UsbDevice> open() {
        auto opened = bus->open(entryID);
        // If the bus gives an error instead of a device, std::get throws and the test fails here
        // rather than going on with a null handle.
        return std::get<std::unique_ptr<platform::UsbDevice>>(std::move(opened));
    }

    static Outcome send(platform::UsbDevice& device, uint8_t type, uint8_t request, uint8_t unit, uint8_t selector,
                        Bytes& data, uint8_t interface = webcam::videoControlInterface) {
        // wValue holds the selector in its high byte, and wIndex holds the unit in its high byte
        // with the interface in its low byte. Selector 0x02 of unit 2 on interface 0 gives 0x0200
        // and 0x0200. The length comes from the buffer, so the size of data decides how many bytes
        // are asked for.
        const platform::UsbDeviceRequest setup{type, request, static_cast<uint16_t>(selector << 8),
                                               static_cast<uint16_t>(unit << 8 | interface),
                                               static_cast<uint16_t>(data.size())};
        return device.sendDeviceRequest(setup, data, std::chrono::milliseconds(2000));
    }
};

// True for the stall code alone: a byte count or an error with another code gives false, so a
// camera that is gone can't pass for one that refused.
bool stalled(const Outcome& outcome) {
    const auto* error = std::get_if<platform::Error>(&outcome);
    return error && error->code == SimUvcCamera::stalledCode;
}

TEST_F(SimWebcam, StallsRequestsItDoesNotKnow) {
    const auto device = open();
    Bytes two(2), one(1);
    // Each refused request differs from a good one in one respect: first the selector, then the
    // unit, the interface, the length (one byte for a two-byte control) and the request code.
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, uvc::GET_CUR, webcam::processingUnitID, 0x1F, two)));
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, uvc::GET_CUR, 9, webcam::pu::brightness, two)));
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, uvc::GET_CUR, webcam::processingUnitID, webcam::pu::brightness,
                             two, webcam::videoStreamingInterface)));
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, uvc::GET_CUR, webcam::processingUnitID, webcam::pu::brightness, one)));
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, 0x85, webcam::processingUnitID, webcam::pu::brightness, two)));
    EXPECT_TRUE(stalled(send(*device, 0x80, 0x06, 0, 0x02, two)));  // a standard GET_DESCRIPTOR
    // The exposure mode is a set of choices without a maximum, so GET_MAX stalls, while GET_INFO
    // on the same control succeeds and gives 0x03, the bits for get and set.
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, uvc::GET_MAX, webcam::cameraTerminalID, webcam::ct::aeMode, one)));
    EXPECT_EQ(send(*device, uvc::getRequestType, uvc::GET_INFO, webcam::cameraTerminalID, webcam::ct::aeMode, one),
              Outcome(size_t{1}));
    EXPECT_EQ(one, Bytes{0x03});
}

TEST_F(SimWebcam, TellsTheObserverOfEveryChangedCurrentValue) {
    std::vector<std::tuple<uint8_t, uint8_t, Bytes>> changes;
    camera->setObserver([&](uint8_t unit, uint8_t selector, const Bytes& bytes) { changes.emplace_back(unit, selector, bytes); });
    const auto device = open();
    Bytes value{0x19, 0x00};

    EXPECT_EQ(send(*device, uvc::setRequestType, uvc::SET_CUR, webcam::processingUnitID, webcam::pu::brightness, value),
              Outcome(size_t{2}));
    // Sending the same bytes again succeeds but changes nothing, which is why the expected list
    // holds brightness once.
    EXPECT_EQ(send(*device, uvc::setRequestType, uvc::SET_CUR, webcam::processingUnitID, webcam::pu::brightness, value),
              Outcome(size_t{2}));
    // The tilt is clamped before it is stored and reported: -99999 becomes -36000, or 0xFFFF7360,
    // sent low byte first as 60 73 FF FF. The pan of 3600 is 0x0E10 and stays as it is.
    EXPECT_TRUE(camera->changeCurrentValue(webcam::cameraTerminalID, webcam::ct::panTiltAbsolute, {3600, -99999}));
    EXPECT_FALSE(camera->changeCurrentValue(webcam::cameraTerminalID, 0x1F, {1}));

    const std::vector<std::tuple<uint8_t, uint8_t, Bytes>> expected{
        {webcam::processingUnitID, webcam::pu::brightness, {0x19, 0x00}},
        {webcam::cameraTerminalID, webcam::ct::panTiltAbsolute, {0x10, 0x0E, 0x00, 0x00, 0x60, 0x73, 0xFF, 0xFF}},
    };
    EXPECT_EQ(changes, expected);
}

// Like a real webcam, a manual value is refused while its automatic mode is on, and GET_INFO says
// so (D2); once the mode is manual the value is taken.
TEST_F(SimWebcam, AManualValueStallsWhileItsAutomaticModeIsOn) {
    const auto device = open();
    Bytes exposure{0x64, 0x00, 0x00, 0x00}, info(1), mode{0x08};
    const auto setExposure = [&] {
        return send(*device, uvc::setRequestType, uvc::SET_CUR, webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute,
                    exposure);
    };
    EXPECT_TRUE(stalled(setExposure()));
    EXPECT_EQ(send(*device, uvc::getRequestType, uvc::GET_INFO, webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute, info),
              Outcome(size_t{1}));
    EXPECT_EQ(info, Bytes{uvc::infoGet | uvc::infoSet | uvc::infoAutoMode | uvc::infoAutoUpdate});
    // A change made on the camera itself obeys the same rule as a request: white balance and focus
    // start in automatic mode, so both manual values are refused.
    EXPECT_FALSE(camera->changeCurrentValue(webcam::processingUnitID, webcam::pu::whiteBalanceTemperature, {3000}));
    EXPECT_FALSE(camera->changeCurrentValue(webcam::cameraTerminalID, webcam::ct::focusAbsolute, {100}));

    mode = {0x01};  // Manual
    EXPECT_EQ(send(*device, uvc::setRequestType, uvc::SET_CUR, webcam::cameraTerminalID, webcam::ct::aeMode, mode),
              Outcome(size_t{1}));
    // With the mode manual, the same four bytes that stalled above are taken: 0x64 is 100.
    EXPECT_EQ(setExposure(), Outcome(size_t{4}));
    EXPECT_EQ(camera->currentValue(webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute), std::vector<int64_t>{100});
    EXPECT_TRUE(camera->changeCurrentValue(webcam::processingUnitID, webcam::pu::whiteBalanceTemperatureAuto, {0}));
    EXPECT_TRUE(camera->changeCurrentValue(webcam::processingUnitID, webcam::pu::whiteBalanceTemperature, {3000}));
}

TEST_F(SimWebcam, AutomaticModesMoveOnlyTheValuesTheyGovernWhileAutomatic) {
    std::vector<uint8_t> changed;
    camera->setObserver([&](uint8_t, uint8_t selector, const Bytes&) { changed.push_back(selector); });
    const auto exposure = [&] { return camera->currentValue(webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute); };
    camera->runAutomaticModes();
    EXPECT_EQ(exposure(), std::vector<int64_t>{505});
    // The list pins the order of one run as well as its members: exposure, focus, then white
    // balance.
    EXPECT_EQ(changed, (std::vector<uint8_t>{webcam::ct::exposureTimeAbsolute, webcam::ct::focusAbsolute,
                                             webcam::pu::whiteBalanceTemperature}));
    // Repeated runs must keep the moving exposure between 3 and 2047, however far each step goes.
    for (int step = 0; step < 8; ++step) camera->runAutomaticModes();
    EXPECT_GE(exposure()->front(), 3);
    EXPECT_LE(exposure()->front(), 2047);

    ASSERT_TRUE(camera->changeCurrentValue(webcam::cameraTerminalID, webcam::ct::aeMode, {1}));
    // Taken after the switch to manual, so the comparison shows that the next run leaves the
    // exposure alone.
    const auto manual = exposure();
    camera->runAutomaticModes();
    EXPECT_EQ(exposure(), manual);
    EXPECT_EQ(camera->currentValue(webcam::processingUnitID, webcam::pu::gain), std::vector<int64_t>{0});
}

TEST_F(SimWebcam, AFaultWithACountHitsOnlyThatManyRequests) {
    // No unit or selector is named, so the fault applies to GET_CUR on hue too; after two hits it
    // is used up and the third request succeeds.
    camera->addFault({.kind = RequestFault::Kind::stall, .request = uvc::GET_CUR, .times = 2});
    const auto device = open();
    Bytes two(2);
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, uvc::GET_CUR, webcam::processingUnitID, webcam::pu::hue, two)));
    EXPECT_TRUE(stalled(send(*device, uvc::getRequestType, uvc::GET_CUR, webcam::processingUnitID, webcam::pu::hue, two)));
    EXPECT_EQ(send(*device, uvc::getRequestType, uvc::GET_CUR, webcam::processingUnitID, webcam::pu::hue, two),
              Outcome(size_t{2}));
}

TEST_F(SimWebcam, APulledOutCameraFailsItsOpenDeviceAndComesBackUnderANewEntry) {
    const auto device = open();
    // The handle outlives the unplugging. Requests on it must fail with the code for a missing
    // device, not with a stall.
    bus->pullOut(camera);
    Bytes two(2);
    const auto outcome = send(*device, uvc::getRequestType, uvc::GET_CUR, webcam::processingUnitID, webcam::pu::hue, two);
    ASSERT_TRUE(std::holds_alternative<platform::Error>(outcome));
    EXPECT_EQ(std::get<platform::Error>(outcome).code, SimUvcCamera::goneCode);
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_TRUE(std::holds_alternative<platform::Error>(bus->open(entryID)));

    // The same camera object gets a fresh entry ID, so an ID kept from before can't reach the
    // camera after it is plugged in again.
    const uint64_t again = bus->plugIn(camera);
    EXPECT_NE(again, entryID);
    ASSERT_EQ(bus->devices().size(), 1u);
    EXPECT_EQ(bus->devices().front(),
              (platform::UsbDeviceEntry{again, webcam::vendor, webcam::product, webcam::location, "LV2024A0117"}));
}

TEST(WebcamFixture, DescriptorLengthsAddUp) {
    const Bytes bytes = webcam::configurationDescriptor();
    // Bytes 2 and 3 are wTotalLength, low byte first.
    EXPECT_EQ(bytes[2] | bytes[3] << 8, static_cast<int>(bytes.size()));
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A zero length would keep the walk at the same position for ever, so the test stops here
        // instead.
        ASSERT_GT(bytes[pos], 0);
        pos += bytes[pos];
    }
    // Ending exactly at the size shows that the last descriptor neither runs past the end nor
    // leaves bytes over.
    EXPECT_EQ(pos, bytes.size());
    EXPECT_EQ(webcam::makeCamera()->uniqueID(), "0x1420000012094c56");
}

}  // namespace
}  // namespace lumivane::sim
