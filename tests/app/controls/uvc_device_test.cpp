/*
 * Tests the UVC device object against a simulated webcam, from creation out of a unique ID,
 * through opening and closing, to single control requests and a readout of the whole control set.
 * Creation reads the descriptors to learn which units and controls exist and then closes the
 * device again; later reads and writes open it on demand or share an enclosing open scope. Most
 * checks look at both ends: what the caller gets back, and what the simulated camera recorded in
 * requests, open counts and current values. Failures are provoked by faults set on the camera, by
 * refusing to open it or by unplugging it.
 */
#include "app/controls/uvc_device.h"

#include <gtest/gtest.h>

#include "app/controls/control_values.h"
#include "controls_fixture.h"

namespace lumivane::controls {
namespace {

using testing::def;
using testing::WebcamOnBus;
using Bytes = std::vector<uint8_t>;
namespace webcam = sim::webcam;
namespace uvc = sim::uvc;

// Keeps the order of the definitions, so comparisons made through it check the order as well as
// the members.
std::vector<std::string> ids(const std::vector<UVCControlDef>& defs) {
    std::vector<std::string> result;
    for (const auto& d : defs) result.push_back(d.id);
    return result;
}

std::vector<std::string> ids(const std::vector<ControlState>& states) {
    std::vector<std::string> result;
    for (const auto& s : states) result.push_back(s.def.id);
    return result;
}

// An empty result means that creation succeeded and the variant holds a device.
std::optional<UVCError> errorOf(const std::variant<std::shared_ptr<UVCDevice>, UVCError>& made) {
    if (const auto* error = std::get_if<UVCError>(&made)) return *error;
    return std::nullopt;
}

// Given to refuseOpen to make opening fail. Its message comes back in parentheses inside the error
// text that the tests expect.
const platform::Error busy{"usb", sim::SimUvcCamera::busyCode, "The USB device is in use by another client."};

// Construction

TEST(UVCDeviceCreate, ReadsTheWebcamsDescriptorsAndLeavesTheDeviceClosed) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->vendor(), webcam::vendor);
    EXPECT_EQ(device->product(), webcam::product);
    EXPECT_EQ(device->location(), webcam::location);
    EXPECT_EQ(device->interfaceNumber(), 0);
    EXPECT_EQ(device->cameraTerminalID(), webcam::cameraTerminalID);
    EXPECT_EQ(device->processingUnitID(), webcam::processingUnitID);
    EXPECT_EQ(device->supportedControls(), controlCatalogue());
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->depth(), 0);
    // Creation opens the device once for the descriptors and closes it again. The empty request
    // list shows that it sends no control request, so the supported controls come from the
    // descriptors alone.
    EXPECT_EQ(webcam.camera->openCount(), 1);
    EXPECT_EQ(webcam.camera->openHandleCount(), 0);
    EXPECT_TRUE(webcam.camera->requests().empty());
}

struct CreateFailure {
    const char* name;
    std::function<std::string(WebcamOnBus&)> arrange;  // gives the unique ID to open
    UVCError expected;
    const char* text;
};

class UVCDeviceCreateFails : public ::testing::TestWithParam<CreateFailure> {};

// Compares the error value and its text separately: callers can branch on the former, while the
// latter is the wording of the description.
TEST_P(UVCDeviceCreateFails, WithItsErrorAndNothingLeftOpen) {
    WebcamOnBus webcam;
    const std::string uniqueID = GetParam().arrange(webcam);
    const auto error = errorOf(UVCDevice::create(webcam.bus, uniqueID));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, GetParam().expected);
    EXPECT_EQ(error->description(), GetParam().text);
    EXPECT_EQ(webcam.camera->openHandleCount(), 0);
}

std::shared_ptr<sim::SimUvcCamera> plugInOther(WebcamOnBus& webcam, std::optional<Bytes> descriptor) {
    auto identity = webcam::identity();
    // The fixture's own webcam stays on the bus, so this one needs another location to get a
    // unique ID of its own.
    identity.location = 0x14400000;
    auto other = sim::SimUvcCamera::create(identity, std::move(descriptor), 0, {});
    webcam.bus->plugIn(other);
    return other;
}

