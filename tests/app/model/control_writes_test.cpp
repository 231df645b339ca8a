// Writing one control, putting it back to its default, applying the saved profile (on connect, on
// demand, and 1 s and 4 s after the capture starts), resetting everything, and forgetting the saved
// settings.

#include <algorithm>

#include "tests/app/model/control_fixture.h"

namespace lumivane::model::testing {
namespace {

using controls::ControlValues;
using sim::RequestFault;
using Values = controls::ProfileStore::Values;
namespace webcam = sim::webcam;

// A control of the webcam's camera terminal or processing unit, as unit and selector.
constexpr uint16_t ct(uint8_t selector) { return webcam::cameraTerminalID << 8 | selector; }
// The unit goes into the high byte and the selector into the low byte, the same packing that
// `written` uses, so the two can be compared directly. Unit 2 with selector 3, say, gives 0x0203.
constexpr uint16_t pu(uint8_t selector) { return webcam::processingUnitID << 8 | selector; }

// The tests compare up to three places that must agree after a write: the control the model shows,
// the value on the simulated camera, and the profile file read back through a separate store. The
// usual order is to save a profile if needed, select the desk webcam, which also applies that
// profile, then act and let the queues run dry. The camera's request list shows what was really
// sent and in which order.
class ControlWritesTest : public ControlFixture {
protected:
    // "Reset all to defaults" (which writes the camera) or "Forget saved settings" (which does not).
    void resetOrForget(bool writes) {
        if (writes) {
            model->resetAllToDefaults();
        } else {
            model->forgetSavedSettings();
        }
    }

