// The model's heartbeat, full refresh, device and wake notifications, and its frame path.

#include "tests/app/model/model_fixture.h"

#include "platform/media/format_description.h"
#include "platform/sim/sim_display_surface.h"

namespace lumivane::model::testing {
namespace {

using ProxyModelTest = ModelFixture;

// `FakeSink::connect` counts every call, even when already linked, and each full refresh makes
// one. `connects` therefore serves here and in the tests below as the number of refreshes.
TEST_F(ProxyModelTest, WithTheWindowClosedEveryTenthTickRefreshesAndTheOthersOnlyDecideCapture) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    ASSERT_EQ(sink->connects, 1);  // the refresh of `start`

    // Ticks come every 500 ms, so this covers the first 4.5 s. Stepping one tick at a time lets a
    // failure name the tick that refreshed too early.
    for (int tick = 1; tick <= 9; ++tick) {
        scheduler->advance(500ms);
        EXPECT_EQ(sink->connects, 1) << "tick " << tick;
    }
    // Between refreshes the capture decision still runs: a reader starts, the camera follows.
    sink->count = 1;
    // Tick 10, at 5 s: the refresh connects again, and the queue at 1 of 3 shows a reader, so the
    // engine starts the selected camera.
    scheduler->advance(500ms);
    EXPECT_EQ(model->tickCount(), 10);
    EXPECT_EQ(sink->connects, 2);
    EXPECT_EQ(engine->running, desk->uniqueID());
    EXPECT_TRUE(model->settings.get().empty());  // camera info is read only with the window open
}

// Opening the window does not restart the tick count. Ticks 1 to 3 pass under the closed rule,
// then tick 4 refreshes because it is even, although it is no multiple of ten.
TEST_F(ProxyModelTest, WithTheWindowOpenEveryEvenTickRefreshesAndOpeningTakesEffectAtOnce) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    scheduler->advance(1500ms);  // ticks 1 to 3, window closed
    EXPECT_EQ(sink->connects, 1);

    model->setWindowIsOpen(true);
    scheduler->advance(500ms);  // tick 4: even
    EXPECT_EQ(sink->connects, 2);
    EXPECT_EQ(model->settings.get().size(), 13u);
    scheduler->advance(500ms);  // tick 5
    EXPECT_EQ(sink->connects, 2);
    scheduler->advance(500ms);  // tick 6
    EXPECT_EQ(sink->connects, 3);
}

// A second timer would bring the count to 20 after 5 s instead of 10. The two connects are the
// refresh of the first `start` and that of tick 10.
TEST_F(ProxyModelTest, StartTwiceMakesOneTimerAndOneSetOfObservers) {
    startModel();
    model->start();
    scheduler->runUntilIdle();
    EXPECT_EQ(installer->activations, 1);
    EXPECT_EQ(workspace->wakeObserverCount(), 1u);
    scheduler->advance(5s);
    EXPECT_EQ(model->tickCount(), 10);
    EXPECT_EQ(sink->connects, 2);
}

// Stopping is final: neither a notification, an explicit `refresh` nor another `start` revives the
// model. The counters are read right after `stop` and compared after 20 s more, time enough for 40
// ticks.
TEST_F(ProxyModelTest, StopEndsTheHeartbeatTheCameraAndEveryWriteForGood) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    sink->count = 1;  // a reader: the camera runs
    startModel();
    ASSERT_EQ(engine->running, desk->uniqueID());
    const auto storedPreview = defaults->object(ProxyModel::showPreviewKey);

    model->stop();
    EXPECT_TRUE(model->isStopped());
    EXPECT_EQ(engine->running, std::nullopt);
    EXPECT_EQ(sink->disconnects, 1);
    EXPECT_EQ(workspace->wakeObserverCount(), 0u);

    const int ticks = model->tickCount();
    const int connects = sink->connects;
    scheduler->advance(10s);
    workspace->wake();
    desk->unplug();
    scheduler->runUntilIdle();
    model->refresh();
    model->start();
    scheduler->advance(10s);
    EXPECT_EQ(model->tickCount(), ticks);
    EXPECT_EQ(sink->connects, connects);
    EXPECT_EQ(installer->activations, 1);

    // What the window could still ask writes nothing.
    model->setShowPreview(!model->showPreview);
    // The preview choice above is toggled rather than set to a fixed value, so a write would show
    // against the stored one. Saving the picture would create the profiles file, which does not
    // exist yet in the fresh temporary directory.
    model->setPicture({150, 20, -20, 200});
    model->savePicture();
    EXPECT_EQ(defaults->object(ProxyModel::showPreviewKey), storedPreview);
    EXPECT_FALSE(std::filesystem::exists(profilesURL()));
}