// The first two cases fail before a device is opened: one ID doesn't parse, the other belongs to
// no camera on the bus. A camera without a configuration and one without a VideoControl interface
// give the same error. The keyboard's descriptor also claims 0x22, or 34, bytes in total but holds
// 18: nine for the configuration and nine for the interface.
INSTANTIATE_TEST_SUITE_P(
    Cases, UVCDeviceCreateFails,
    ::testing::Values(
        CreateFailure{"NotAUSBCameraID", [](WebcamOnBus&) { return std::string("EAB7A68F-EC2B-4487-AADF-D8A91C1CB782"); },
                      UVCError::badIdentifier(), "This camera isn't a USB camera, so it has no UVC controls."},
        CreateFailure{"NotOnTheBus",
                      [](WebcamOnBus& w) {
                          // The camera object survives being pulled out, so its ID can still be
                          // asked for although the bus no longer knows it.
                          w.bus->pullOut(w.camera);
                          return w.camera->uniqueID();
                      },
                      UVCError::notFound(), "The camera isn't on the USB bus."},
        CreateFailure{"Busy",
                      [](WebcamOnBus& w) {
                          w.camera->refuseOpen(busy);
                          return w.camera->uniqueID();
                      },
                      UVCError::transfer("The camera's control channel is busy (The USB device is in use by another client.)"),
                      "The camera's control channel is busy (The USB device is in use by another client.)"},
        CreateFailure{"NoConfiguration", [](WebcamOnBus& w) { return plugInOther(w, std::nullopt)->uniqueID(); },
                      UVCError::notUVC(), "The camera doesn't describe any standard UVC controls."},
        CreateFailure{"NoVideoControlInterface",
                      [](WebcamOnBus& w) {
                          // A keyboard: one HID interface.
                          return plugInOther(w, Bytes{0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32, 0x09, 0x04, 0x00,
                                                      0x00, 0x01, 0x03, 0x01, 0x01, 0x00})
                              ->uniqueID();
                      },
                      UVCError::notUVC(), "The camera doesn't describe any standard UVC controls."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UVCDeviceCreate, WalksNoFurtherThanTheBytesThePlatformReturned) {
    // The descriptor is cut off after the camera terminal, but its wTotalLength still claims the
    // whole configuration.
    WebcamOnBus webcam;
    Bytes full = webcam::configurationDescriptor();
    // The start of the camera terminal's descriptor: its length of 18 bytes, the class-specific
    // interface type, the input terminal subtype and the terminal ID.
    const Bytes terminal = {0x12, 0x24, 0x02, webcam::cameraTerminalID};
    const auto at = std::search(full.begin(), full.end(), terminal.begin(), terminal.end());
    // Without a match, std::search gives the end, and adding 0x12 to it below would leave the
    // buffer.
    ASSERT_NE(at, full.end());
    auto identity = webcam::identity();
    identity.location = 0x14500000;
    // The cut keeps the 18 bytes of the terminal whole and drops what follows. The camera still
    // has its full set of controls, so what the device offers depends on the descriptor and not on
    // what the camera could answer.
    const auto cut = sim::SimUvcCamera::create(identity, Bytes(full.begin(), at + 0x12), 0, webcam::controls());
    webcam.bus->plugIn(cut);

    const auto made = UVCDevice::create(webcam.bus, cut->uniqueID());
    ASSERT_FALSE(errorOf(made));
    const auto& device = std::get<std::shared_ptr<UVCDevice>>(made);
    EXPECT_EQ(device->cameraTerminalID(), webcam::cameraTerminalID);
    // A unit that wasn't found has the ID -1, and its controls are left out; the seven below
    // belong to the camera terminal.
    EXPECT_EQ(device->processingUnitID(), -1);
    EXPECT_EQ(ids(device->supportedControls()),
              (std::vector<std::string>{"ae-mode", "ae-priority", "exposure-time", "focus-auto", "focus", "zoom", "pan-tilt"}));
}

TEST(UVCDeviceCreate, IgnoresBytesPastWTotalLength) {
    WebcamOnBus webcam;
    Bytes bytes = webcam::configurationDescriptor();
    bytes[2] = 0x27;  // the configuration ends after the VideoControl header (9 + 8 + 9 + 13 bytes)
    bytes[3] = 0x00;
    auto identity = webcam::identity();
    identity.location = 0x14500000;
    const auto camera = sim::SimUvcCamera::create(identity, bytes, 0, webcam::controls());
    webcam.bus->plugIn(camera);

    const auto made = UVCDevice::create(webcam.bus, camera->uniqueID());
    // A VideoControl interface is enough for creation to succeed. With both units past the
    // declared end, the result is a device without controls, not an error.
    ASSERT_FALSE(errorOf(made));
    const auto& device = std::get<std::shared_ptr<UVCDevice>>(made);
    EXPECT_EQ(device->cameraTerminalID(), -1);
    EXPECT_EQ(device->processingUnitID(), -1);
    EXPECT_TRUE(device->supportedControls().empty());
}

TEST(UVCDeviceCreate, OffersAutoWhiteBalanceWithoutWhiteBalanceWhenOnlyBit12IsSet) {
    WebcamOnBus webcam;
    auto identity = webcam::identity();
    identity.location = 0x14500000;
    // The control bits are little-endian, so 0x00, 0x10 is 0x1000, which is bit 12. Empty bytes
    // for the camera terminal keep the terminal but set none of its bits: its ID is still found
    // below, yet it offers no control.
    const auto camera = sim::SimUvcCamera::create(
        identity, webcam::configurationDescriptor({.cameraTerminal = Bytes{}, .processingUnit = Bytes{0x00, 0x10}}), 0,
        webcam::controls());
    webcam.bus->plugIn(camera);

    const auto made = UVCDevice::create(webcam.bus, camera->uniqueID());
    ASSERT_FALSE(errorOf(made));
    const auto& device = std::get<std::shared_ptr<UVCDevice>>(made);
    EXPECT_EQ(device->cameraTerminalID(), webcam::cameraTerminalID);
    EXPECT_EQ(ids(device->supportedControls()), (std::vector<std::string>{"wb-auto"}));
}

// The open scope

TEST(WithOpenDevice, NestedScopesOpenTheDeviceOnce) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // Creating the device has already opened it once, so the checks count from here.
    const int opensBefore = webcam.camera->openCount();

    const auto outcome = device->withOpenDevice([&]() -> std::optional<UVCError> {
        // A read inside the scope uses the device that is already open; had it opened the device
        // itself, the open count at the end would be higher.
        EXPECT_TRUE(std::holds_alternative<ControlValues>(device->readValue(def("brightness"))));
        device->withOpenDevice([&]() -> std::optional<UVCError> {
            EXPECT_EQ(device->depth(), 2);
            EXPECT_FALSE(device->writeValue(def("contrast"), {60}));
            return std::nullopt;
        });
        // Leaving the inner scope lowers the depth from 2 to 1 and must not close the device,
        // since the outer scope still needs it.
        EXPECT_EQ(device->depth(), 1);
        EXPECT_TRUE(device->isOpen());
        return std::nullopt;
    });

    EXPECT_FALSE(outcome);
    // One open serves both scopes, the read and the write, and the handle is gone once the depth
    // is back at 0.
    EXPECT_EQ(webcam.camera->openCount(), opensBefore + 1);
    EXPECT_EQ(webcam.camera->openHandleCount(), 0);
    EXPECT_EQ(device->depth(), 0);
    EXPECT_FALSE(device->isOpen());
}

TEST(WithOpenDevice, ClosesTheDeviceAfterAFailureInside) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // Set after creation and without a count, so it is still in force when the body reads.
    webcam.camera->addFault({.kind = sim::RequestFault::Kind::stall, .request = uvc::GET_CUR});

    const auto outcome = device->withOpenDevice([&]() -> std::optional<UVCError> {
        auto read = device->readValue(def("brightness"));
        if (auto* error = std::get_if<UVCError>(&read)) return *error;
        return std::nullopt;
    });

    // The body's error comes out of the scope unchanged. Its text joins the control's label and
    // the platform's message.
    EXPECT_EQ(outcome, UVCError::transfer("Brightness: The USB pipe stalled."));
    EXPECT_EQ(device->depth(), 0);
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(webcam.camera->openHandleCount(), 0);
}

