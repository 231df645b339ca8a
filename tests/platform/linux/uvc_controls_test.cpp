/*
 * Drives the catalogue's webcam controls through a UsbHost that sits on the fake kernel's camera
 * driver, and holds the results against three other views: the same requests on the simulated USB
 * bus, a second descriptor on the capture node, and the simulated camera's own values. The fixture
 * opens a UVCDevice on either host, so a test writes through one view and reads through another.
 * Later tests go below the controls, to raw extension unit requests and to the descriptor bytes
 * that decide whether a channel opens and which controls it has. Manual values need their
 * automatic mode off first, so the order of writes matters throughout.
 */
#include <fcntl.h>
#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include "app/controls/control_catalogue.h"
#include "app/controls/control_state.h"
#include "app/controls/uvc_device.h"
#include "platform/linux/sysfs_usb_descriptors.h"
#include "platform/linux/uvc_v4l2_transport.h"
#include "platform/sim/webcam_descriptor_fixture.h"
#include "tests/platform/linux/linux_fixture.h"

namespace lumivane::linux_os {
namespace {

using controls::ControlValues;
using controls::UVCDevice;
using controls::UVCError;
using Bytes = std::vector<uint8_t>;
namespace webcam = sim::webcam;

// Looks an entry up by its id and throws on an unknown one, so a mistyped id in a test ends that
// test at once instead of running it against the wrong control.
const controls::UVCControlDef& def(const std::string& id) {
    for (const auto& entry : controls::controlCatalogue()) {
        if (entry.id == id) return entry;
    }
    throw std::logic_error("no such control");
}

// A webcam's controls through the kernel's camera driver, next to the same model of webcam on the
// simulated USB bus; and a second process that opens the webcam's node on its own.
class UvcControlsTest : public testing::LinuxFixture {
protected:
    // Built from the kernel that the base fixture holds, which works because base members are
    // initialised before this one. Devices opened through it and the second program's descriptors
    // therefore meet on the same fake kernel.
    std::shared_ptr<UvcV4l2Transport> transport = std::make_shared<UvcV4l2Transport>(kernel);

    // Opens the camera's control channel through the driver. A failure is recorded with its text
    // and gives null, so a test that goes on to use the device should check it first where opening
    // is in question.
    std::shared_ptr<UVCDevice> throughDriver(const std::shared_ptr<sim::SimUsbWebcam>& camera) {
        auto made = UVCDevice::create(transport, camera->uniqueID());
        if (auto* error = std::get_if<UVCError>(&made)) ADD_FAILURE() << error->description();
        return made.index() == 0 ? std::get<0>(made) : nullptr;
    }
    // The same opening on the simulated bus, for comparison. A failure here gives null without
    // recording anything.
    std::shared_ptr<UVCDevice> onBus(const std::shared_ptr<sim::SimUsbWebcam>& camera) {
        auto made = UVCDevice::create(usbBus, camera->uniqueID());
        return made.index() == 0 ? std::get<0>(made) : nullptr;
    }