    // Saves a profile for the desk webcam before the app starts, as an earlier run would have.
    void saveBeforeLaunch(const controls::ProfileStore::Profile& profile) {
        // A separate store writes the file before the model reads it. The values are filed under
        // the desk webcam's serial key, the same key the model uses for it.
        auto store = profileStore();
        for (const auto& [id, values] : profile) store.setValues(values, id, deskKey());
    }
    // A new launch with no remembered selection.
    void relaunch() {
        // The old model is released before its successor is made, so the two never work on the
        // same camera. Only the preferences are new. The profile file stays, and a test that needs
        // a clean start removes it itself.
        model.reset();
        defaults = std::make_shared<sim::InMemoryPreferences>();
        makeModel();
    }
    void selectDesk() {
        // A model already made by `relaunch` is kept. Only a test that has none gets one here.
        if (!model) startModel();
        model->setSelectedID(desk->uniqueID());
        // Running until idle covers the read of the controls and the apply on connect, so callers
        // may check the camera's values right after this.
        scheduler->runUntilIdle();
        // A failed ASSERT leaves only this helper, not the calling test, and it needs a function
        // that returns void.
        ASSERT_FALSE(model->controls.get().empty());
    }
    // The controls the camera was sent SET_CUR for, in order, each as its unit and selector.
    static std::vector<uint16_t> written(const sim::SimUvcCamera& camera) {
        std::vector<uint16_t> controls;
        for (const auto& request : camera.requests()) {
            // In a UVC request the high byte of the index holds the unit and the high byte of the
            // value holds the selector. With index 0x0200 and value 0x0300 the result is 0x0203.
            // The mask drops the interface number in the low byte.
            if (request.request == sim::uvc::SET_CUR) controls.push_back((request.index & 0xFF00) | request.value >> 8);
        }
        return controls;
    }
    std::vector<uint16_t> writtenSelectors() const { return written(*desk->uvc()); }
    std::vector<int64_t> onCamera(uint8_t unit, uint8_t selector) const {
        // A control the camera doesn't have gives an empty list, which fails the comparison
        // instead of ending the test run.
        return desk->uvc()->currentValue(unit, selector).value_or(std::vector<int64_t>{});
    }
    std::vector<int64_t> brightnessOnCamera() const { return onCamera(webcam::processingUnitID, webcam::pu::brightness); }
    void anotherAppSetsBrightness(int64_t value) {
        ASSERT_TRUE(desk->changeControl(webcam::processingUnitID, webcam::pu::brightness, {value}));
    }
    const controls::ProfileStore::Profile* deskProfile() const {
        auto found = profiles().find(deskKey());
        return found == profiles().end() ? nullptr : &found->second;
    }
    size_t appliedLines(const std::string& line) const {
        const auto lines = logTexts();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(ControlWritesTest, AWriteIsClampedAndSavedAsTheCameraReportsItBack) {
    selectDesk();
    model->setControl("pan-tilt", {5000, -99999});
    // The write is counted as soon as it is queued, before the camera has seen it. Quitting and
    // applying a profile both depend on that.
    EXPECT_EQ(model->writesInFlight().at("pan-tilt"), 1);
    scheduler->runUntilIdle();

    // Clamped to the range, then snapped by the camera to its 1° steps.
    const ControlValues expected{3600, -36000};
    // Pan 5000 lies within the range and becomes 3600, which is 1° in arc seconds. Tilt -99999
    // stops at the lower limit of -36000. Camera, model and file must all hold these values and
    // not the requested ones.
    EXPECT_EQ(onCamera(webcam::cameraTerminalID, webcam::ct::panTiltAbsolute), expected);
    EXPECT_EQ(control("pan-tilt")->current, expected);
    EXPECT_EQ(control("pan-tilt")->revision, 1);
    EXPECT_EQ(model->controlStatus.get(), "");
    EXPECT_TRUE(model->writesInFlight().empty());
    EXPECT_TRUE(model->hasProfile);
    EXPECT_EQ(savedProfiles().at(deskKey()).at("pan-tilt"), expected);
}

TEST_F(ControlWritesTest, AWriteFinishingAfterAnotherCameraWasSelectedSavesUnderTheFirstCameraOnly) {
    auto second = plugWebcam("Desk Webcam", "LV2024A0342", 0x14200000);
    selectDesk();
    model->setControl("brightness", {20});
    // The selection changes while the write is still queued, so its result comes back when the
    // model already shows the other webcam.
    model->setSelectedID(second->uniqueID());
    scheduler->runUntilIdle();

    // The value is filed under the camera the write was made for, not the one selected when it
    // finishes. The second webcam shares the name and differs in its serial number, so a profile
    // under the wrong key would be applied to it later.
    EXPECT_EQ(savedProfiles().at(deskKey()).at("brightness"), (Values{20}));
    EXPECT_FALSE(savedProfiles().contains(serialKey(second->uniqueID(), "LV2024A0342")));
    // The second webcam shows its own value, and its revision stays at 0: the result of the first
    // camera's write does not reach this list.
    EXPECT_EQ(control("brightness")->current, (ControlValues{0}));
    EXPECT_EQ(control("brightness")->revision, 0);
    EXPECT_FALSE(model->hasProfile);
}

// The camera answers the write's read-back only after its 2 s time-out, as a camera that is slow to
// answer holds "lumivane.uvc"; meanwhile the camera's channel is forgotten and opened again for the
// same camera ID, so its controls are being read again when the write's result comes back.
TEST_F(ControlWritesTest, AWriteThatReachedTheCameraIsSavedWhileTheSameCamerasControlsAreReadAgain) {
    auto second = plugWebcam("Desk Webcam", "LV2024A0342", 0x14200000);
    // Each case makes the model lose the camera's channel at 0.5 s and open it again at 1 s,
    // inside the 2 s in which the write's read-back is held up.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    const std::vector<Case> cases{
        {"another camera selected, then this one again",
         [&] {
             mainQueue->asyncAfter(500ms, [&] { model->setSelectedID(second->uniqueID()); });
             mainQueue->asyncAfter(1s, [&] { model->setSelectedID(desk->uniqueID()); });
         }},
        {"unplugged and plugged in again",
         [&] {
             mainQueue->asyncAfter(500ms, [&] { desk->unplug(); });
             mainQueue->asyncAfter(1s, [&] { desk->plugIn(0x14100000); });
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(profilesURL());
        // A saved 10 makes the outcome tell: if the finished write were dropped, the apply on
        // reconnecting would bring 10 back and the user's 20 would be lost.
        saveBeforeLaunch({{"brightness", {10}}});
        relaunch();
        startModel();
        selectDesk();
        ASSERT_EQ(brightnessOnCamera(), (std::vector<int64_t>{10})) << c.name;

        // The time-out is added only after the connect has finished its reads, because it works
        // once and has to meet the read-back of the write below.
        desk->uvc()->addFault({.kind = RequestFault::Kind::timeout, .request = sim::uvc::GET_CUR,
                               .unitID = webcam::processingUnitID, .selector = webcam::pu::brightness, .times = 1});
        model->setControl("brightness", {20});
        c.meanwhile();
        // The channel is lost at 0.5 s, reopened at 1 s and the write returns at 2 s, so 3 s
        // covers the whole sequence.
        scheduler->advance(3s);

        EXPECT_EQ(savedProfiles().at(deskKey()).at("brightness"), (Values{20})) << c.name;
        EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{20})) << c.name;
        EXPECT_EQ(control("brightness")->current, (ControlValues{20})) << c.name;
        EXPECT_TRUE(model->writesInFlight().empty()) << c.name;
    }
}

TEST_F(ControlWritesTest, QuittingWaitsForAWriteInFlightToBeSavedButNoLongerThanTwoSeconds) {
    selectDesk();
    int answered = 0;
    model->waitForWritesInFlight([&] { ++answered; });
    EXPECT_EQ(answered, 1);  // nothing in flight: at once

    // Saved as soon as the camera answered.
    model->setControl("brightness", {20});
    // The check sits inside the callback because the order matters: the profile has to be on disk
    // before the app is told that it may quit.
    model->waitForWritesInFlight([&] {
        ++answered;
        EXPECT_EQ(savedProfiles().at(deskKey()).at("brightness"), (Values{20}));
    });
    EXPECT_EQ(answered, 1);
    scheduler->runUntilIdle();
    EXPECT_EQ(answered, 2);
    // This goes past the 2 s limit of the wait that was already answered, whose time-out must not
    // call the callback a second time.
    scheduler->advance(3s);
    EXPECT_EQ(answered, 2);  // once only

    // A camera that keeps the write waiting 4 s (a poll and the write's read-back each run out of
    // their time-out): quitting waits 2 s, then goes without it.
    desk->uvc()->addFault({.kind = RequestFault::Kind::timeout, .request = sim::uvc::GET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::contrast, .times = 2});
    // The poll is queued ahead of the write and uses up the first time-out, the write's read-back
    // the second. That puts the end of the write at 2 + 2 = 4 s, well after the limit.
    model->pollControls();
    model->setControl("contrast", {70});
    const uint64_t asked = scheduler->nowNs();
    std::optional<uint64_t> waited;
    // It starts as true, so the false expected below can only come from the callback having run.
    bool savedWhenDone = true;
    model->waitForWritesInFlight([&] {
        waited = scheduler->nowNs() - asked;
        savedWhenDone = savedProfiles().at(deskKey()).contains("contrast");
    });
    scheduler->advance(10s);
    EXPECT_EQ(waited, 2'000'000'000u);
    EXPECT_FALSE(savedWhenDone);
    // The last callback doesn't raise this counter, so 2 shows that the earlier ones were not
    // called again.
    EXPECT_EQ(answered, 2);
}

TEST_F(ControlWritesTest, AFailedWriteShowsTheErrorAndPutsTheSliderBack) {
    // Only SET_CUR stalls, so the controls can still be read and the slider has a known value to
    // go back to.
    desk->uvc()->addFault({.kind = RequestFault::Kind::stall, .request = sim::uvc::SET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::brightness});
    selectDesk();
    const int generation = model->writeGeneration();
    model->setControl("brightness", {20});
    scheduler->runUntilIdle();

    EXPECT_EQ(model->controlStatus.get(), "Brightness: The USB pipe stalled.");
    EXPECT_EQ(control("brightness")->current, (ControlValues{0}));
    // The value on the camera never changed, but the user's slider stands at 20. The higher
    // revision is the only sign that it has to return to 0.
    EXPECT_EQ(control("brightness")->revision, 1);
    EXPECT_EQ(model->writeGeneration(), generation + 1);
    EXPECT_TRUE(model->writesInFlight().empty());
    // Nothing is saved for a failed write, or the next connect would try the same value again.
    EXPECT_FALSE(savedProfiles().contains(deskKey()));
}

TEST_F(ControlWritesTest, AFailedWriteOfAControlThatARereadDroppedTouchesNoOtherControl) {
    // Losing contrast once makes the first read partial, which is what leaves a quiet re-read
    // pending.
    desk->uvc()->addFault({.kind = RequestFault::Kind::stall, .request = sim::uvc::GET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::contrast, .times = 1});
    selectDesk();
    ASSERT_TRUE(model->rereadPending());

    // The quiet re-read is queued first and loses brightness; then the write of brightness fails.
    desk->uvc()->addFault({.kind = RequestFault::Kind::stall, .request = sim::uvc::GET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::brightness, .times = 1});
    desk->uvc()->addFault({.kind = RequestFault::Kind::stall, .request = sim::uvc::SET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::brightness});
    // After these 5 s the re-read is due. It is started by hand on the next line so that it is
    // certain to be queued ahead of the write.
    scheduler->stall(5s);
    model->startReadingControls(desk->uniqueID());  // as the refresh does once the re-read is due
    model->setControl("brightness", {20});
    scheduler->runUntilIdle();

    EXPECT_FALSE(control("brightness"));
    EXPECT_EQ(model->controlStatus.get(), "Brightness: The USB pipe stalled.");
    // The failed write has to find its control by ID. Brightness is gone from the new list, so a
    // position remembered from the old list would now point at a neighbour and raise its revision.
    for (const auto& state : model->controls.get()) EXPECT_EQ(state.revision, 0) << state.def.id;
    EXPECT_TRUE(model->writesInFlight().empty());
}

TEST_F(ControlWritesTest, ResettingOneControlWritesItsDefaultAndTakesItOutOfTheProfile) {
    selectDesk();
    model->setControl("brightness", {20});
    model->setControl("contrast", {70});
    scheduler->runUntilIdle();
    // Both writes have finished by now, so this removes brightness from a profile that really
    // holds 20 and 70.
    model->resetControl("brightness");
    model->resetControl("exposure-time");  // under auto exposure: nothing
    scheduler->runUntilIdle();

    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{0}));
    // One step for the write of 20 and one for the write of the default. The slider has to follow
    // the reset as well.
    EXPECT_EQ(control("brightness")->revision, 2);
    EXPECT_EQ(savedProfiles().at(deskKey()), (controls::ProfileStore::Profile{{"contrast", {70}}}));