TEST(WithOpenDevice, GivesTheOpenErrorWithoutRunningTheBody) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // Refused after creation, so it is the scope's own attempt to open that fails.
    webcam.camera->refuseOpen(busy);
    bool ran = false;

    const auto outcome = device->withOpenDevice([&]() -> std::optional<UVCError> {
        ran = true;
        return std::nullopt;
    });

    EXPECT_FALSE(ran);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->description(), "The camera's control channel is busy (The USB device is in use by another client.)");
    // A failed open must leave the depth at 0; otherwise the next scope would take the device for
    // open and skip opening it.
    EXPECT_EQ(device->depth(), 0);

    webcam.bus->pullOut(webcam.camera);
    // A camera that has left the bus is told apart from a busy one: the result is notFound instead
    // of a transfer error.
    EXPECT_EQ(device->withOpenDevice([] { return std::optional<UVCError>(); }), UVCError::notFound());
}

TEST(WithOpenDevice, ARequestOutsideAnyScopeOpensAndClosesAroundItself) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    const int opensBefore = webcam.camera->openCount();
    device->readValue(def("brightness"));
    device->readValue(def("contrast"));
    // Two reads without a shared scope cost two opens. Wrapping them in withOpenDevice would cost
    // one.
    EXPECT_EQ(webcam.camera->openCount(), opensBefore + 2);
    EXPECT_EQ(webcam.camera->openHandleCount(), 0);
}