TEST_F(ProxyModelTest, StartActivatesTheExtensionAndAsksForCameraAccessWhenNeverAsked) {
    authorization->setStatus(platform::CameraAuthorization::Status::notDetermined);
    startModel();
    EXPECT_EQ(installer->activations, 1);
    EXPECT_EQ(authorization->requestCount(), 1u);
}

// Only an undecided status leads to a request; after a refusal the model starts without asking
// again.
TEST_F(ProxyModelTest, StartDoesNotAskForCameraAccessOnceDecided) {
    authorization->setStatus(platform::CameraAuthorization::Status::denied);
    startModel();
    EXPECT_EQ(authorization->requestCount(), 0u);
}

// Virtual time never advances in this test, so no tick can account for the changes; they come from
// the disconnect notification alone. The visible preview is what makes the camera run, as the full
// queue says that no app reads.
TEST_F(ProxyModelTest, UnpluggingTheSelectedCameraRefreshesAtOnceAndSaysSo) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    model->setWindowIsOpen(true);
    setPreviewVisible(true);
    ASSERT_TRUE(model->isCapturing);
    ASSERT_EQ(model->settings.get().size(), 13u);
    const int connects = sink->connects;

    desk->unplug();
    scheduler->runUntilIdle();  // the disconnect notification, no tick
    EXPECT_EQ(sink->connects, connects + 1);
    // The fake engine records "stop" both for `stop()` and for running no camera, so either way of
    // ending capture passes.
    EXPECT_EQ(engine->runs.back(), "stop");
    EXPECT_FALSE(model->isCapturing);
    EXPECT_FALSE(model->currentCamera());
    EXPECT_TRUE(model->settings.get().empty());
    EXPECT_TRUE(model->controls.get().empty());
    EXPECT_EQ(model->controlStatus.get(), "Waiting for the camera…");
    EXPECT_EQ(model->cameraStatus.get(), "The selected camera isn't connected. Waiting for it…");
    EXPECT_EQ(model->previewMessage(), "Waiting for the camera…");
}

// An empty ID means that no camera is selected. The text speaks of a dark frame because the fake
// sink links by default.
TEST_F(ProxyModelTest, DeselectingWithTheSinkConnectedShowsTheDarkFrameText) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    select("");
    EXPECT_EQ(model->cameraStatus.get(), "No camera selected. Apps see a dark frame.");
    EXPECT_EQ(model->controlStatus.get(), "Choose a camera to see its controls.");
    EXPECT_EQ(model->previewMessage(), "Choose a camera to see its picture.");
}

// The recorders are attached before the start so that they catch the first values. The next 10 s
// bring 20 ticks and two refreshes that find nothing new, and neither field may notify again.
TEST_F(ProxyModelTest, PublishedFieldsNotifyOnlyWhenTheirValueChanges) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    makeModel();
    auto statuses = record(model->cameraStatus);
    auto cameraLists = record(model->cameras);
    startModel();
    scheduler->advance(10s);
    EXPECT_EQ(*statuses, std::vector<std::string>{"No camera selected. Apps see a dark frame."});
    EXPECT_EQ(cameraLists->size(), 1u);

    plugWebcam("Side Webcam", std::nullopt, 0x14200000);
    scheduler->runUntilIdle();
    EXPECT_EQ(cameraLists->size(), 2u);
    EXPECT_EQ(cameraLists->back().size(), 2u);
}

