// The model with the real frame path on the simulated system, in virtual time: the installer
// loads the extension, the sender links to its sink, the capture engine runs a simulated webcam,
// and a video app reads the virtual camera.

#include "tests/app/model/model_fixture.h"

#include "app/framepath/camera_capture.h"
#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "app/shell/flows/extension_installer.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_extension_manager.h"
#include "platform/sim/sim_pixel_buffer_allocator.h"

namespace lumivane::model::testing {
namespace {

// Follows one camera picture from the simulated webcam to a reading app, with real components in
// between. Starting the model has the installer load the extension through the simulated manager,
// a later refresh links the sender to the sink, and the capture engine then feeds it while an app
// reads. Every part takes its queues and clocks from one virtual scheduler, so nothing moves until
// a test advances it. An observer on the host counts the camera pictures that get through, leaving
// out the two stand-still pictures. Members are built in declaration order and later ones capture
// earlier ones, so that order must stay.
class EndToEndTest : public ModelFixture {
protected:
    // Placeholders are recognised by identity, idle frames by colour, because idle frames come
    // from the app's side and the extension holds no pointer to compare. Until the extension is
    // loaded there is no device source to ask, hence the early return.
    EndToEndTest() {
        host->setSampleObserver([this](const sim::CameraExtensionHost::SentSample& sent) {
            if (!extensionProcess) return;
            const bool placeholder = sent.sample->imageBuffer() == extensionProcess->deviceSource()->placeholder();
            const bool idle = sent.sample->imageBuffer() && isIdleFrame(*sent.sample->imageBuffer());
            if (!placeholder && !idle) ++cameraFrames;
        });
    }
    // Runs before this class's members are destroyed. The observer captures `this`, so it is
    // detached first; the model goes next, while everything it was wired to still exists. The base
    // destructor would reset it only after those members are gone.
    ~EndToEndTest() override {
        host->setSampleObserver(nullptr);
        model.reset();
    }

    static bool isIdleFrame(platform::PixelBuffer& picture) {
        platform::PixelBufferLock locked(picture);
        const uint8_t* base = picture.baseAddress();
        if (!base) return false;
        // The row offset uses `bytesPerRow` because rows may be padded. For 1920×1080 this is row
        // 540 plus 960 × 4 = 3840 bytes.
        const uint8_t* middle = base + static_cast<size_t>(picture.height() / 2) * picture.bytesPerRow() +
                                static_cast<size_t>(picture.width() / 2) * 4;
        return middle[0] == 0x20 && middle[1] == 0x20 && middle[2] == 0x20;
    }

    // The fixture's model with the real installer, capture engine and sender, and no control channel.
    ProxyModel& makeRealModel() {
        auto with = collaborators();
        with.installer = realInstaller;
        with.capture = capture;
        with.sender = sender;
        with.openChannel = nullptr;
        with.startedByRestart = false;
        return makeModel(std::move(with));
    }