// Requests

TEST(ControlRequest, AddressesTheControlsUnitOnTheVideoControlInterface) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);

    EXPECT_FALSE(device->writeValue(def("pan-tilt"), {-36000, 3600}));
    EXPECT_EQ(device->readValue(def("pan-tilt")), (std::variant<ControlValues, UVCError>(ControlValues{-36000, 3600})));
    // Sent for the request it records, not for its result: GET_INFO asks for one byte whatever the
    // size of the control.
    device->controlRequest(UVCDevice::Direction::get, UVCRequest::GET_INFO, def("brightness"), 1);

    // The fields are request type, request, wValue, wIndex and length. 0x21 sends to the camera
    // and 0xA1 reads from it. For pan-tilt, selector 0x0D gives wValue 0x0D00, terminal 1 on
    // interface 0 gives wIndex 0x0100, and two four-byte values make 8 bytes.
    const std::vector<platform::UsbDeviceRequest> expected{
        {0x21, 0x01, 0x0D00, 0x0100, 8},
        {0xA1, 0x81, 0x0D00, 0x0100, 8},
        {0xA1, 0x86, 0x0200, 0x0200, 1},
    };
    EXPECT_EQ(webcam.camera->requests(), expected);
    EXPECT_EQ(webcam.camera->currentValue(webcam::cameraTerminalID, webcam::ct::panTiltAbsolute),
              (std::vector<int64_t>{-36000, 3600}));
}

TEST(ControlRequest, CarriesTheVideoControlInterfaceNumberInTheLowByteOfWIndex) {
    for (const uint8_t interface : {uint8_t{2}, uint8_t{5}}) {
        WebcamOnBus webcam;
        // The replacement has the same identity and so the same unique ID, so the original has to
        // leave the bus first.
        webcam.bus->pullOut(webcam.camera);
        // The interface number goes in twice: into the descriptor, where the device finds it, and
        // into the camera, which answers on that interface.
        webcam.camera = sim::SimUvcCamera::create(webcam::identity(),
                                                  webcam::configurationDescriptor({.interfaceNumber = interface}),
                                                  interface, webcam::controls());
        webcam.bus->plugIn(webcam.camera);
        const auto device = webcam.open();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->interfaceNumber(), interface);

        EXPECT_FALSE(device->writeValue(def("pan-tilt"), {-36000, 3600}));
        EXPECT_EQ(device->readValue(def("brightness")), (std::variant<ControlValues, UVCError>(ControlValues{0})));
        // For interface 5 the wIndex values are 0x0105 for the camera terminal and 0x0205 for the
        // processing unit.
        const std::vector<platform::UsbDeviceRequest> expected{
            {0x21, 0x01, 0x0D00, static_cast<uint16_t>(0x0100 | interface), 8},
            {0xA1, 0x81, 0x0200, static_cast<uint16_t>(0x0200 | interface), 2},
        };
        EXPECT_EQ(webcam.camera->requests(), expected) << int(interface);
        EXPECT_EQ(webcam.camera->currentValue(webcam::cameraTerminalID, webcam::ct::panTiltAbsolute),
                  (std::vector<int64_t>{-36000, 3600}));
    }
}

struct RequestFailure {
    const char* name;
    std::function<void(WebcamOnBus&)> arrange;
    const char* text;
};

class ControlRequestFails : public ::testing::TestWithParam<RequestFailure> {};

TEST_P(ControlRequestFails, WithTheTextThatSaysWhy) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // Arranged after the device was created, so that the failure hits the read and not the
    // creation.
    GetParam().arrange(webcam);

    const auto read = device->readValue(def("brightness"));
    ASSERT_TRUE(std::holds_alternative<UVCError>(read));
    EXPECT_EQ(std::get<UVCError>(read).description(), GetParam().text);
    EXPECT_EQ(webcam.camera->openHandleCount(), 0);
}