    // Any value other than 20 and the default 0 will do. If 5 survives the apply, the profile no
    // longer has a say over brightness, and the default was not saved in its place either.
    anotherAppSetsBrightness(5);
    model->applyProfile();
    scheduler->runUntilIdle();
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{5}));
}

// The modes are written before the values they govern, and a value is left out while the mode the
// camera will have keeps it automatic.
TEST_F(ControlWritesTest, ApplyWritesModesFirstAndOnlyTheValuesTheirModesAllow) {
    // `written` gives the SET_CUR requests in the exact order expected. `log` is the whole change
    // log, so an empty one means that no line at all may appear.
    struct Case {
        const char* name;
        controls::ProfileStore::Profile profile;
        std::vector<uint16_t> written;
        std::vector<std::string> log;
    };
    // In the first case the mode is already 8, so it isn't written, and it keeps 200 out: nothing
    // is sent and nothing logged. In the third, mode 1 differs from 8 and goes first, which allows
    // the exposure time, and brightness makes three. In the fourth, focus is left out because
    // autofocus stays on, so the line counts 2 of the 3 saved values.
    const std::vector<Case> cases{
        {"automatic mode keeps the exposure time out", {{"ae-mode", {8}}, {"exposure-time", {200}}}, {}, {}},
        {"saved exposure time under the current automatic mode", {{"exposure-time", {200}}}, {}, {}},
        {"manual mode first, then the exposure time",
         {{"ae-mode", {1}}, {"exposure-time", {200}}, {"brightness", {10}}},
         {ct(webcam::ct::aeMode), ct(webcam::ct::exposureTimeAbsolute), pu(webcam::pu::brightness)},
         {"Applied 3 saved settings to the camera"}},
        {"white balance after its automatic mode; focus still automatic",
         {{"focus", {100}}, {"wb-temperature", {3000}}, {"wb-auto", {0}}},
         {pu(webcam::pu::whiteBalanceTemperatureAuto), pu(webcam::pu::whiteBalanceTemperature)},
         {"Applied 2 saved settings to the camera"}},
    };
    // The request list and the log are compared in full, so each case gets a newly plugged camera,
    // a profile file of its own and a new launch.
    for (const auto& c : cases) {
        desk->unplug();
        desk->plugIn(0x14100000);
        std::filesystem::remove(profilesURL());
        saveBeforeLaunch(c.profile);
        relaunch();
        selectDesk();
        EXPECT_EQ(writtenSelectors(), c.written) << c.name;
        EXPECT_EQ(logTexts(), c.log) << c.name;
        EXPECT_EQ(model->controlStatus.get(), "") << c.name;
    }
}

