// When the camera runs, where its frames go, the status line, the waiting texts with the one-time
// restart, and the change-log lines of sink failures.

#include "tests/app/model/model_fixture.h"

namespace lumivane::model::testing {
namespace {

using State = InstallerPort::State;

class CaptureDecisionTest : public ModelFixture {
protected:
    // Initialised after the ModelFixture base is built and before a test body runs, so the webcam
    // is plugged in before the model starts.
    std::shared_ptr<sim::SimUsbWebcam> desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);

    // The selection must be in the defaults before the start. What a test sets on the sink or
    // engine before this call already applies to the first capture decision.
    void startWithDesk() {
        defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
        startModel();
    }
    // The scheduler's wall clock, which moves with advance; accepted_ is stamped with it.
    platform::Date now() const { return scheduler->wallClock()->now(); }
};

// Goes from off to preview only, streaming, preview only and off again. The preview starts and
// stops the camera here, while the reader only switches where the frames of the running camera go.
TEST_F(CaptureDecisionTest, TheCameraFollowsReadersAndThePreviewThroughItsFourStates) {
    startWithDesk();
    // Off: nobody reads, no preview.
    EXPECT_FALSE(engine->running);
    EXPECT_FALSE(model->isCapturing);
    // Preview-only is also the setting while the camera is off, so frames don't go to the virtual
    // camera until a reader is noticed.
    EXPECT_TRUE(engine->previewOnly());
    EXPECT_EQ(model->cameraStatus.get(),
              "Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");

    // Preview only.
    setPreviewVisible(true);
    EXPECT_EQ(engine->running, desk->uniqueID());
    EXPECT_TRUE(model->isCapturing);
    EXPECT_TRUE(engine->previewOnly());
    EXPECT_EQ(model->cameraStatus.get(), "Desk Webcam is on for the preview. No app is using “Lumivane”.");

    // Streaming: a reader drains the sink queue; the next tick switches preview-only off.
    sink->count = 0;
    scheduler->advance(500ms);
    EXPECT_FALSE(engine->previewOnly());
    EXPECT_EQ(model->cameraStatus.get(), "Streaming Desk Webcam to “Lumivane”.");
    EXPECT_EQ(engine->runs.size(), 1u);  // no restart of the camera

    // The reader stops: the queue stays full; 1.5 s after the last accepted frame the camera is
    // back to the preview only.
    sink->count = 3;
    // Stamps the last accepted frame with the present. After 1000 ms it still counts as a reader,
    // at 1500 ms it no longer does, which bridges short pauses between two reads.
    sink->accepted_ = now();
    scheduler->advance(1000ms);
    EXPECT_EQ(model->cameraStatus.get(), "Streaming Desk Webcam to “Lumivane”.");
    scheduler->advance(500ms);
    EXPECT_TRUE(engine->previewOnly());
    EXPECT_EQ(model->cameraStatus.get(), "Desk Webcam is on for the preview. No app is using “Lumivane”.");

    // The preview hides: off again.
    setPreviewVisible(false);
    EXPECT_FALSE(engine->running);
    EXPECT_FALSE(model->isCapturing);
    EXPECT_EQ(model->cameraStatus.get(),
              "Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");
}

// The age must be at least 0 and below 1.5 s: 1400 ms counts, 1500 ms doesn't. An age of -1000 ms
// is a stamp in the future, as after the clock is set back; counting it would keep the camera in
// use until the clock caught up.
TEST_F(CaptureDecisionTest, AFrameAcceptedLessThanOneAndAHalfSecondsAgoKeepsTheCameraInUse) {
    startWithDesk();
    // The camera has to run first, since an accepted frame counts only while it does, as the next
    // test shows.
    setPreviewVisible(true);  // running this camera
    struct Case {
        std::chrono::milliseconds age;
        bool inUse;
    };
    for (const Case& c : {Case{1400ms, true}, Case{1500ms, false}, Case{-1000ms, false}, Case{0ms, true}}) {
        sink->accepted_ = now() - c.age;
        // Called directly instead of through a tick, so that no time passes and the ages stay
        // exact.
        model->updateCapture();
        EXPECT_EQ(engine->previewOnly(), !c.inUse) << c.age.count() << " ms";
    }
}

// A recent stamp with the camera off is left from earlier use. Taking it for a reader would switch
// the camera on although no app is reading.
TEST_F(CaptureDecisionTest, AnAcceptedFrameCountsOnlyWhileThisCameraRuns) {
    startWithDesk();
    sink->accepted_ = now();
    model->updateCapture();
    EXPECT_FALSE(engine->running);
    EXPECT_TRUE(engine->previewOnly());
}

TEST_F(CaptureDecisionTest, DeniedAccessStopsTheCameraAndUndecidedAccessWaitsWithIdleFrames) {
    sink->count = 0;
    startWithDesk();
    // Needed for the checks below: the camera must be running before access is taken away, or they
    // would hold without anything being stopped.
    ASSERT_TRUE(model->isCapturing);

    authorization->setStatus(platform::CameraAuthorization::Status::denied);
    // The changed permission is noticed by the next tick, 500 ms later; no notification is needed.
    scheduler->advance(500ms);
    EXPECT_FALSE(engine->running);
    EXPECT_FALSE(model->isCapturing);
    EXPECT_TRUE(model->cameraAccessDenied);
    EXPECT_EQ(model->cameraStatus.get(), "Camera access is off. Allow it in System Settings → Privacy & Security → Camera.");
    EXPECT_EQ(model->previewMessage(), "Camera access is off.");

    authorization->setStatus(platform::CameraAuthorization::Status::notDetermined);
    const int idles = sink->idles;
    scheduler->advance(500ms);
    EXPECT_FALSE(model->cameraAccessDenied);
    // One idle frame for the one tick, so that a reading app gets something while the user hasn't
    // decided yet.
    EXPECT_EQ(sink->idles, idles + 1);
    EXPECT_EQ(model->cameraStatus.get(), "Waiting for camera access…");
    EXPECT_FALSE(engine->running);
}

TEST_F(CaptureDecisionTest, ACameraThatFailsToStartIsTriedAgainEveryTick) {
    engine->failing = "Can't read from Desk Webcam.";
    sink->count = 0;
    startWithDesk();
    EXPECT_EQ(model->cameraStatus.get(), "Can't read from Desk Webcam.");
    // The count is taken after the start, so the check is for one more try per tick whatever
    // number the start itself made.
    const size_t tries = engine->runs.size();
    scheduler->advance(500ms);
    EXPECT_EQ(engine->runs.size(), tries + 1);

    engine->failing.reset();
    scheduler->advance(500ms);
    EXPECT_TRUE(model->isCapturing);
    EXPECT_EQ(model->cameraStatus.get(), "Streaming Desk Webcam to “Lumivane”.");
}

// The error ends capturing at once. The reader still wants the camera on each tick, but the ticks
// up to 4.5 s only report the wait; the one at 5 s starts it.
TEST_F(CaptureDecisionTest, ARuntimeErrorHoldsTheCameraOffForFiveSeconds) {
    sink->count = 0;
    startWithDesk();
    ASSERT_TRUE(model->isCapturing);
    engine->onRuntimeError(desk->uniqueID());
    EXPECT_FALSE(model->isCapturing);

    scheduler->advance(500ms);
    EXPECT_EQ(model->cameraStatus.get(), "Desk Webcam stopped unexpectedly. Trying again shortly…");
    scheduler->advance(4000ms);  // 4.5 s after the error
    EXPECT_EQ(model->cameraStatus.get(), "Desk Webcam stopped unexpectedly. Trying again shortly…");
    scheduler->advance(500ms);  // 5 s
    EXPECT_TRUE(model->isCapturing);
    EXPECT_EQ(model->cameraStatus.get(), "Streaming Desk Webcam to “Lumivane”.");
}

// Errors arrive with the ID of their camera. Without comparing it with the running one, a late
// error of the desk webcam would hold off the side webcam, which works.
TEST_F(CaptureDecisionTest, ALateRuntimeErrorOfThePreviousCameraHoldsNothingOff) {
    auto side = plugWebcam("Side Webcam", "LV2024A0342", 0x14200000);
    sink->count = 0;
    startWithDesk();
    ASSERT_EQ(engine->running, desk->uniqueID());
    select(side->uniqueID());
    ASSERT_EQ(engine->running, side->uniqueID());
    // Compared again after the late error: an unchanged count shows that the running camera wasn't
    // restarted.
    const size_t runs = engine->runs.size();
    log->clear();

    // The desk webcam's error reaches the main queue after the switch.
    engine->onRuntimeError(desk->uniqueID());
    EXPECT_TRUE(model->isCapturing);
    scheduler->advance(500ms);
    EXPECT_EQ(model->cameraStatus.get(), "Streaming Side Webcam to “Lumivane”.");
    EXPECT_EQ(engine->runs.size(), runs);
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines().front().text,
              "Lumivane: a runtime error of " + desk->uniqueID() + " came after it stopped running; ignored");