// Faults that name no request apply to the GET_CUR of this read. A stall or timeout carries the
// platform's message after the control's label, while a short answer is a transfer that succeeded
// with too few bytes and gets a text of its own. Busy and unplugged cameras fail before a request
// is sent, so their texts name no control.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlRequestFails,
    ::testing::Values(
        RequestFailure{"Stall", [](WebcamOnBus& w) { w.camera->addFault({.kind = sim::RequestFault::Kind::stall}); },
                       "Brightness: The USB pipe stalled."},
        RequestFailure{"Timeout", [](WebcamOnBus& w) { w.camera->addFault({.kind = sim::RequestFault::Kind::timeout}); },
                       "Brightness: The USB request timed out."},
        RequestFailure{"ShortAnswer",
                       [](WebcamOnBus& w) {
                           // Brightness takes two bytes, so one byte is too few. The next case
                           // leaves the answer length out and gets no bytes, which counts as a
                           // short answer too and not as an empty value.
                           w.camera->addFault({.kind = sim::RequestFault::Kind::shortAnswer, .answerLength = 1});
                       },
                       "Brightness: the camera sent 1 of 2 bytes"},
        RequestFailure{"NoAnswer",
                       [](WebcamOnBus& w) { w.camera->addFault({.kind = sim::RequestFault::Kind::shortAnswer}); },
                       "Brightness: the camera sent 0 of 2 bytes"},
        RequestFailure{"Busy", [](WebcamOnBus& w) { w.camera->refuseOpen(busy); },
                       "The camera's control channel is busy (The USB device is in use by another client.)"},
        RequestFailure{"Unplugged", [](WebcamOnBus& w) { w.bus->pullOut(w.camera); }, "The camera isn't on the USB bus."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlRequest, NeverTakesMoreBytesThanItAskedFor) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    webcam.camera->addFault({.kind = sim::RequestFault::Kind::overlongCount});

    const auto bytes = device->controlRequest(UVCDevice::Direction::get, UVCRequest::GET_MIN, def("brightness"), 2);
    // Two bytes were asked for and two come back, despite the fault. 0xC0, 0xFF is 0xFFC0, which
    // as a signed 16-bit number is -64, the webcam's lowest brightness.
    EXPECT_EQ(bytes, (std::variant<Bytes, UVCError>(Bytes{0xC0, 0xFF})));
}

TEST(ControlRequest, SendsAtMostWLengthBytesOfASet) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // The first two bytes are the value 5. The 0xEE bytes lie past the length of 2 passed below
    // and must stay behind.
    const Bytes tooMany{0x05, 0x00, 0xEE, 0xEE};
    EXPECT_TRUE(std::holds_alternative<Bytes>(
        device->controlRequest(UVCDevice::Direction::set, UVCRequest::SET_CUR, def("brightness"), 2, tooMany)));
    EXPECT_EQ(webcam.camera->currentValue(webcam::processingUnitID, webcam::pu::brightness), (std::vector<int64_t>{5}));
}

TEST(ControlRequest, FailsWithoutSendingForAControlOfAUnitTheCameraLacks) {
    WebcamOnBus webcam;
    auto identity = webcam::identity();
    identity.location = 0x14500000;
    // With nullopt the camera terminal is missing from the descriptor altogether, unlike empty
    // bytes, which keep it without controls.
    const auto camera = sim::SimUvcCamera::create(
        identity, webcam::configurationDescriptor({.cameraTerminal = std::nullopt}), 0, webcam::controls());
    webcam.bus->plugIn(camera);
    const auto made = UVCDevice::create(webcam.bus, camera->uniqueID());
    ASSERT_FALSE(errorOf(made));
    const auto& device = std::get<std::shared_ptr<UVCDevice>>(made);

    // Zoom belongs to the missing terminal, so there is no unit ID to address. The error arises
    // before sending, which the empty request list confirms.
    EXPECT_EQ(device->writeValue(def("zoom"), {200}), UVCError::transfer("Camera zoom: the camera doesn't have this control"));
    EXPECT_TRUE(camera->requests().empty());
}