TEST_F(ControlWritesTest, ASavedValueTheCameraDoesNotOfferIsReportedAndTheRestApplied) {
    // 7 is not among the choices the camera offers for this control, while brightness can be
    // applied. One bad entry must not hold up the others.
    saveBeforeLaunch({{"power-line", {7}}, {"brightness", {10}}});
    selectDesk();
    EXPECT_EQ(model->controlStatus.get(),
              "Couldn't apply everything: Power-line frequency: the saved value isn't one this camera offers");
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{10}));
    EXPECT_EQ(control("brightness")->current, (ControlValues{10}));
    // Only values that were really written are counted, so the line says 1 although two were
    // saved.
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Applied 1 saved setting to the camera"});
}

TEST_F(ControlWritesTest, AnApplyWhereEverythingMatchesWritesNothingAndClearsAnEarlierMessage) {
    saveBeforeLaunch({{"brightness", {10}}});
    // The stall hits the one write of the apply on connect, which leaves a message behind for the
    // second apply to clear.
    desk->uvc()->addFault({.kind = RequestFault::Kind::stall, .request = sim::uvc::SET_CUR,
                           .unitID = webcam::processingUnitID, .selector = webcam::pu::brightness, .times = 1});
    selectDesk();
    EXPECT_EQ(model->controlStatus.get(), "Couldn't apply everything: Brightness: The USB pipe stalled.");

    // The camera now holds the saved value by another route, so the apply finds no difference. The
    // requests are cleared next, because the failed SET_CUR must not be mistaken for a new one.
    anotherAppSetsBrightness(10);
    desk->uvc()->clearRequests();
    model->applyProfile();
    scheduler->runUntilIdle();
    EXPECT_TRUE(writtenSelectors().empty());
    // Only lines of the apply itself are ruled out. The change made from outside may have a line
    // of its own.
    for (const auto& line : logTexts()) EXPECT_FALSE(line.starts_with("Applied")) << line;
    EXPECT_EQ(model->controlStatus.get(), "");
}

