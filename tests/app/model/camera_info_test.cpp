// The camera info lines and their number texts, and the change log.

#include "tests/app/model/model_fixture.h"

#include <clocale>
#include <cmath>
#include <limits>

namespace lumivane::model::testing {
namespace {

// A camera reporting the given frame times.
class FakeDevice final : public platform::capture::Device {
public:
    // The shortest frame time gives the highest rate and the longest the lowest: 1/30 s is 30 fps.
    FakeDevice(platform::MediaTime shortest, platform::MediaTime longest) : shortest_(shortest), longest_(longest) {}
    const std::string& uniqueID() const override { return id_; }
    const std::string& localizedName() const override { return id_; }
    // With no formats to offer, the two frame times are all that a rate text can be made from.
    std::vector<platform::capture::DeviceFormat> formats() const override { return {}; }
    platform::capture::DeviceFormat activeFormat() const override { return {}; }
    platform::MediaTime activeVideoMinFrameDuration() const override { return shortest_; }
    platform::MediaTime activeVideoMaxFrameDuration() const override { return longest_; }

private:
    // A member, because uniqueID and localizedName return references that must outlive the call.
    const std::string id_ = "fake";
    const platform::MediaTime shortest_;
    const platform::MediaTime longest_;
};

// The range starts with the rate of the longest time: 1/15 s and 1/30 s read "15–30 fps". 100/2997
// s is 29.97 fps, close enough to 30 to be shown as the single rate "30 fps" when paired with 1/30
// s, but kept as 29.97 when both times agree on it. One invalid, zero, negative or infinite time
// makes the whole text "unknown".
TEST(CameraInfoText, FrameRateTexts) {
    using platform::MediaTime;
    struct Case {
        MediaTime shortest;
        MediaTime longest;
        std::string text;
    };
    for (const Case& c : {
             Case{MediaTime::make(1, 30), MediaTime::make(1, 30), "30 fps"},
             Case{MediaTime::make(1, 30), MediaTime::make(1, 15), "15–30 fps"},
             Case{MediaTime::make(1, 30), MediaTime::make(100, 2997), "30 fps"},
             Case{MediaTime::make(100, 2997), MediaTime::make(100, 2997), "29.97 fps"},
             Case{MediaTime::make(1, 30), MediaTime::invalidTime(), "unknown"},
             Case{MediaTime::make(0, 30), MediaTime::make(1, 30), "unknown"},
             Case{MediaTime::make(-1, 30), MediaTime::make(1, 30), "unknown"},
             Case{MediaTime::infinity(), MediaTime::make(1, 30), "unknown"},
         }) {
        EXPECT_EQ(frameRateText(FakeDevice(c.shortest, c.longest)), c.text) << c.text;
    }
}

// Whole numbers are written without decimals, others with two, so 7.5 becomes "7.50". 1e15 is
// whole too but gets decimals: the short form is for smaller values.
TEST(CameraInfoText, NumberTexts) {
    struct Case {
        double x;
        std::string text;
    };
    for (const Case& c : {Case{30, "30"}, Case{29.97, "29.97"}, Case{-2.5, "-2.50"}, Case{0, "0"}, Case{7.5, "7.50"},
                          Case{1e15, "1000000000000000.00"}, Case{std::nan(""), "nan"},
                          Case{std::numeric_limits<double>::infinity(), "inf"},
                          Case{-std::numeric_limits<double>::infinity(), "-inf"}}) {
        EXPECT_EQ(numberText(c.x), c.text) << c.text;
    }
    // The longest finite text must come out complete; a small fixed buffer would cut it.
    EXPECT_EQ(numberText(std::numeric_limits<double>::max()).size(), 312u);  // 309 digits, the point, two decimals
}

// Formatting in the printf family takes its decimal mark from the process locale, which would turn
// 29.97 into "29,97" here.
TEST(CameraInfoText, NumberTextsIgnoreTheProcessLocale) {
    // Copied into a string, since a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale returns null and leaves the locale as it was, so skipping needs no
    // restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(numberText(29.97), "29.97");
    // The locale belongs to the whole process, so later tests would inherit it. The check above is
    // an EXPECT and not an ASSERT so that this line runs even when it fails.
    std::setlocale(LC_ALL, previous.c_str());
}

// Four printable characters are shown as text with the spaces at both ends removed. If nothing is
// left, or a byte isn't printable, the code is written as a decimal number: four spaces are
// 0x20202020, which is 538976288.
TEST(CameraInfoText, FourCharacterCodeTexts) {
    struct Case {
        platform::FourCC code;
        std::string text;
    };
    for (const Case& c : {Case{0, "0"}, Case{platform::fourCC("usb "), "usb"}, Case{platform::fourCC("BGRA"), "BGRA"},
                          Case{platform::fourCC(" ab "), "ab"}, Case{platform::fourCC("    "), "538976288"},
                          Case{0x01020304, "16909060"}, Case{0xFFFFFFFF, "4294967295"}}) {
        EXPECT_EQ(fourCCText(c.code), c.text) << c.text;
    }
}

using CameraInfoTest = ModelFixture;

TEST_F(CameraInfoTest, ASimulatedWebcamReportsItsThirteenLines) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    // One effect is switched on so that the three effect lines don't all read the same.
    captureSystem->setSystemEffects({.centerStageEnabled = true});
    const std::vector<CameraSetting> expected{
        {"Name", "Desk Webcam"},
        {"Model", "UVC Camera VendorID_4617 ProductID_19542"},
        {"Unique ID", desk->uniqueID()},
        {"Connection", "usb"},
        {"Format", "1280×720 yuvs"},
        {"Frame rate", "30 fps"},
        {"Frame rates supported", "1–30"},
        {"Exposure mode", "continuous auto"},
        {"Focus mode", "continuous auto"},
        {"White balance mode", "continuous auto"},
        {"Center Stage", "on"},
        {"Portrait effect", "off"},
        {"Studio Light", "off"},
    };
    EXPECT_EQ(readCameraSettings(*captureSystem, desk->uniqueID()), expected);
    // An ID that no camera has gives an empty list, not thirteen lines without values.
    EXPECT_TRUE(readCameraSettings(*captureSystem, "0x99").empty());
}

TEST_F(CameraInfoTest, ModesOutsideTheKnownOnesReadUnknown) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    // The same number, 3, is a known mode for exposure but not for focus, so each setting needs
    // its own table of names.
    desk->capture()->setModes({.exposure = 3, .focus = 3, .whiteBalance = -7});
    const auto lines = readCameraSettings(*captureSystem, desk->uniqueID());
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[7].value, "custom");
    EXPECT_EQ(lines[8].value, "unknown");
    EXPECT_EQ(lines[9].value, "unknown");
}