TEST(ControlRequest, ATimedOutRequestHoldsTheQueueForTheTimeOut) {
    // Time here is the scheduler's simulated clock, so the two-second timeout can be measured
    // exactly and without waiting. Bus and queue must share this one scheduler.
    const auto scheduler = sim::Scheduler::create();
    const auto bus = sim::SimUsbBus::create(scheduler);
    const auto camera = webcam::makeCamera();
    bus->plugIn(camera);
    const auto made = UVCDevice::create(bus, camera->uniqueID());
    ASSERT_FALSE(errorOf(made));
    const auto device = std::get<std::shared_ptr<UVCDevice>>(made);
    // One hit only: the first read times out and the second is answered normally.
    camera->addFault({.kind = sim::RequestFault::Kind::timeout, .request = uvc::GET_CUR, .times = 1});

    const auto queue = scheduler->makeSerialQueue("lumivane.uvc");
    const uint64_t start = scheduler->nowNs();
    std::vector<uint64_t> finished;
    queue->async([&] {
        device->readValue(def("brightness"));
        finished.push_back(scheduler->nowNs() - start);
    });
    queue->async([&] {
        device->readValue(def("brightness"));
        finished.push_back(scheduler->nowNs() - start);
    });
    // Runs both blocks before the test goes on. They capture local variables by reference, so they
    // must finish within this scope.
    scheduler->runUntilIdle();

    // Both times are in nanoseconds from the same start. The first block ends after its timeout of
    // 2 s; the second has to wait for it on the serial queue and then takes no simulated time, so
    // it ends at 2 s as well.
    EXPECT_EQ(finished, (std::vector<uint64_t>{2'000'000'000, 2'000'000'000}));
}

// Reading and writing values

TEST(WriteValue, StoresWhatTheCameraMakesOfTheValue) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // A value out of range is no error: 500 is stored as the maximum of 64, so a caller who needs
    // the real value has to read it back.
    EXPECT_FALSE(device->writeValue(def("brightness"), {500}));
    EXPECT_EQ(device->readValue(def("brightness")), (std::variant<ControlValues, UVCError>(ControlValues{64})));
    // Under auto white balance the camera refuses a manual temperature.
    EXPECT_EQ(device->writeValue(def("wb-temperature"), {4603}), UVCError::transfer("White balance: The USB pipe stalled."));
    EXPECT_FALSE(device->writeValue(def("wb-auto"), {0}));
    // Once automatic white balance is off the temperature is taken, but the camera fits it to its
    // own steps: 4603 is stored as 4600.
    EXPECT_FALSE(device->writeValue(def("wb-temperature"), {4603}));
    EXPECT_EQ(device->readValue(def("wb-temperature")), (std::variant<ControlValues, UVCError>(ControlValues{4600})));
    // The exposure mode is a bitmap, and its resolution of 9, or 1 + 8, lists the modes this
    // camera has. Mode 2 isn't among them, so it is refused instead of being adjusted as a number
    // would be.
    EXPECT_EQ(device->writeValue(def("ae-mode"), {2}), UVCError::transfer("Exposure mode: The USB pipe stalled."));
}

TEST(ReadAllControls, ReadsEverySupportedControlWithItsRangeAndInfo) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);

    const auto readout = device->readAllControls();

    EXPECT_FALSE(readout.someReadFailed);
    // The states come in catalogue order, one for each control.
    EXPECT_EQ(ids(readout.states), ids(controlCatalogue()));
    const auto find = [&](const std::string& id) {
        // The result of find_if is dereferenced without a check, so ask only for IDs that are in
        // the readout.
        return *std::find_if(readout.states.begin(), readout.states.end(), [&](const auto& s) { return s.def.id == id; });
    };
    EXPECT_EQ(find("brightness"), (ControlState{.def = def("brightness"),
                                                .canSet = true,
                                                .autoUpdates = false,
                                                .minimum = ControlValues{-64},
                                                .maximum = ControlValues{64},
                                                .resolution = ControlValues{1},
                                                .defaultValue = ControlValues{0},
                                                .current = {0},
                                                .revision = 0}));
    // Pan and tilt form one control with two values, so its limits have two entries as well.
    EXPECT_EQ(find("pan-tilt").maximum, (ControlValues{36000, 36000}));
    EXPECT_TRUE(find("exposure-time").autoUpdates);
    // The exposure mode has no MIN or MAX: the camera stalls them, which is no failure.
    EXPECT_EQ(find("ae-mode").minimum, std::nullopt);
    EXPECT_EQ(find("ae-mode").resolution, (ControlValues{9}));
}