TEST_F(ControlWritesTest, AnApplyThatCannotOpenTheCameraSaysWhy) {
    saveBeforeLaunch({{"brightness", {10}}});
    selectDesk();
    // The refusal comes after the connect, which still needed the channel. The apply fails even
    // so, because the camera has to be opened again for it.
    desk->uvc()->refuseOpen(platform::Error{"usb", sim::SimUvcCamera::busyCode, "Another client holds the device."});
    model->applyProfile();
    scheduler->runUntilIdle();
    EXPECT_EQ(model->controlStatus.get(),
              "Couldn't apply everything: The camera's control channel is busy (Another client holds the device.)");
}

TEST_F(ControlWritesTest, AUserWriteQueuedJustBeforeAnApplyIsLeftOutOfIt) {
    saveBeforeLaunch({{"brightness", {10}}});
    selectDesk();
    model->setControl("brightness", {40});
    // At this moment the file still says 10, since 40 is saved only once the write has finished.
    // The apply therefore has to skip controls with a write in flight, or it would undo the user's
    // change straight away.
    model->applyProfile();
    scheduler->runUntilIdle();
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{40}));
    EXPECT_EQ(control("brightness")->current, (ControlValues{40}));
    EXPECT_EQ(savedProfiles().at(deskKey()).at("brightness"), (Values{40}));
}