TEST_F(CameraInfoTest, AChangedValueWithTheWindowOpenAddsOneTimeStampedLine) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    // The selection is stored before the model starts, so the model begins with this camera
    // selected.
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    model->setWindowIsOpen(true);
    scheduler->advance(1s);
    ASSERT_EQ(model->settings.get().size(), 13u);
    EXPECT_TRUE(model->changeLog.get().empty());  // the first list after a selection logs nothing

    desk->capture()->setModes({.exposure = 0});
    scheduler->advance(1s);
    ASSERT_EQ(model->changeLog.get().size(), 1u);
    // The clock starts at 09:00:00 and two advances of one second have passed. The line gives the
    // old and the new value, and the newest line is at the front.
    EXPECT_EQ(model->changeLog.get().front(), "09:00:02  Exposure mode: continuous auto → locked");
    // Each new list is compared with the one before it, so a change that stays is not logged
    // again.
    scheduler->advance(1s);
    EXPECT_EQ(model->changeLog.get().size(), 1u);
}

// The two cameras differ in name, unique ID and exposure mode. Comparing the new camera's first
// list with the old camera's last would log those differences as changes.
TEST_F(CameraInfoTest, TheFirstListAfterANewSelectionLogsNothing) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    auto side = plugWebcam("Side Webcam", "LV2024A0342", 0x14200000);
    side->capture()->setModes({.exposure = 0});
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    model->setWindowIsOpen(true);
    refresh();
    select(side->uniqueID());
    // Shows that the list already belongs to the new camera; otherwise an empty log would prove
    // nothing.
    EXPECT_EQ(model->settings.get().front().value, "Side Webcam");
    EXPECT_TRUE(model->changeLog.get().empty());
}

