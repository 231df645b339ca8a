// The control channel of the selected camera: reading all controls, the back-off after failed
// opens, quiet re-reads, and the re-reads of the current values with their change-log lines.

#include <algorithm>

#include "tests/app/model/control_fixture.h"

namespace lumivane::model::testing {
namespace {

using sim::RequestFault;
namespace webcam = sim::webcam;

// These tests run the model on a simulated bus and clock, so waits of minutes pass at once and can
// be checked exactly. The main measure is `opens`, which the fixture raises before it passes the
// request on, so refused opens count as well. A test selects a camera, lets the queues run dry,
// then compares the controls, the status text and the retry counters. Further steps move the clock
// and look at how many opens that caused.
class ControlChannelTest : public ControlFixture {};

TEST_F(ControlChannelTest, SelectingAWebcamReadsAllItsControls) {
    startModel();
    // Recording starts before the selection, because the waiting and reading texts have already
    // been replaced by the empty one when `select` returns.
    auto statuses = record(model->controlStatus);
    select(desk->uniqueID());

    EXPECT_EQ(*statuses, (std::vector<std::string>{"Waiting for the camera…", "Reading the camera's controls…", ""}));
    ASSERT_EQ(model->controls.get().size(), 18u);
    EXPECT_EQ(model->controls.get().front().def.id, "ae-mode");
    EXPECT_EQ(control("brightness")->current, (controls::ControlValues{0}));
    EXPECT_EQ(control("wb-temperature")->defaultValue, (controls::ControlValues{4600}));
    EXPECT_TRUE(control("exposure-time")->autoUpdates);
    EXPECT_EQ(model->uvcCameraID(), desk->uniqueID());
    EXPECT_TRUE(model->uvc());
    EXPECT_EQ(opens, 1);
    // The model keeps its channel object after the read, but no handle to the device stays open
    // between uses.
    EXPECT_EQ(desk->uvc()->openHandleCount(), 0);
}

TEST_F(ControlChannelTest, ACameraWithoutReadableControlsSaysSo) {
    // The table is a copy, so clearing the get bit of each entry affects only the camera created
    // from it.
    auto table = webcam::controls();
    for (auto& entry : table) entry.info = sim::uvc::infoSet;  // none can be read
    auto setOnly = sim::SimUsbWebcam::create(captureSystem, usb, {"Set-only Webcam", vendor, product, "SO1", {}, table},
                                             0x14300000);
    startModel();
    model->setSelectedID(setOnly->uniqueID());
    scheduler->runUntilIdle();
    EXPECT_EQ(model->controlStatus.get(), "This camera reports no adjustable controls.");
    EXPECT_TRUE(model->uvc());

    // A camera that answers no GET_INFO at all has not answered: that is retried.
    desk->uvc()->addFault({.kind = RequestFault::Kind::stall, .request = sim::uvc::GET_INFO});
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    EXPECT_EQ(model->controlStatus.get(), "The camera didn't answer when its controls were read.");
    // The open itself succeeded here, yet a read without a single answer counts as a failed open:
    // the channel is dropped and the back-off begins. The set-only camera above did answer, so it
    // kept its channel.
    EXPECT_FALSE(model->uvcCameraID());
    EXPECT_EQ(model->openFailures(), 1);
}

TEST_F(ControlChannelTest, ACameraThatIsNotAUSBCameraIsNotReadAgainUntilTheSelectionChanges) {
    captureSystem->addCamera({"BuiltInCamera-8020", "Built-in Camera",
                              {sim::SyntheticCamera::format(platform::pixel_format::nv12, 1280, 720, 30)}, 0,
                              "Built-in Camera", platform::fourCC("bltn")});
    startModel();
    model->setWindowIsOpen(true);
    model->setSelectedID("BuiltInCamera-8020");
    // Two minutes would hold four retries if this counted as a failed open, at 5, 15, 35 and 75 s.
    // The count below stays at 1, so the answer is taken as final for this selection.
    scheduler->advance(2min);
    EXPECT_EQ(model->controlStatus.get(), "This camera isn't a USB camera, so it has no UVC controls.");
    EXPECT_TRUE(model->controls.get().empty());
    EXPECT_EQ(opens, 1);

    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    model->setSelectedID("BuiltInCamera-8020");
    scheduler->advance(10s);
    // One open for the first selection, one for the desk webcam, and one more because selecting
    // the built-in camera again clears the earlier verdict.
    EXPECT_EQ(opens, 3);
}

TEST_F(ControlChannelTest, FailedOpensBackOffFiveTenTwentyFortyThenSixtySeconds) {
    // The refusal holds for each open until it is lifted with `nullopt` further down.
    desk->uvc()->refuseOpen(platform::Error{"usb", sim::SimUvcCamera::busyCode, "Another client holds the device."});
    startModel();
    model->setWindowIsOpen(true);
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    EXPECT_EQ(model->controlStatus.get(), "The camera's control channel is busy (Another client holds the device.)");

    std::vector<int> waits;
    // The first attempt has just failed at this moment, so the first wait is measured from it and
    // each later one from the attempt before.
    uint64_t lastNs = scheduler->nowNs();
    int seen = opens;
    // Steps of one second give each wait to the second. The loop ends only after six retries,
    // which takes 5 + 10 + 20 + 40 + 60 + 60 = 195 simulated seconds.
    while (waits.size() < 6) {
        scheduler->advance(1s);
        if (opens == seen) continue;
        waits.push_back(static_cast<int>((scheduler->nowNs() - lastNs) / 1'000'000'000));
        lastNs = scheduler->nowNs();
        seen = opens;
    }
    EXPECT_EQ(waits, (std::vector<int>{5, 10, 20, 40, 60, 60}));
    // Seven failures are the first attempt plus the six retries.
    EXPECT_EQ(model->openFailures(), 7);

    desk->uvc()->refuseOpen(std::nullopt);
    // The wait has reached its ceiling of 60 s, so this step is just long enough to reach the next
    // attempt. Its success sets the failure count back to 0, and with it the back-off.
    scheduler->advance(60s);
    EXPECT_EQ(model->controls.get().size(), 18u);
    EXPECT_EQ(model->controlStatus.get(), "");
    EXPECT_EQ(model->openFailures(), 0);
}

TEST_F(ControlChannelTest, UnpluggingTheCameraDuringAReadDropsItsOutcome) {
    // The read waits 2 s for the camera's first answer; the camera is unplugged meanwhile.
    desk->uvc()->addFault({.kind = RequestFault::Kind::timeout, .request = sim::uvc::GET_INFO, .times = 1});
    startModel();
    // The unplug falls at 1 s, in the middle of the 2 s wait. Advancing by 3 s then also passes
    // the point where the read comes back with a result nobody wants any more.
    mainQueue->asyncAfter(1s, [this] { desk->unplug(); });
    model->setSelectedID(desk->uniqueID());
    scheduler->advance(3s);
    EXPECT_EQ(opens, 1);
    // The late outcome leaves no trace: no controls, no error text and no counted failure that
    // would lengthen the next back-off. The selection stays, so the model waits for the camera to
    // return.
    EXPECT_TRUE(model->controls.get().empty());
    EXPECT_EQ(model->controlStatus.get(), "Waiting for the camera…");
    EXPECT_EQ(model->openFailures(), 0);
    EXPECT_FALSE(model->uvcCameraID());
}

TEST_F(ControlChannelTest, SettingTheClockBackDoesNotDelayTheRetryOfAFailedOpen) {
    desk->uvc()->refuseOpen(platform::Error{"usb", sim::SimUvcCamera::busyCode, "Another client holds the device."});
    startModel();
    select(desk->uniqueID());
    ASSERT_EQ(opens, 1);
    // Only the wall clock moves. A due time kept in wall-clock time would now lie an hour and 5 s
    // ahead, so the retry has to be timed on the steady clock.
    scheduler->moveWallClock(-1h);
    scheduler->advance(5s);
    EXPECT_EQ(opens, 2);
}

TEST_F(ControlChannelTest, APartialReadShowsWhatItGotAndIsQuietlyReadAgainAtMostThreeTimes) {
    desk->uvc()->addFault({.kind = RequestFault::Kind::stall, .request = sim::uvc::GET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::contrast});
    startModel();
    model->setWindowIsOpen(true);
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    // The one control whose current value could not be read is left out, and the other 17 are
    // shown. This is no error for the user, so the status stays empty.
    EXPECT_EQ(model->controls.get().size(), 17u);
    EXPECT_FALSE(control("contrast"));
    EXPECT_EQ(model->controlStatus.get(), "");
    EXPECT_TRUE(model->rereadPending());

    // The quiet re-read is due 5 s after the partial read: nothing happens after 4 s, and the
    // second open comes with the fifth second.
    scheduler->advance(4s);
    EXPECT_EQ(opens, 1);
    scheduler->advance(1s);
    EXPECT_EQ(opens, 2);
    scheduler->advance(2min);
    // Four opens are the first read plus three re-reads. The stall has no `times`, so contrast
    // stays missing, and the limit alone ends the re-reads.
    EXPECT_EQ(opens, 4);
    EXPECT_EQ(model->rereadsLeft(), 0);
    EXPECT_FALSE(model->rereadPending());
    EXPECT_EQ(model->controls.get().size(), 17u);
}

TEST_F(ControlChannelTest, AFailedQuietRereadKeepsTheControlsAndTheChannelWithoutAMessage) {
    // The camera lets one request run out of its time-out, which holds the queue for 2 s.
    desk->uvc()->addFault({.kind = RequestFault::Kind::timeout, .request = sim::uvc::GET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::contrast, .times = 1});
    startModel();
    model->setWindowIsOpen(true);
    const uint64_t startNs = scheduler->nowNs();
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    // Exactly 2 s have passed, which is the one time-out. The rest of the read takes no simulated
    // time.
    EXPECT_EQ(scheduler->nowNs() - startNs, 2'000'000'000u);
    ASSERT_EQ(model->controls.get().size(), 17u);
    // Kept for comparing identity later: a failed re-read must leave this very channel in place,
    // and a successful one must replace it.
    const auto channel = model->uvc();

    desk->uvc()->refuseOpen(platform::Error{"usb", sim::SimUvcCamera::busyCode, "Another client holds the device."});
    // The re-read is due after 5 s, so 6 s covers it with a margin. Its open is refused, which
    // shows in `opens` but neither in the status nor in the list.
    scheduler->advance(6s);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(model->controls.get().size(), 17u);
    EXPECT_EQ(model->uvc(), channel);
    EXPECT_EQ(model->controlStatus.get(), "");
    EXPECT_TRUE(model->rereadPending());

    desk->uvc()->refuseOpen(std::nullopt);
    // The time-out was set for one request only, so this re-read gets contrast too and brings the
    // list to 18.
    scheduler->advance(6s);
    EXPECT_EQ(model->controls.get().size(), 18u);
    EXPECT_NE(model->uvc(), channel);
}

TEST_F(ControlChannelTest, AChangeByAnotherAppIsLoggedOnceAndTakenOverWithoutMovingTheSlider) {
    // The value is changed before the first read, so 10 becomes the starting point and is not
    // logged as a change.
    ASSERT_TRUE(desk->changeControl(webcam::processingUnitID, webcam::pu::brightness, {10}));
    startModel();
    model->setWindowIsOpen(true);
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    ASSERT_EQ(control("brightness")->current, (controls::ControlValues{10}));

    ASSERT_TRUE(desk->changeControl(webcam::processingUnitID, webcam::pu::brightness, {25}));
    scheduler->advance(1s);
    // The first second is enough for a poll to see the change. The further 5 s let more polls run,
    // which must not log the same change again.
    scheduler->advance(5s);
    const auto lines = logTexts();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Brightness: 10 → 25 (changed outside Lumivane)"), 1);
    EXPECT_EQ(control("brightness")->current, (controls::ControlValues{25}));
    // The revision goes up when a write by the user ends, not when a value is taken over from
    // outside. A slider that follows the revision therefore stays where it is.
    EXPECT_EQ(control("brightness")->revision, 0);
}

TEST_F(ControlChannelTest, TheCamerasOwnChangesUnderAnAutomaticModeAreTakenOverWithoutALine) {
    startModel();
    model->setWindowIsOpen(true);
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    // This copies the values, because `control` returns a pointer into the model's list, whose
    // contents change with the poll.
    const auto before = control("exposure-time")->current;

    desk->uvc()->runAutomaticModes();  // auto exposure, autofocus and auto white balance move on
    scheduler->advance(1s);
    // The new exposure time is taken over, but it is marked `autoUpdates`, so the change is
    // expected and writes no line.
    EXPECT_NE(control("exposure-time")->current, before);
    EXPECT_EQ(control("exposure-time")->current, desk->uvc()->currentValue(webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute));
    EXPECT_TRUE(logTexts().empty());
}

TEST_F(ControlChannelTest, ACameraThatDoesNotDeclareAutoUpdatesHasItsChangesLogged) {
    auto table = webcam::controls();
    for (auto& entry : table) {
        // The unit has to match as well: selector numbers are counted per unit, so the same number
        // can name a different control in the processing unit.
        if (entry.selector == webcam::ct::exposureTimeAbsolute && entry.unitID == webcam::cameraTerminalID) {
            entry.info = sim::uvc::infoGet | sim::uvc::infoSet;
        }
    }
    auto quirky = sim::SimUsbWebcam::create(captureSystem, usb, {"Quirky Webcam", vendor, product, "QW1", {}, table},
                                            0x14300000);
    startModel();
    model->setWindowIsOpen(true);
    model->setSelectedID(quirky->uniqueID());
    scheduler->runUntilIdle();
    ASSERT_FALSE(control("exposure-time")->autoUpdates);

    quirky->uvc()->runAutomaticModes();
    scheduler->advance(1s);
    // Exposure time is counted in steps of 0.1 ms, so the default of 250 reads as 25.0 ms and 505
    // as 50.5 ms. Without the auto-update flag the model can't tell this from a change by another
    // app, so it logs it.
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Exposure time: 25.0 ms → 50.5 ms (changed outside Lumivane)"});
}

TEST_F(ControlChannelTest, APollOvertakenByAWriteIsThrownAwayAndDoneAgain) {
    startModel();
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    ASSERT_TRUE(desk->changeControl(webcam::processingUnitID, webcam::pu::contrast, {70}));

    // The poll is asked for by hand, since the window is closed here. It is only queued at this
    // point, so the write below overtakes it before its result arrives.
    model->pollControls();
    const int generation = model->writeGeneration();
    model->setControl("brightness", {30});
    // The generation goes up at once in `setControl`, not when the write finishes. That is how a
    // poll begun earlier can be told to be out of date.
    EXPECT_EQ(model->writeGeneration(), generation + 1);
    scheduler->runUntilIdle();

    const auto lines = logTexts();
    // The repeated poll finds the contrast change and logs it once. The user's own brightness
    // write must not appear as a change from outside.
    EXPECT_EQ(lines, std::vector<std::string>{"Contrast: 50 → 70 (changed outside Lumivane)"});
    EXPECT_EQ(control("brightness")->current, (controls::ControlValues{30}));
    EXPECT_FALSE(model->polling());
}

TEST_F(ControlChannelTest, WithTheWindowClosedNothingIsPolled) {
    startModel();
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    ASSERT_TRUE(desk->changeControl(webcam::processingUnitID, webcam::pu::contrast, {70}));
    // This is far longer than the one second in which an open window picks up a change, so the old
    // value of 50 shows that no poll ran.
    scheduler->advance(30s);
    EXPECT_EQ(control("contrast")->current, (controls::ControlValues{50}));
    model->setWindowIsOpen(true);
    scheduler->advance(1s);
    EXPECT_EQ(control("contrast")->current, (controls::ControlValues{70}));
}

}  // namespace
}  // namespace lumivane::model::testing