std::shared_ptr<UVCDevice> webcamWithControls(WebcamOnBus& webcam, std::vector<sim::SimUvcControl> controls) {
    auto identity = webcam::identity();
    identity.location = 0x14500000;
    const auto camera = sim::SimUvcCamera::create(identity, webcam::configurationDescriptor(), 0, std::move(controls));
    webcam.bus->plugIn(camera);
    // Later faults and checks go through webcam.camera, so it has to point to the new camera. The
    // original stays on the bus at its own location.
    webcam.camera = camera;
    auto made = UVCDevice::create(webcam.bus, camera->uniqueID());
    // If creation failed, std::get throws, so a test that calls this gets a device or fails at
    // once.
    return std::get<std::shared_ptr<UVCDevice>>(made);
}

TEST(ReadAllControls, SkipsAControlWithoutGetSupportSilently) {
    WebcamOnBus webcam;
    auto controls = webcam::controls();
    for (auto& control : controls) {
        // Without the get bit the control can't be read. GET_INFO itself still works, which lets
        // the readout skip the control knowingly.
        if (control.unitID == webcam::processingUnitID && control.selector == webcam::pu::sharpness) control.info = uvc::infoSet;
    }
    const auto device = webcamWithControls(webcam, controls);

    const auto readout = device->readAllControls();

    EXPECT_FALSE(readout.someReadFailed);
    // One of the 18 controls is left out, and since it never offered reading, the failure flag
    // stays clear.
    EXPECT_EQ(readout.states.size(), 17u);
    for (const auto& state : readout.states) EXPECT_NE(state.def.id, "sharpness");
}

TEST(ReadAllControls, LeavesOutAControlWhoseCurrentValueCameShortAndReadsTheOthers) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // Unit and selector narrow the fault to contrast, and the request narrows it to the current
    // value, so GET_INFO and the range still succeed.
    webcam.camera->addFault({.kind = sim::RequestFault::Kind::shortAnswer, .request = uvc::GET_CUR,
                             .unitID = webcam::processingUnitID, .selector = webcam::pu::contrast, .answerLength = 1});

    const auto readout = device->readAllControls();

    // A control without a complete current value is dropped and the flag is raised, but the
    // readout goes on with the other 17.
    EXPECT_TRUE(readout.someReadFailed);
    EXPECT_EQ(readout.states.size(), 17u);
    for (const auto& state : readout.states) EXPECT_NE(state.def.id, "contrast");
}

TEST(ReadAllControls, ReadsEveryControlWithoutDefaultWhenTheCameraStallsGetDef) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    // Applies to GET_DEF on every control, since no unit or selector is given.
    webcam.camera->addFault({.kind = sim::RequestFault::Kind::stall, .request = uvc::GET_DEF});

    const auto readout = device->readAllControls();

    // The default is optional, like the minimum and maximum: a stall leaves it empty, keeps the
    // control and raises no flag.
    EXPECT_FALSE(readout.someReadFailed);
    EXPECT_EQ(readout.states.size(), 18u);
    for (const auto& state : readout.states) EXPECT_EQ(state.defaultValue, std::nullopt) << state.def.id;
}

TEST(ReadAllControls, CountsAFailedGetInfoAsAFailedRead) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    webcam.camera->addFault({.kind = sim::RequestFault::Kind::stall, .request = uvc::GET_INFO,
                             .unitID = webcam::cameraTerminalID, .selector = webcam::ct::zoomAbsolute});

    const auto readout = device->readAllControls();

    // Without GET_INFO it is unknown whether zoom can be read, so it is left out as a failure,
    // unlike a control that says it has no get support.
    EXPECT_TRUE(readout.someReadFailed);
    EXPECT_EQ(readout.states.size(), 17u);
}

TEST(ReadAllControls, GivesNothingAndAFailureWhenTheDeviceWillNotOpen) {
    WebcamOnBus webcam;
    const auto device = webcam.open();
    ASSERT_TRUE(device);
    webcam.camera->refuseOpen(busy);

    const auto readout = device->readAllControls();

    // A readout has no error of its own to return; a refused open shows as the raised flag with no
    // states, which differs from a camera that has no controls.
    EXPECT_TRUE(readout.someReadFailed);
    EXPECT_TRUE(readout.states.empty());
}

}  // namespace
}  // namespace lumivane::controls