    std::shared_ptr<sim::CameraExtensionHost> host =
        sim::CameraExtensionHost::create(scheduler->makeSerialQueue("framework"), scheduler->hostClock());
    std::shared_ptr<sim::SimCameraSystem> system = sim::SimCameraSystem::create(host);
    std::shared_ptr<sim::SimPixelBufferAllocator> allocator = std::make_shared<sim::SimPixelBufferAllocator>();
    extension::ExtensionEnvironment environment{host, scheduler, scheduler->hostClock(), log, allocator};
    std::shared_ptr<extension::ProxyProviderSource> extensionProcess;
    // The first callback loads the extension, the second unloads it, taking it off the host before
    // its objects are released.
    std::shared_ptr<sim::SimExtensionManager> manager = sim::SimExtensionManager::create(
        [this] { extensionProcess = extension::startExtension(environment); },
        [this] {
            host->unload();
            extensionProcess.reset();
        });
    std::shared_ptr<shell::ExtensionInstaller> realInstaller = shell::ExtensionInstaller::create(
        [manager = manager](auto request) { manager->submitRequest(std::move(request)); }, mainQueue);
    // The app opens the sink under its own bundle identifier, while `reader` presents a different
    // one.
    std::shared_ptr<framepath::CMIOSinkOpener> opener = std::make_shared<framepath::CMIOSinkOpener>(
        system->deviceInterface({4242, std::string(extension::appBundleIdentifier())}));
    // Opening and asking for the failure must go through the same opener, since the failure
    // belongs to its last attempt.
    std::shared_ptr<framepath::SinkSender> sender = std::make_shared<framepath::SinkSender>(
        [opener = opener] { return opener->open(); }, [opener = opener] { return opener->failureOfLastOpen(); },
        [allocator = allocator] { return framepath::makeIdleFrame(*allocator); }, scheduler->hostClock(),
        scheduler->wallClock());
    std::shared_ptr<framepath::CameraCapture> capture =
        framepath::CameraCapture::create({captureSystem, scheduler, mainQueue, scheduler->hostClock()});
    const platform::camext::Client reader{"reader", 777, std::string("com.example.Meetings")};
    // Grows over the whole test and is never reset, so a rate needs a difference of two readings.
    int cameraFrames = 0;
};

TEST_F(EndToEndTest, TheCameraRunsExactlyWhileAVideoAppReadsLumivane) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    makeRealModel();
    startModel();
    EXPECT_EQ(realInstaller->state(), shell::ExtensionInstaller::State::installed);
    // Ten ticks of 500 ms: with the window closed only every tenth one refreshes.
    scheduler->advance(5s);  // the next full refresh links to the loaded extension's sink
    ASSERT_TRUE(model->outputConnected);

    model->setSelectedID(desk->uniqueID());
    scheduler->advance(1s);
    EXPECT_EQ(model->cameraStatus.get(),
              "Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");
    EXPECT_FALSE(desk->capture()->isStreaming());

    ASSERT_TRUE(host->startOutputStream(reader).authorized);
    scheduler->advance(1s);
    EXPECT_EQ(model->cameraStatus.get(), "Streaming Desk Webcam to “Lumivane”.");
    EXPECT_TRUE(desk->capture()->isStreaming());
    const int framesAfterStart = cameraFrames;
    scheduler->advance(1s);
    // One second at 30 fps gives about 30 pictures; the bound leaves room for a few lost at the
    // edges.
    EXPECT_GE(cameraFrames - framesAfterStart, 25);  // the reader gets the camera at 30 fps

    ASSERT_FALSE(host->stopOutputStream());
    scheduler->advance(2500ms);
    EXPECT_EQ(model->cameraStatus.get(),
              "Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");
    EXPECT_FALSE(desk->capture()->isStreaming());
    EXPECT_FALSE(model->isCapturing);
}

TEST_F(EndToEndTest, ThePreviewAloneRunsTheCameraWithoutFeedingTheSinkUntilAReaderComes) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    makeRealModel();
    startModel();
    scheduler->advance(5s);
    ASSERT_TRUE(model->outputConnected);

    model->setPreviewVisible(true);
    scheduler->advance(1s);
    EXPECT_EQ(model->cameraStatus.get(), "Desk Webcam is on for the preview. No app is using “Lumivane”.");
    EXPECT_TRUE(desk->capture()->isStreaming());
    EXPECT_TRUE(capture->previewOnly());
    // The pair is fill, then capacity. A full queue is how the model tells that nobody is reading.
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{3, 3}));  // idle frames nobody takes
    ASSERT_TRUE(host->startOutputStream(reader).authorized);
    scheduler->advance(1s);
    EXPECT_EQ(model->cameraStatus.get(), "Streaming Desk Webcam to “Lumivane”.");
    EXPECT_FALSE(capture->previewOnly());
    EXPECT_GT(cameraFrames, 0);
    ASSERT_FALSE(host->stopOutputStream());
}

}  // namespace
}  // namespace lumivane::model::testing