    // An error of the running camera still holds it off.
    engine->onRuntimeError(side->uniqueID());
    EXPECT_FALSE(model->isCapturing);
    scheduler->advance(500ms);
    EXPECT_EQ(model->cameraStatus.get(), "Side Webcam stopped unexpectedly. Trying again shortly…");
}

// The line has two parts: what the camera is doing for the preview, then why the virtual camera
// can't be reached. With no preview only the second part is shown.
TEST_F(CaptureDecisionTest, StatusLineWhenTheSinkIsNotConnected) {
    sink->connectable = false;
    startWithDesk();
    EXPECT_EQ(model->cameraStatus.get(), "Waiting for the virtual camera to be installed.");
    setPreviewVisible(true);
    EXPECT_EQ(model->cameraStatus.get(), "Desk Webcam is on for the preview. Waiting for the virtual camera to be installed.");

    // Another failure than a missing device means the virtual camera was found, so the text
    // changes from waiting to the reason. The expected text takes that reason from description()
    // instead of repeating its words.
    sink->failure_ = framepath::SinkOpenFailure::startFailed(-1);
    refresh();
    EXPECT_EQ(model->cameraStatus.get(),
              "Desk Webcam is on for the preview. The virtual camera was found, but Lumivane couldn't connect to it: " +
                  framepath::SinkOpenFailure::startFailed(-1).description() + ".");
}