// The observer reads the state inside the callback. If the model passed the change on before the
// installer had assigned it, `idle` would be recorded here instead.
TEST_F(ProxyModelTest, InstallerChangesReachTheModelsObserversAfterTheyApplied) {
    makeModel();
    std::vector<InstallerPort::State> seen;
    model->installerChanged().observe([&] { seen.push_back(model->installer().state()); });
    installer->set(InstallerPort::State::needsApproval);
    scheduler->runUntilIdle();
    EXPECT_EQ(seen, std::vector{InstallerPort::State::needsApproval});
}

// The test keeps its own pointer to each task, so it can still see the cancellation after the
// model has replaced or dropped it. The first half relies on applying on connect being on by
// default.
TEST_F(ProxyModelTest, WakeReopensTheSinkAndRestartsTheReapplyOnlyWhenApplyingOnConnect) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    sink->count = 1;  // a reader: the camera streams
    startModel();
    ASSERT_TRUE(model->isCapturing);
    auto first = model->reapplyTask();
    ASSERT_TRUE(first);
    const int connects = sink->connects;

    workspace->wake();
    scheduler->runUntilIdle();
    EXPECT_EQ(sink->disconnects, 1);
    EXPECT_EQ(sink->connects, connects + 1);
    EXPECT_TRUE(first->isCancelled());
    ASSERT_TRUE(model->reapplyTask());
    EXPECT_FALSE(model->reapplyTask()->isCancelled());

    auto second = model->reapplyTask();
    model->setApplyOnConnect(false);
    workspace->wake();
    scheduler->runUntilIdle();
    // The check comes after both the setting change and the wake, so it does not tell which of
    // them cancelled the task.
    EXPECT_TRUE(second->isCancelled());
    EXPECT_FALSE(model->reapplyTask());
}

TEST_F(ProxyModelTest, FramesGoToThePreviewAndToTheSinkUnlessPreviewOnly) {
    makeModel();
    auto surface = std::make_shared<sim::SimDisplaySurface>();
    model->previewRelay().attach(surface);
    auto picture = platform::PixelBuffer::create({.width = 1920, .height = 1080, .pixelFormat = platform::pixel_format::bgra});
    auto frame = platform::SampleBuffer::createReadyWithImageBuffer(
        picture, platform::FormatDescription::createForImageBuffer(*picture),
        {platform::MediaTime::make(1, 30), scheduler->hostClock()->now(), platform::MediaTime::invalidTime()});

    // The frame callback is in place once the model is created, without `start`. The preview-only
    // flag is consulted for every frame, so switching it between two frames sends the first to
    // both places and the second to the preview alone.
    engine->setPreviewOnly(false);
    engine->onFrame(frame);
    engine->setPreviewOnly(true);
    engine->onFrame(frame);
    EXPECT_EQ(surface->enqueued().size(), 2u);
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->sent.front(), frame);  // the same object, never copied
}

TEST_F(ProxyModelTest, AModelThatIsGoneIgnoresItsTimerAndNotifications) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    startModel();
    // Copies of the callbacks stand for reports already under way when the model goes. They must
    // neither keep it alive nor touch it afterwards; a surviving model would answer the unplugging
    // with another connect.
    auto onFormatReport = engine->onFormatReport;
    auto onRuntimeError = engine->onRuntimeError;
    model.reset();
    const int connects = sink->connects;
    desk->unplug();
    workspace->wake();
    onFormatReport("Reading the camera at 1280×720, up to 30 fps.", desk->uniqueID());
    onRuntimeError(desk->uniqueID());
    scheduler->advance(10s);
    EXPECT_EQ(sink->connects, connects);
    // Destroying the model does not disconnect the sink, unlike `stop`, and the wake finds nobody
    // left to do it.
    EXPECT_EQ(sink->disconnects, 0);
}

}  // namespace
}  // namespace lumivane::model::testing