TEST_F(CameraInfoTest, WithTheWindowClosedTheInfoKeepsItsLastValue) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    model->setWindowIsOpen(true);
    refresh();
    model->setWindowIsOpen(false);
    desk->capture()->setModes({.exposure = 0});
    // Ten seconds pass, where one is enough to notice a change with the window open. The old value
    // stays because the camera isn't read again.
    scheduler->advance(10s);
    EXPECT_EQ(model->settings.get()[7].value, "continuous auto");
    EXPECT_TRUE(model->changeLog.get().empty());
}

TEST_F(CameraInfoTest, TheLogKeepsTheNewest200Lines) {
    makeModel();
    for (int line = 1; line <= 201; ++line) model->appendLog("line " + std::to_string(line));
    const auto& log = model->changeLog.get();
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log.front(), "09:00:00  line 201");
    EXPECT_EQ(log.back(), "09:00:00  line 2");
}

// The change log gets the bare text, while the system log adds the app's name in front and the
// camera's name in parentheses.
TEST_F(CameraInfoTest, AFormatReportIsLoggedWithTheCameraNameOrTheWordCamera) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    startModel();
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    // Drops the lines written by the start and the selection, so that the count below is for the
    // report alone.
    log->clear();
    engine->onFormatReport("Reading the camera at 640×480, up to 30 fps.", desk->uniqueID());
    // The report is handled on the main queue, so nothing is logged until the queue has run.
    scheduler->runUntilIdle();
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Reading the camera at 640×480, up to 30 fps."});
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines().front().text, "Lumivane: Reading the camera at 640×480, up to 30 fps. (Desk Webcam)");

    // The selected camera is gone: no camera is current.
    const std::string deskID = desk->uniqueID();
    desk->unplug();
    scheduler->runUntilIdle();
    // A report from a camera that was unplugged is still logged; only a report that another
    // selection has overtaken is dropped, as the next test shows.
    engine->onFormatReport("Reading the camera at 1280×720, up to 30 fps.", deskID);
    scheduler->runUntilIdle();
    EXPECT_EQ(log->lines().back().text, "Lumivane: Reading the camera at 1280×720, up to 30 fps. (camera)");
}

// The report is queued before the selection changes and handled after it. Its camera therefore has
// to be compared with the selection on arrival, not when it was sent.
TEST_F(CameraInfoTest, AFormatReportOfThePreviousCameraArrivingAfterASelectionChangeIsDropped) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    auto side = plugWebcam("Side Webcam", "LV2024A0342", 0x14200000);
    sink->count = 0;  // an app reads: the selected camera runs
    startModel();
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    ASSERT_EQ(engine->running, desk->uniqueID());

    // The desk webcam's report is on its way to the main queue when the side webcam is selected.
    engine->onFormatReport("Reading the camera at 1280×720, up to 30 fps.", desk->uniqueID());
    model->setSelectedID(side->uniqueID());
    // Cleared before the queue runs, so the one line expected below is the notice about the
    // dropped report.
    log->clear();
    scheduler->runUntilIdle();
    EXPECT_EQ(engine->running, side->uniqueID());
    EXPECT_TRUE(model->changeLog.get().empty());
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines().front().text, "Lumivane: a format report of " + desk->uniqueID() +
                                             " came after another camera was selected; ignored");

    // Dropping the late report must not block the new camera's own reports.
    engine->onFormatReport("Reading the camera at 640×480, up to 30 fps.", side->uniqueID());
    scheduler->runUntilIdle();
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Reading the camera at 640×480, up to 30 fps."});
}

}  // namespace
}  // namespace lumivane::model::testing