TEST_F(CaptureDecisionTest, InstallerStatesGiveTheirWaitingTexts) {
    sink->connectable = false;
    startModel();
    struct Case {
        State state;
        std::string text;
    };
    // Only the states that need the user, approval and failure, have texts of their own. Installed
    // comes last and still reads as waiting, because no time passes between the steps.
    for (const Case& c : {Case{State::idle, "Waiting for the virtual camera to be installed."},
                          Case{State::working, "Waiting for the virtual camera to be installed."},
                          Case{State::removed, "Waiting for the virtual camera to be installed."},
                          Case{State::needsApproval, "The virtual camera is waiting for your approval. Open the window to give it."},
                          Case{State::failed, "The virtual camera couldn't be installed. Open the window to see why."},
                          Case{State::installed, "Waiting for the virtual camera to be installed."}}) {
        installer->set(c.state);
        refresh();
        EXPECT_EQ(model->cameraStatus.get(), c.text);
    }
}

TEST_F(CaptureDecisionTest, AnInstalledCameraThatIsNotListedRestartsTheAppOnceAndThenAdvisesRestartingTheMac) {
    installer->set(State::installed);
    sink->connectable = false;
    // Both conditions for the wait hold from the start: the installer reports installed and the
    // sink can't connect. The checks come with refreshes 5 s apart, so the limit of 8 s first
    // takes effect at 10 s, and the limit of 15 s, which must be exceeded, at 20 s.
    startModel();  // the wait starts now
    EXPECT_EQ(model->cameraStatus.get(), "Waiting for the virtual camera to be installed.");
    scheduler->advance(5s);
    EXPECT_EQ(restarts, 0);
    scheduler->advance(5s);  // the first refresh past 8 s
    EXPECT_EQ(restarts, 1);
    // The request is remembered, which keeps the refreshes at 15 s and 20 s from asking for
    // another restart.
    EXPECT_TRUE(model->restartRequested());
    scheduler->advance(5s);  // 15 s: not more than 15
    EXPECT_EQ(model->cameraStatus.get(), "Waiting for the virtual camera to be installed.");
    scheduler->advance(5s);
    EXPECT_EQ(model->cameraStatus.get(),
              "The virtual camera is installed, but macOS hasn't loaded it yet. Restarting your Mac usually fixes this.");
    EXPECT_EQ(restarts, 1);
}

// Both waits are measured by time passed, not by the calendar. If they used the wall clock, going
// back an hour would lengthen each of them by that hour.
TEST_F(CaptureDecisionTest, SettingTheClockBackLengthensNoWait) {
    installer->set(State::installed);
    sink->connectable = false;
    startWithDesk();  // the wait for the virtual camera starts now
    setPreviewVisible(true);
    ASSERT_TRUE(model->isCapturing);
    scheduler->advance(3s);
    engine->onRuntimeError(desk->uniqueID());  // held off for 5 s
    scheduler->moveWallClock(-1h);

    // 3 s + 5 s makes exactly 8 s of waiting, which is not yet past the limit, so no restart. The
    // error came at 3 s, so its hold of 5 s ends at this same moment and the camera runs again.
    scheduler->advance(5s);  // 8 s of waiting
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(model->isCapturing);  // the hold after the error is over
    scheduler->advance(5s);  // the first refresh past 8 s
    EXPECT_EQ(restarts, 1);
    scheduler->advance(10s);  // past 15 s
    EXPECT_EQ(model->cameraStatus.get(),
              "Desk Webcam is on for the preview. The virtual camera is installed, but macOS hasn't loaded it yet. "
              "Restarting your Mac usually fixes this.");
    // The change log keeps the calendar's time.
    model->appendLog("a line");
    // 3 + 5 + 5 + 10 = 23 s have passed since 09:00:00, and the clock was set back by one hour.
    EXPECT_EQ(model->changeLog.get().front(), "08:00:23  a line");
}