TEST_F(ControlWritesTest, ResetAllWritesValuesAndModesInAnOrderTheCameraAccepts) {
    // Manual now, automatic by default: exposure time and gain first, then the mode.
    ASSERT_TRUE(desk->changeControl(webcam::cameraTerminalID, webcam::ct::aeMode, {1}));
    // The mode was switched to manual first, because under automatic exposure the camera sets this
    // value and the gain itself.
    ASSERT_TRUE(desk->changeControl(webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute, {100}));
    ASSERT_TRUE(desk->changeControl(webcam::processingUnitID, webcam::pu::gain, {60}));
    selectDesk();
    model->resetAllToDefaults();
    scheduler->runUntilIdle();
    const auto order = writtenSelectors();
    // `at` gives the position of a control's first write, or the length of the list if it was
    // never written.
    const auto at = [&](uint16_t control) { return std::find(order.begin(), order.end(), control) - order.begin(); };
    EXPECT_LT(at(ct(webcam::ct::exposureTimeAbsolute)), at(ct(webcam::ct::aeMode)));
    EXPECT_LT(at(pu(webcam::pu::gain)), at(ct(webcam::ct::aeMode)));
    // The two checks above would also pass if the mode were missing, since its position would then
    // be the length of the list. With this one, all three writes are proven to be there.
    EXPECT_LT(at(ct(webcam::ct::aeMode)), static_cast<std::ptrdiff_t>(order.size()));
    EXPECT_EQ(std::count(order.begin(), order.end(), ct(webcam::ct::focusAbsolute)), 0);  // automatic before and after
    EXPECT_EQ(onCamera(webcam::cameraTerminalID, webcam::ct::aeMode), (std::vector<int64_t>{8}));
    // Once the mode is 8 the exposure time belongs to the camera, so its default of 250 can only
    // arrive if it is written before the mode.
    EXPECT_EQ(onCamera(webcam::cameraTerminalID, webcam::ct::exposureTimeAbsolute), (std::vector<int64_t>{250}));
    EXPECT_EQ(onCamera(webcam::processingUnitID, webcam::pu::gain), (std::vector<int64_t>{0}));
    EXPECT_EQ(model->controlStatus.get(), "");
    EXPECT_EQ(control("ae-mode")->current, (ControlValues{8}));

    // Automatic now, manual by default: the mode first, then exposure time and gain.
    auto table = webcam::controls();
    for (auto& entry : table) {
        // This changes the default mode to manual but not the mode the camera starts in, which
        // turns the order needed by the reset around.
        if (entry.selector == webcam::ct::aeMode && entry.unitID == webcam::cameraTerminalID) entry.defaultValue = {1};
    }
    auto manualByDefault = sim::SimUsbWebcam::create(captureSystem, usb, {"Studio Webcam", vendor, product, "SW1", {}, table},
                                                     0x14300000);
    model->setSelectedID(manualByDefault->uniqueID());
    scheduler->runUntilIdle();
    // This leaves only the requests of the reset in the list, without those from connecting.
    manualByDefault->uvc()->clearRequests();
    model->resetAllToDefaults();
    scheduler->runUntilIdle();
    const auto modeFirst = written(*manualByDefault->uvc());
    const auto position = [&](uint16_t control) {
        return std::find(modeFirst.begin(), modeFirst.end(), control) - modeFirst.begin();
    };
    // A missing mode would fail these two checks by itself, as no position is greater than the
    // length of the list. The values could be missing unnoticed, so the last two checks cover
    // them.
    EXPECT_LT(position(ct(webcam::ct::aeMode)), position(ct(webcam::ct::exposureTimeAbsolute)));
    EXPECT_LT(position(ct(webcam::ct::aeMode)), position(pu(webcam::pu::gain)));
    EXPECT_LT(position(ct(webcam::ct::exposureTimeAbsolute)), static_cast<std::ptrdiff_t>(modeFirst.size()));
    EXPECT_LT(position(pu(webcam::pu::gain)), static_cast<std::ptrdiff_t>(modeFirst.size()));
    EXPECT_EQ(model->controlStatus.get(), "");
}

TEST_F(ControlWritesTest, ResetAllAndForgetRemoveTheProfileUnderTheSerialKeyAndThePlainID) {
    // Both commands must leave the same state behind in the app and in the file. They differ only
    // in whether the camera is written.
    for (bool writes : {true, false}) {
        std::filesystem::remove(profilesURL());
        relaunch();
        selectDesk();
        model->setControl("brightness", {20});
        scheduler->runUntilIdle();
        // The picture settings differ from their defaults in zoom and pan, so that the comparison
        // below shows they were put back, in the model and in the engine.
        model->setPicture({.zoom = 150, .panX = 10, .panY = 0});
        model->savePicture();
        // A profile filed under the plain ID by an earlier run, before the serial was known.
        profileStore().setValues(Values{5}, "gain", desk->uniqueID());
        desk->uvc()->clearRequests();

        resetOrForget(writes);
        scheduler->runUntilIdle();
        // The file is completely empty only if the entry under the serial key and the one under
        // the plain ID are both gone. One left behind could be applied at the next connect.
        EXPECT_TRUE(savedProfiles().empty()) << writes;
        EXPECT_FALSE(model->hasProfile) << writes;
        EXPECT_EQ(model->picture.get(), framepath::PictureSettings{}) << writes;
        EXPECT_EQ(engine->picture_, framepath::PictureSettings{}) << writes;
        // The reset writes the default 0, while forgetting leaves the user's 20 on the camera.
        EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{writes ? 0 : 20})) << writes;
        if (!writes) {
            EXPECT_TRUE(writtenSelectors().empty());
        }
        anotherAppSetsBrightness(20);
    }
}