    // Another program's descriptor on the webcam's capture node.
    int otherProgram(const std::shared_ptr<sim::SimUsbWebcam>& camera) {
        // captureNode gives the bare node name, so the directory is put in front. The caller owns
        // the descriptor and must close it, since some tests count the descriptors left open.
        return kernel->open("/dev/" + kernel->captureNode(camera), O_RDWR);
    }
    // A failed read is recorded as a test failure but does not stop the test; the caller still
    // gets whatever the struct holds, which starts at 0.
    int32_t otherProgramReads(int fd, uint32_t id) {
        v4l2_control control{id, 0};
        EXPECT_EQ(kernel->ioctl(fd, VIDIOC_G_CTRL, &control), 0);
        return control.value;
    }
    // Returns the ioctl's result unchecked, so that a test can expect a refusal such as -EINVAL as
    // well as 0.
    int otherProgramSets(int fd, uint32_t id, int32_t value) {
        v4l2_control control{id, value};
        return kernel->ioctl(fd, VIDIOC_S_CTRL, &control);
    }
};

// Turns a read's outcome into one comparable line. With a state the value is written in the
// control's own units, so an exposure time of 500 becomes "50.0 ms"; without one, the first number
// is printed bare.
std::string text(const std::variant<ControlValues, UVCError>& outcome, const controls::ControlState* state) {
    if (const auto* error = std::get_if<UVCError>(&outcome)) return "error: " + error->description();
    const auto& values = std::get<ControlValues>(outcome);
    return state ? controls::valueText(values, *state) : std::to_string(values.front());
}

// One table of reads and writes, run once through the simulated USB bus and once through the
// kernel's camera driver on the same model of webcam: every answer and every text is the same.
TEST_F(UvcControlsTest, EveryCatalogueControlReadsAndWritesTheSameThroughTheDriverAsOnTheBus) {
    struct Step {
        const char* id;
        std::optional<ControlValues> write;  // none: read
    };
    // The order matters: ae-mode 1, focus-auto 0 and wb-auto 0 come before exposure-time, focus
    // and wb-temperature, whose writes are refused while the automatic mode is on. Several values
    // are out of range or off the step on purpose, such as gain 300 and focus 123, and pan-tilt is
    // once given a single component, to show that both paths adjust them alike.
    const Step steps[] = {
        {"ae-mode", ControlValues{1}},       {"exposure-time", ControlValues{500}}, {"exposure-time", std::nullopt},
        {"gain", ControlValues{300}},        {"gain", std::nullopt},                {"ae-priority", ControlValues{1}},
        {"focus-auto", ControlValues{0}},    {"focus", ControlValues{123}},         {"focus", std::nullopt},
        {"zoom", ControlValues{250}},        {"pan-tilt", ControlValues{7200, -3600}}, {"pan-tilt", std::nullopt},
        {"pan-tilt", ControlValues{4000}},   {"pan-tilt", std::nullopt},            {"wb-auto", ControlValues{0}},
        {"wb-temperature", ControlValues{5005}}, {"wb-temperature", std::nullopt},  {"brightness", ControlValues{-20}},
        {"brightness", ControlValues{-100}}, {"brightness", std::nullopt},          {"contrast", ControlValues{80}},
        {"saturation", ControlValues{100}},  {"sharpness", ControlValues{9}},       {"sharpness", std::nullopt},
        {"hue", ControlValues{-30}},         {"gamma", ControlValues{200}},         {"backlight", ControlValues{2}},
        {"power-line", ControlValues{1}},    {"power-line", std::nullopt},          {"ae-priority", ControlValues{2}},
        {"ae-priority", std::nullopt},       {"ae-mode", ControlValues{8}},         {"ae-mode", std::nullopt},
    };
    // Plays the whole table on one device and returns the readout before, the readout after and
    // the lines of text, so that two runs can be compared as values.
    const auto run = [&](const std::shared_ptr<UVCDevice>& device) {
        std::vector<std::string> results;
        // Taken before the first write: its states supply the units and ranges that the later
        // reads are formatted with.
        const auto before = device->readAllControls();
        for (const auto& step : steps) {
            const auto& control = def(step.id);
            if (step.write) {
                const auto failed = device->writeValue(control, *step.write);
                results.push_back(std::string(step.id) + " ← " + (failed ? failed->description() : "done"));
            } else {
                const auto read = device->readValue(control);
                // Points into `before`, which outlives the loop. It stays null if the first
                // readout lacked the control, and the value is then printed as a plain number.
                const controls::ControlState* state = nullptr;
                for (const auto& candidate : before.states) {
                    if (candidate.def.id == step.id) state = &candidate;
                }
                results.push_back(std::string(step.id) + " = " + text(read, state));
            }
        }
        const auto after = device->readAllControls();
        // These lines use ": " where the reads in the table use " = ", so a text expected below
        // can only be matched by a read made during the steps, not by this final readout.
        for (const auto& state : after.states) results.push_back(state.def.id + ": " + controls::valueText(state.current, state));
        return std::make_tuple(before, after, results);
    };

    // Two separate cameras of the same model, on different ports and with different serials, so
    // neither run starts from values the other left behind.
    const auto onTheBus = run(onBus(plugWebcam(1, "2", "SN-BUS")));
    const auto throughTheDriver = run(throughDriver(plugWebcam(1, "3", "SN-DRIVER")));

    EXPECT_EQ(std::get<0>(throughTheDriver), std::get<0>(onTheBus));
    EXPECT_EQ(std::get<1>(throughTheDriver), std::get<1>(onTheBus));
    EXPECT_EQ(std::get<2>(throughTheDriver), std::get<2>(onTheBus));
    // Not two runs that failed alike: every control was there and every value landed.
    const auto& [before, after, results] = throughTheDriver;
    EXPECT_FALSE(before.someReadFailed);
    EXPECT_EQ(before.states.size(), controls::controlCatalogue().size());
    EXPECT_EQ(after.states.size(), controls::controlCatalogue().size());
    for (const auto& line : results) EXPECT_EQ(line.find("error"), std::string::npos) << line;
    // The texts show what became of the odd values: gain 300 stops at 255, brightness -100 at -64
    // and sharpness 9 at 7; focus 123 lands on 125 and 5005 K on 5010 K. Writing pan-tilt as 4000
    // alone reads back as 1.0°, 0.0°: the pan settles on 3600, and the tilt left out goes to 0
    // rather than keeping its earlier -1.0°.
    const std::vector<std::string> expected = {
        "exposure-time = 50.0 ms", "gain = 255",     "focus = 125",        "pan-tilt = 2.0°, -1.0°", "pan-tilt = 1.0°, 0.0°",
        "wb-temperature = 5010 K", "brightness = -64", "sharpness = 7",   "power-line = 50 Hz", "ae-priority = on",
        "ae-mode = Auto (aperture priority)"};
    for (const auto& line : expected) {
        EXPECT_NE(std::find(results.begin(), results.end(), line), results.end()) << line;
    }
}

// The exposure mode's UVC bit and the driver's menu index stand for each other both ways; modes
// the camera does not offer are refused on the way in, as the camera refuses them on the bus.
TEST_F(UvcControlsTest, AutoExposureModeMapsToTheDriversMenuBothWays) {
    const auto camera = plugWebcam(1, "2", "SN-1");
    const auto device = throughDriver(camera);
    const int other = otherProgram(camera);
    const auto& mode = def("ae-mode");

    // UVC gives each mode a bit of its own, while V4L2 numbers the modes from 0. Manual is 1 in
    // both, but aperture priority is bit 8 in UVC and index 3 in V4L2, so passing the number
    // straight through would work for manual and break for the other.
    struct Case {
        int64_t bit;
        int32_t menuIndex;
    };
    // Writes through the channel, then checks the result from both far ends: the menu index
    // another program gets and the bit the camera itself holds.
    for (const auto& c : {Case{1, V4L2_EXPOSURE_MANUAL}, Case{8, V4L2_EXPOSURE_APERTURE_PRIORITY}}) {
        EXPECT_EQ(device->writeValue(mode, {c.bit}), std::nullopt);
        EXPECT_EQ(otherProgramReads(other, V4L2_CID_EXPOSURE_AUTO), c.menuIndex);
        EXPECT_EQ(camera->uvc()->currentValue(webcam::cameraTerminalID, webcam::ct::aeMode), std::vector<int64_t>{c.bit});
    }
    // The opposite direction. The loop above left the camera in aperture priority, so setting
    // manual first is a real change and not a value that was already there.
    for (const auto& c : {Case{1, V4L2_EXPOSURE_MANUAL}, Case{8, V4L2_EXPOSURE_APERTURE_PRIORITY}}) {
        EXPECT_EQ(otherProgramSets(other, V4L2_CID_EXPOSURE_AUTO, c.menuIndex), 0);
        EXPECT_EQ(std::get<ControlValues>(device->readValue(mode)), ControlValues{c.bit});
    }
    // The camera offers manual and aperture priority only (its GET_RES bitmap 0x09), read back
    // from the driver's menu.
    const auto readout = device->readAllControls();
    // The checks below look at the first state only, so the test stops here if the readout no
    // longer begins with the exposure mode.
    ASSERT_EQ(readout.states.front().def.id, "ae-mode");
    // 0x09 is bit 1 together with bit 8, the two modes offered. A set of bits has no lowest value,
    // which is why the minimum is absent.
    EXPECT_EQ(readout.states.front().resolution, ControlValues{0x09});
    EXPECT_EQ(readout.states.front().defaultValue, ControlValues{8});
    EXPECT_EQ(readout.states.front().minimum, std::nullopt);
    // 2 and 4 are single modes this camera lacks, 3 joins two bits, 0 has none and 16 lies beyond
    // the four modes UVC defines. The answer is the same for all of them.
    for (const int64_t refused : {2, 4, 3, 0, 16}) {
        const auto failed = device->writeValue(mode, {refused});
        ASSERT_TRUE(failed) << refused;
        EXPECT_EQ(failed->description(), "Exposure mode: The camera refused the request.");
    }
    // The same refusal seen from the driver's side: an index missing from the menu gives -EINVAL.
    // The read after it finds aperture priority, still in force from the second loop, so none of
    // the refused writes changed the mode.
    EXPECT_EQ(otherProgramSets(other, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO), -EINVAL);
    EXPECT_EQ(otherProgramReads(other, V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
    kernel->close(other);
}

// Pan and tilt are two driver controls packed into the camera's eight bytes: both go in one
// S_EXT_CTRLS, so the camera gets one SET_CUR, and either may be changed by itself elsewhere.
TEST_F(UvcControlsTest, PanAndTiltArePackedAsTwoSignedFourByteValues) {
    const auto camera = plugWebcam(1, "2", "SN-1");
    const auto device = throughDriver(camera);
    const int other = otherProgram(camera);
    const auto& panTilt = def("pan-tilt");

    // Drops the requests recorded while the device was opened, so the count below covers the write
    // alone.
    camera->uvc()->clearRequests();
    EXPECT_EQ(device->writeValue(panTilt, {7200, -3600}), std::nullopt);
    int sets = 0;
    // The comparison adds 1 for a SET_CUR and 0 for anything else. Two separate driver writes
    // would give 2, and the camera would pass through a position with only one axis moved.
    for (const auto& request : camera->uvc()->requests()) sets += request.request == sim::uvc::SET_CUR;
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(otherProgramReads(other, V4L2_CID_PAN_ABSOLUTE), 7200);
    EXPECT_EQ(otherProgramReads(other, V4L2_CID_TILT_ABSOLUTE), -3600);
    // Both values are little-endian four-byte integers, pan first: 7200 is 0x00001C20, giving 20
    // 1C 00 00, and -3600 is 0xFFFFF1F0 in two's complement, giving F0 F1 FF FF.
    EXPECT_EQ(device->controlRequest(UVCDevice::Direction::get, controls::UVCRequest::GET_CUR, panTilt, 8),
              (std::variant<Bytes, UVCError>(Bytes{0x20, 0x1C, 0x00, 0x00, 0xF0, 0xF1, 0xFF, 0xFF})));

    // Only the tilt is changed from outside, so the next read must join the new 10800 with the pan
    // of 7200 written earlier.
    EXPECT_EQ(otherProgramSets(other, V4L2_CID_TILT_ABSOLUTE, 10800), 0);
    EXPECT_EQ(std::get<ControlValues>(device->readValue(panTilt)), (ControlValues{7200, 10800}));
    // The range comes per component from the two controls.
    const auto readout = device->readAllControls();
    for (const auto& state : readout.states) {
        if (state.def.id != "pan-tilt") continue;
        // The values are in arc seconds, 3600 to a degree, so the range is ten degrees either way
        // in steps of one degree, for pan and tilt alike.
        EXPECT_EQ(state.minimum, (ControlValues{-36000, -36000}));
        EXPECT_EQ(state.maximum, (ControlValues{36000, 36000}));
        EXPECT_EQ(state.resolution, (ControlValues{3600, 3600}));
    }
    kernel->close(other);
}

// A control the descriptors declare but the driver leaves out answers as a camera answers an
// unsupported request: it is missing from the readout and its reads and writes give the texts
// of a refused request.
TEST_F(UvcControlsTest, AControlTheDriverLacksAnswersLikeAStall) {
    const auto camera = plugWebcam(1, "2", "SN-1");
    kernel->hideDriverControl(camera, V4L2_CID_ZOOM_ABSOLUTE);
    const auto device = throughDriver(camera);
    ASSERT_TRUE(device);
    // The supported list still holds the zoom, because it follows the camera's descriptors. The
    // gap shows only when values are read: one state fewer, and someReadFailed set.
    EXPECT_EQ(device->supportedControls(), controls::controlCatalogue());

    const auto readout = device->readAllControls();
    EXPECT_TRUE(readout.someReadFailed);
    EXPECT_EQ(readout.states.size(), controls::controlCatalogue().size() - 1);
    for (const auto& state : readout.states) EXPECT_NE(state.def.id, "zoom");
    EXPECT_EQ(device->writeValue(def("zoom"), {200}), UVCError::transfer("Camera zoom: The camera refused the request."));
    EXPECT_EQ(std::get<UVCError>(device->readValue(def("zoom"))),
              UVCError::transfer("Camera zoom: The camera refused the request."));
}

// The driver refuses a manual value while its automatic mode is on (a camera would stall it in
// that state); the model writes the mode first, and then the value goes through.
TEST_F(UvcControlsTest, AManualValueWhileItsAutomaticModeIsOnIsRefusedUntilTheModeIsManual) {
    const auto camera = plugWebcam(1, "2", "SN-1");
    const auto device = throughDriver(camera);
    // A newly plugged camera has automatic exposure and focus on, so both manual writes are
    // refused. The refusal reaches the caller as a transfer error that carries the control's name.
    EXPECT_EQ(device->writeValue(def("exposure-time"), {400}),
              UVCError::transfer("Exposure time: The camera refused the request."));
    EXPECT_EQ(device->writeValue(def("focus"), {50}), UVCError::transfer("Focus: The camera refused the request."));
    // Bit 1 is the manual mode. Once it is set, the exposure write that was refused above succeeds
    // with the same value.
    EXPECT_EQ(device->writeValue(def("ae-mode"), {1}), std::nullopt);
    EXPECT_EQ(device->writeValue(def("exposure-time"), {400}), std::nullopt);
    EXPECT_EQ(std::get<ControlValues>(device->readValue(def("exposure-time"))), ControlValues{400});
}

// Another program streams from the camera: its controls still read and write, and its stream
// goes on. Errors of the driver and of the node come back as the model's texts.
TEST_F(UvcControlsTest, ControlsWorkWhileAnotherProgramStreamsAndDriverErrorsBecomeTheModelsTexts) {
    const auto camera = plugWebcam(1, "2", "SN-1");
    const int streamer = otherProgram(camera);
    // V4L2 streaming needs this order: request the buffers, queue one, then switch the stream on.
    // The zeroed v4l2_buffer leaves its index at 0, the first of the two buffers.
    v4l2_requestbuffers buffers{};
    buffers.count = 2;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(kernel->ioctl(streamer, VIDIOC_REQBUFS, &buffers), 0);
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(kernel->ioctl(streamer, VIDIOC_QBUF, &buffer), 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(kernel->ioctl(streamer, VIDIOC_STREAMON, &type), 0);

    const auto device = throughDriver(camera);
    ASSERT_TRUE(device);
    const auto readout = device->readAllControls();
    EXPECT_FALSE(readout.someReadFailed);
    EXPECT_EQ(readout.states.size(), controls::controlCatalogue().size());
    EXPECT_EQ(device->writeValue(def("brightness"), {12}), std::nullopt);
    EXPECT_EQ(std::get<ControlValues>(device->readValue(def("brightness"))), ControlValues{12});
    // Checked after a full readout, a write and a read, so none of them ended the other program's
    // stream.
    EXPECT_TRUE(kernel->isStreaming(camera));

    // `arrange` sets up one fault just before a brightness write, and `expected` is the error that
    // write must give.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        UVCError expected;
    };
    // The first four faults strike the request itself, so their texts begin with the control's
    // name. A timeout reads the same whether the ioctl or the camera reports it. The denied node
    // fails before any control is asked for, so its text speaks of the channel. It takes effect on
    // a device opened earlier, which shows that a write opens the node anew.
    const Case cases[] = {
        {"device not ready", [&] { kernel->failIoctl(VIDIOC_S_EXT_CTRLS, EBUSY); },
         UVCError::transfer("Brightness: Device or resource busy")},
        {"no answer in time", [&] { kernel->failIoctl(VIDIOC_S_EXT_CTRLS, ETIMEDOUT); },
         UVCError::transfer("Brightness: The camera didn’t answer in time.")},
        {"camera stalls", [&] { camera->uvc()->addFault({.kind = sim::RequestFault::Kind::stall, .request = sim::uvc::SET_CUR, .times = 1}); },
         UVCError::transfer("Brightness: The camera refused the request.")},
        {"camera never answers", [&] { camera->uvc()->addFault({.kind = sim::RequestFault::Kind::timeout, .request = sim::uvc::SET_CUR, .times = 1}); },
         UVCError::transfer("Brightness: The camera didn’t answer in time.")},
        {"node not permitted", [&] { kernel->setAccessDenied(true); },
         UVCError::transfer("The camera's control channel is busy (Permission denied)")},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(device->writeValue(def("brightness"), {20}), c.expected) << c.name;
    }
    // Access stays denied until it is turned off here. The write that follows must succeed, which
    // shows that the other faults are spent and that the device recovers without being reopened.
    kernel->setAccessDenied(false);
    EXPECT_EQ(device->writeValue(def("brightness"), {20}), std::nullopt);
    // Every scope closed its descriptor: only the streamer's is open.
    EXPECT_EQ(kernel->openDescriptorCount(), 1u);

    // The streaming program still has its descriptor open when the camera goes. The write then
    // reports that the device was not found, not a failed transfer.
    kernel->unplug(camera);
    EXPECT_EQ(device->writeValue(def("brightness"), {20}), UVCError::notFound());
}

// A value another program sets through the driver is what the next read of the model's channel
// sees; so is one the camera changes by itself.
TEST_F(UvcControlsTest, AValueChangedByAnotherProgramIsWhatTheNextReadSees) {
    const auto camera = plugWebcam(1, "2", "SN-1");
    const auto device = throughDriver(camera);
    const auto first = device->readAllControls();
    const int other = otherProgram(camera);

    ASSERT_EQ(otherProgramSets(other, V4L2_CID_BRIGHTNESS, 33), 0);
    // Automatic white balance has to go off first, or the driver would refuse the temperature set
    // on the next line. It also keeps the automatic pass below from replacing the 3200.
    ASSERT_EQ(otherProgramSets(other, V4L2_CID_AUTO_WHITE_BALANCE, 0), 0);
    ASSERT_EQ(otherProgramSets(other, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3200), 0);
    // Exposure is still automatic here, so this makes the camera change a value that no program
    // has written. The new value is taken from the camera itself, to compare with what the channel
    // reads.
    camera->uvc()->runAutomaticModes();
    const auto exposure = camera->uvc()->currentValue(webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute);
    ASSERT_TRUE(exposure);
    EXPECT_NE(exposure->front(), 250);

    EXPECT_EQ(std::get<ControlValues>(device->readValue(def("brightness"))), ControlValues{33});
    EXPECT_EQ(std::get<ControlValues>(device->readValue(def("wb-auto"))), ControlValues{0});
    EXPECT_EQ(std::get<ControlValues>(device->readValue(def("wb-temperature"))), ControlValues{3200});
    EXPECT_EQ(std::get<ControlValues>(device->readValue(def("exposure-time"))), ControlValues{exposure->front()});
    const auto second = device->readAllControls();
    // The readout as a whole must differ as well, not just the single reads, so that comparing two
    // readouts reveals a change made elsewhere.
    EXPECT_NE(controls::currentValues(second.states), controls::currentValues(first.states));
    EXPECT_EQ(controls::currentValues(second.states).at("brightness"), ControlValues{33});
    kernel->close(other);
}

// Requests to the extension unit pass through the driver's query ioctl unchanged, with the same
// answers as on the bus; requests to units the driver does not reach stall.
TEST_F(UvcControlsTest, ExtensionUnitRequestsPassThroughTheDriversQuery) {
    const auto busCamera = plugWebcam(1, "2", "SN-BUS");
    const auto driverCamera = plugWebcam(1, "3", "SN-DRIVER");
    // Opens a raw USB device on either host, below UVCDevice, and moves its ownership out of the
    // result. A camera that was not found or could not be opened is not handled here: this helper
    // is for cameras known to be plugged in.
    const auto openOn = [](platform::UsbHost& host, const std::shared_ptr<sim::SimUsbWebcam>& camera) {
        const auto entry = controls::findUSBService(host, *controls::parseUniqueID(camera->uniqueID()));
        return std::move(std::get<std::unique_ptr<platform::UsbDevice>>(host.open(entry->entryID)));
    };
    const auto bus = openOn(*usbBus, busCamera);
    const auto driver = openOn(*transport, driverCamera);
    // A request's index carries the unit's id in the high byte and the interface number in the low
    // byte, here interface 0. The last case sets the low byte to 1 to address another interface.
    const auto xu = static_cast<uint16_t>(webcam::extensionUnitID << 8);
    // `data` is a copy, so the bus and the driver both start from the bytes in the table and
    // neither sees the other's answer. Its size becomes the request's length, and the selector
    // goes in the high byte of the value field.
    const auto send = [](platform::UsbDevice& device, uint8_t type, uint8_t request, uint16_t index, uint8_t selector,
                         Bytes data) -> std::pair<bool, Bytes> {
        const auto sent = device.sendDeviceRequest({type, request, static_cast<uint16_t>(selector << 8), index,
                                                    static_cast<uint16_t>(data.size())},
                                                   data, std::chrono::milliseconds(2000));
        return {sent.index() == 0, data};
    };
    struct Case {
        uint8_t type;
        uint8_t request;
        uint16_t index;
        uint8_t selector;
        Bytes data;
        bool succeeds;
    };
    // The cases share a camera and run in order: the second GET_CUR on selector 1 must return what
    // SET_CUR wrote just before it. 0xA1 marks a class request that reads from an interface, 0x21
    // one that writes. GET_INFO answers with one byte, so asking for two is refused.
    const Case cases[] = {
        {0xA1, sim::uvc::GET_CUR, xu, 1, Bytes(4), true},
        {0xA1, sim::uvc::GET_INFO, xu, 1, Bytes(1), true},
        {0xA1, sim::uvc::GET_MAX, xu, 1, Bytes(4), true},
        {0x21, sim::uvc::SET_CUR, xu, 1, Bytes{0x34, 0x12, 0, 0}, true},
        {0xA1, sim::uvc::GET_CUR, xu, 1, Bytes(4), true},
        {0xA1, sim::uvc::GET_CUR, xu, 2, Bytes(4), false},  // declared, but the camera has no such control
        {0xA1, sim::uvc::GET_CUR, xu, 9, Bytes(4), false},  // not declared
        {0xA1, sim::uvc::GET_INFO, xu, 1, Bytes(2), false},
        {0xA1, sim::uvc::GET_CUR, 4 << 8, 1, Bytes(4), false},  // the output terminal
        {0xA1, sim::uvc::GET_CUR, xu | 1, 1, Bytes(4), false},   // another interface
    };
    for (const auto& c : cases) {
        const auto onBus = send(*bus, c.type, c.request, c.index, c.selector, c.data);
        const auto throughDriver = send(*driver, c.type, c.request, c.index, c.selector, c.data);
        EXPECT_EQ(onBus.first, c.succeeds) << int(c.request) << " " << int(c.selector);
        EXPECT_EQ(throughDriver.first, c.succeeds) << int(c.request) << " " << int(c.selector);
        // The bytes are compared only when the request succeeds, since after a refusal the buffer
        // holds no answer.
        if (c.succeeds) {
            EXPECT_EQ(throughDriver.second, onBus.second) << int(c.request);
        }
    }
    // Asks the camera directly, so a driver path that merely echoed the value would not pass. The
    // bytes 34 12 00 00 are little-endian for 0x1234.
    EXPECT_EQ(driverCamera->uvc()->currentValue(webcam::extensionUnitID, 1), std::vector<int64_t>{0x1234});
}

// The active configuration is taken from sysfs's descriptors: whole descriptors only, the
// configuration that bConfigurationValue names, and nothing from a file that is not one.
TEST(SysfsUsbDescriptors, ActiveConfigurationIsTakenOnlyFromWellFormedBytes) {
    const Bytes device{18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x09, 0x12, 0x56, 0x4C, 0x00, 0x01, 1, 2, 3, 2};
    // 25 bytes in all: a 9-byte configuration header, a 9-byte interface and a 7-byte endpoint.
    // The sixth byte is the configuration's value, 1 here and 2 in `second`; the third and fourth
    // are its total length.
    const Bytes first{9, 0x02, 25, 0, 1, 1, 0, 0x80, 0xFA, 9, 0x04, 0, 0, 0, 0x0E, 0x01, 0, 0, 7, 0x05, 0x83, 0x03, 0x10, 0, 6};
    const Bytes second{9, 0x02, 18, 0, 1, 2, 0, 0x80, 0xFA, 9, 0x04, 0, 0, 0, 0x0E, 0x01, 0, 0};
    const auto join = [](std::initializer_list<Bytes> parts) {
        std::string bytes;
        for (const auto& part : parts) bytes.append(part.begin(), part.end());
        return bytes;
    };
    const auto cut = [](std::string bytes, size_t size) { return bytes.substr(0, size); };
    // Takes the bytes by value and returns a changed copy, so a case can damage one byte without
    // touching the input of the others.
    const auto with = [](std::string bytes, size_t at, uint8_t value) {
        bytes[at] = static_cast<char>(value);
        return bytes;
    };
    // The first configuration's wTotalLength claiming more than the kernel kept.
    const auto longClaim = with(join({device, first, second}), 18 + 2, 0xFF);

    struct Case {
        const char* name;
        std::string descriptors;
        std::string active;
        std::optional<Bytes> expected;
    };
    // The active value must be a plain decimal with its newline; 257 would pass for 1 if it were
    // cut to a byte. Damage inside a configuration keeps the whole descriptors before it: cut at
    // 18 + 20, the header and interface make 18 bytes and the endpoint's 2 bytes are dropped. A
    // length of 0 or 1 cannot hold a descriptor's own two-byte head, and 0 would never move the
    // walk on, so only the 9-byte header remains.
    const Case cases[] = {
        {"first of two", join({device, first, second}), "1\n", first},
        {"second of two", join({device, first, second}), "2\n", second},
        {"wTotalLength disagrees", longClaim, "1\n", Bytes(longClaim.begin() + 18, longClaim.begin() + 18 + 25)},
        {"unconfigured", join({device, first}), "\n", std::nullopt},
        {"no such configuration", join({device, first}), "3\n", std::nullopt},
        {"value 0", join({device, first}), "0\n", std::nullopt},
        {"value past a byte", join({device, first}), "257\n", std::nullopt},
        {"leading zero", join({device, first}), "01\n", std::nullopt},
        {"no newline", join({device, first}), "1", std::nullopt},
        {"spaces", join({device, first}), " 1\n", std::nullopt},
        {"not a number", join({device, first}), "x\n", std::nullopt},
        {"empty file", "", "1\n", std::nullopt},
        {"short device descriptor", cut(join({device}), 17), "1\n", std::nullopt},
        {"device bLength wrong", with(join({device, first}), 0, 17), "1\n", std::nullopt},
        {"not a device descriptor", with(join({device, first}), 1, 0x02), "1\n", std::nullopt},
        {"device descriptor only", join({device}), "1\n", std::nullopt},
        {"configuration cut short", cut(join({device, first}), 18 + 20), "1\n", Bytes(first.begin(), first.begin() + 18)},
        {"bLength 0 inside", with(join({device, first}), 18 + 9, 0), "1\n", Bytes(first.begin(), first.begin() + 9)},
        {"bLength 1 inside", with(join({device, first}), 18 + 9, 1), "1\n", Bytes(first.begin(), first.begin() + 9)},
        {"header too short", with(join({device, first}), 18, 8), "1\n", std::nullopt},
        {"descriptor past the end", with(join({device, first}), 18 + 18, 0xFF), "1\n", Bytes(first.begin(), first.begin() + 18)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(activeUsbConfiguration(c.descriptors, c.active), c.expected) << c.name;
    }
}

// Hostile `descriptors` files under a real camera's node: the channel opens only on a
// configuration that holds a VideoControl interface, and otherwise reports no UVC controls.
TEST_F(UvcControlsTest, HostileDescriptorsFilesGiveNoControlsRatherThanWrongOnes) {
    // Builds a well-formed file: an 18-byte device descriptor that announces one configuration,
    // then the fixture webcam's configuration. The cases below cut or damage copies of it.
    const auto good = [] {
        std::string bytes{18, 0x01, 0x00, 0x02, static_cast<char>(0xEF), 0x02, 0x01, 0x40, 0x09, 0x12, 0x56, 0x4C, 0x00, 0x01, 1, 2, 3, 1};
        const auto configuration = webcam::configurationDescriptor();
        bytes.append(configuration.begin(), configuration.end());
        return bytes;
    }();
    struct Case {
        const char* name;
        std::optional<std::string> descriptors;
        std::optional<std::string> active;
        // Zero and none are different outcomes: with zero the channel opens but offers no
        // controls, with none the opening itself fails.
        std::optional<size_t> controls;  // none: not a UVC camera
    };
    // At 45 bytes the VideoControl interface is whole but the camera terminal is not, so the
    // channel opens with nothing to control. At 57 the terminal is whole and brings its seven
    // controls: exposure mode, priority and time, focus and its automatic mode, zoom, and
    // pan-tilt. The controls of the later units are still missing.
    const Case cases[] = {
        {"as the kernel writes it", good, "1\n", controls::controlCatalogue().size()},
        {"missing file", std::nullopt, "1\n", std::nullopt},
        {"missing active value", good, std::nullopt, std::nullopt},
        {"unconfigured", good, "\n", std::nullopt},
        {"empty", std::string(), "1\n", std::nullopt},
        {"device descriptor only", good.substr(0, 18), "1\n", std::nullopt},
        {"cut inside the camera terminal", good.substr(0, 18 + 45), "1\n", 0u},
        {"cut after the camera terminal", good.substr(0, 18 + 57), "1\n", 7u},
        {"zero length in the first descriptor", std::string(good).replace(18, 1, 1, '\0'), "1\n", std::nullopt},
        {"random bytes", std::string(300, static_cast<char>(0xA5)), "1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto camera = plugWebcam(1, "2", "SN-1");
        // Both attributes are replaced before the device is created, because creating it is what
        // reads them. An absent optional stands for a missing file, which is not the same case as
        // an empty one.
        kernel->setUsbAttribute(camera, "descriptors", c.descriptors);
        kernel->setUsbAttribute(camera, "bConfigurationValue", c.active);
        // Calls create directly instead of using throughDriver, which would record the expected
        // refusals as test failures.
        auto made = UVCDevice::create(transport, camera->uniqueID());
        if (!c.controls) {
            ASSERT_TRUE(std::holds_alternative<UVCError>(made)) << c.name;
            EXPECT_EQ(std::get<UVCError>(made), UVCError::notUVC()) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<UVCDevice>>(made)) << c.name;
            EXPECT_EQ(std::get<0>(made)->supportedControls().size(), *c.controls) << c.name;
        }
        // Frees the port and the serial for the next case, which plugs in a new camera with
        // attributes of its own.
        kernel->unplug(camera);
    }
    // Neither the refused openings nor the successful ones may leave a node open.
    EXPECT_EQ(kernel->openDescriptorCount(), 0u);
}

}  // namespace
}  // namespace lumivane::linux_os