TEST_F(CaptureDecisionTest, AnInstanceStartedByTheRestartNeverRestarts) {
    // Set before the start. Without this rule a virtual camera that stays missing would make each
    // new instance wait and restart again without end.
    startedByRestart = true;
    installer->set(State::installed);
    sink->connectable = false;
    startModel();
    scheduler->advance(30s);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(model->restartRequested());
}

// Time the user takes to approve must not count as waiting for macOS. The refresh at 5 s clears
// the start of the wait, so 30 s more can't reach the limit.
TEST_F(CaptureDecisionTest, WaitingForApprovalClearsTheWaitAndNeverRestarts) {
    installer->set(State::installed);
    sink->connectable = false;
    startModel();
    installer->set(State::needsApproval);
    scheduler->advance(5s);
    EXPECT_FALSE(model->virtualCameraWait().since);
    scheduler->advance(30s);
    EXPECT_EQ(restarts, 0);
}

TEST_F(CaptureDecisionTest, AWaitThatTurnedIntoAnotherSinkFailureDoesNotRestart) {
    installer->set(State::installed);
    sink->connectable = false;
    makeModel();
    startModel();  // deviceNotFound: the wait starts
    // Makes sure a wait was running; otherwise the empty wait at the end would prove nothing.
    ASSERT_TRUE(model->virtualCameraWait().since);
    scheduler->advance(3s);
    // The failure changes at 3 s, before the 8 s limit. The next refresh finds a device that is
    // listed but can't be opened, which a restart to find it wouldn't help, and ends the wait.
    sink->failure_ = framepath::SinkOpenFailure::startFailed(-2);  // the camera is listed now
    scheduler->advance(10s);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(model->virtualCameraWait().since);
}

// A device that isn't found is not logged. Another failure is logged once, however many refreshes
// repeat it.
TEST_F(CaptureDecisionTest, SinkFailuresAreLoggedOnceUntilTheSinkConnects) {
    sink->connectable = false;
    sink->failure_ = framepath::SinkOpenFailure::deviceNotFound();
    startModel();
    refresh();
    EXPECT_TRUE(model->changeLog.get().empty());  // the normal state before installation

    const auto failed = framepath::SinkOpenFailure::startFailed(-3);
    sink->failure_ = failed;
    refresh();
    refresh();
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Couldn't connect to the virtual camera: " + failed.description()});

    // A successful connection forgets the logged failure, so the same failure afterwards counts as
    // news and makes the second line.
    sink->connectable = true;
    refresh();
    sink->connectable = false;
    refresh();
    EXPECT_EQ(logTexts().size(), 2u);
}

TEST_F(CaptureDecisionTest, TheRestartStartsANewInstanceAndEndsThisOneOnlyWhenItStarted) {
    // Returns a function that starts the new instance when called, so the same one can be tried
    // twice below.
    auto restart = ProxyModel::restartToFindVirtualCamera(workspace, mainQueue);
    // If the new instance can't start, this one has to stay; ending it anyway would leave the user
    // with no app running.
    workspace->failNewInstances(platform::Error{"launch", 5, "The app couldn't be opened."});
    restart();
    scheduler->runUntilIdle();
    EXPECT_EQ(workspace->terminations(), 0u);

    workspace->failNewInstances(std::nullopt);
    restart();
    scheduler->runUntilIdle();
    EXPECT_EQ(workspace->terminations(), 1u);
    // Two, because the failed launch is recorded as well as the successful one.
    ASSERT_EQ(workspace->newInstances().size(), 2u);
    // The new instance recognises itself by this argument and then doesn't restart again.
    EXPECT_EQ(workspace->newInstances().back(), std::vector<std::string>{"--restarted-to-find-the-virtual-camera"});

    // A login launch restarts as a login launch, so that the new instance shows no window either.
    ProxyModel::restartToFindVirtualCamera(workspace, mainQueue, true)();
    scheduler->runUntilIdle();
    EXPECT_EQ(workspace->newInstances().back(),
              (std::vector<std::string>{"--restarted-to-find-the-virtual-camera", "--launched-at-login"}));

    // The whole argument has to match; the shorter "--restarted" is not taken for it.
    EXPECT_TRUE(ProxyModel::startedByRestart({"lumivane", "--restarted-to-find-the-virtual-camera"}));
    EXPECT_FALSE(ProxyModel::startedByRestart({"lumivane", "--restarted"}));
}

}  // namespace
}  // namespace lumivane::model::testing