// A write queued before the user forgot the settings finishes after the forget: its value is not
// saved again, so the next connect does not bring it back.
TEST_F(ControlWritesTest, AWriteQueuedBeforeResetOrForgetDoesNotSaveItsValueAgain) {
    for (bool writes : {true, false}) {
        std::filesystem::remove(profilesURL());
        relaunch();
        selectDesk();
        // Contrast is written and saved first, so there is a profile to forget. Brightness is then
        // queued but not yet run when the settings are dropped.
        model->setControl("contrast", {70});
        scheduler->runUntilIdle();
        model->setControl("brightness", {20});
        resetOrForget(writes);
        scheduler->runUntilIdle();
        // The brightness write still finishes after this point, but it was queued before the
        // forget, so its result may not create the profile anew.
        EXPECT_TRUE(savedProfiles().empty()) << writes;
        EXPECT_FALSE(model->hasProfile) << writes;

        // A write after the forget is saved as usual.
        model->setControl("hue", {30});
        scheduler->runUntilIdle();
        // The whole profile is compared: hue alone shows that saving works again and that neither
        // contrast nor brightness has come back.
        EXPECT_EQ(savedProfiles().at(deskKey()), (controls::ProfileStore::Profile{{"hue", {30}}})) << writes;
    }
}

TEST_F(ControlWritesTest, TheProfileIsAppliedAgainOneAndFourSecondsAfterTheCaptureStarts) {
    saveBeforeLaunch({{"brightness", {10}}});
    selectDesk();
    ASSERT_EQ(brightnessOnCamera(), (std::vector<int64_t>{10}));
    anotherAppSetsBrightness(30);  // as a camera does when it powers up its sensor

    // The preview starts the capture, and the 1 s and 4 s are counted from here.
    setPreviewVisible(true);
    ASSERT_TRUE(engine->running);
    // One millisecond short of the first re-apply the foreign value must still be there. The next
    // step reaches exactly 1 s.
    scheduler->advance(999ms);
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{30}));
    scheduler->advance(1ms);
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{10}));
    anotherAppSetsBrightness(30);
    // 1 s and 3 s make 4 s since the start, the moment of the second re-apply.
    scheduler->advance(3s);
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{10}));
    // One line from the connect, one at 1 s and one at 4 s. Each had something to write because
    // brightness was moved away beforehand.
    EXPECT_EQ(appliedLines("Applied 1 saved setting to the camera"), 3u);
    anotherAppSetsBrightness(30);
    // After the second re-apply the camera is left alone, so a later change by another app stays.
    scheduler->advance(20s);
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{30}));
}

TEST_F(ControlWritesTest, TheReapplyStopsWithTheCaptureAndRunsAgainAfterWake) {
    saveBeforeLaunch({{"brightness", {10}}});
    selectDesk();
    anotherAppSetsBrightness(30);
    model->setPreviewVisible(true);
    // The capture stops at 0.5 s, before the first re-apply is due. The 10 s that follow show that
    // neither of the two still runs.
    scheduler->advance(500ms);
    model->setPreviewVisible(false);
    scheduler->advance(10s);
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{30}));

    model->setPreviewVisible(true);
    // Five seconds let both re-applies of this start go by, so the 10 seen after waking can only
    // come from the wake.
    scheduler->advance(5s);
    anotherAppSetsBrightness(30);
    workspace->wake();
    scheduler->advance(1s);
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{10}));

    model->setApplyOnConnect(false);
    anotherAppSetsBrightness(30);
    workspace->wake();
    // With applying on connect switched off, waking has no effect either. 10 s covers both the 1 s
    // and the 4 s mark.
    scheduler->advance(10s);
    EXPECT_EQ(brightnessOnCamera(), (std::vector<int64_t>{30}));
}

}  // namespace
}  // namespace lumivane::model::testing
