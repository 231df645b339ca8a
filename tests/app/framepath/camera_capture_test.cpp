#include "app/framepath/camera_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/sim/scheduler.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_pixel_buffer_allocator.h"
#include "platform/sim/test_card.h"
#include "tests/platform/imaging/test_pictures.h"

namespace lumivane::framepath {
namespace {

using namespace std::chrono_literals;
using platform::pixel_format::bgra;
using platform::pixel_format::nv12;
using platform::pixel_format::yuyv;
using sim::SyntheticCamera;
using sim::TestCard;
using testing::Bgra;
using testing::pixelAt;

constexpr Bgra black{0, 0, 0, 255};

class CameraCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine->setOnFrame([this](const auto& frame) {
            ++frameCount;
            lastFrame = frame;
        });
        engine->setOnFormatReport([this](const std::string& report, const std::string& cameraID) {
            reports.push_back(report);
            reportCameras.push_back(cameraID);
        });
        engine->setOnRuntimeError([this](const std::string& cameraID) { runtimeErrors.push_back(cameraID); });
    }

    std::shared_ptr<SyntheticCamera> addCamera(platform::FourCC format, int width, int height, double fps,
                                               std::string name = "Desk Camera", uint32_t location = 0x14200000) {
        return system->addCamera({SyntheticCamera::usbUniqueID(location, 0x1234, 0x5678),
                                  std::move(name),
                                  {SyntheticCamera::format(format, width, height, fps),
                                   SyntheticCamera::format(format, width * 2, height * 2, 15)}});
    }
    std::shared_ptr<sim::SimCaptureSession> session() const { return system->sessions().front(); }
    // Runs the camera and lets its first frame through the engine, well after any earlier frame.
    void runAndTakeFirstFrame(const std::shared_ptr<SyntheticCamera>& camera) {
        scheduler->advance(100ms);
        const int before = frameCount;
        ASSERT_EQ(engine->run(camera), std::nullopt);
        scheduler->runUntilIdle();
        ASSERT_EQ(frameCount, before + 1);
    }
    // Hands the engine one picture of its own, 40 ms after the previous one (so that it is kept).
    void convertPicture(const std::shared_ptr<platform::PixelBuffer>& picture) {
        scheduler->advance(40ms);
        engine->captureOutput(platform::SampleBuffer::createReadyWithImageBuffer(
            picture, platform::FormatDescription::createForImageBuffer(*picture),
            {platform::MediaTime::make(1, 30), scheduler->hostClock()->now(), platform::MediaTime::invalidTime()}),
            nullptr);
    }
    platform::PixelBuffer& canvas() const { return *lastFrame->imageBuffer(); }
    // The canvas pixel nearest to a point of the camera picture, through the window geometry.
    Bgra canvasPixelOf(double x, double yFromTop, double w, double h) const {
        const PictureWindow window = engine->picture().window(w, h);
        const double canvasX = 960 + window.scale * (x - window.centreX);
        const double canvasY = 540 - window.scale * ((h - yFromTop) - window.centreY);
        return pixelAt(canvas(), static_cast<int>(canvasX), static_cast<int>(canvasY));
    }

    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<sim::SimCaptureSystem> system = sim::SimCaptureSystem::create(scheduler, scheduler->hostClock());
    std::shared_ptr<sim::SimPixelBufferAllocator> allocator = std::make_shared<sim::SimPixelBufferAllocator>();
    std::shared_ptr<CameraCapture> engine =
        CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock(), allocator});
    int frameCount = 0;
    std::shared_ptr<platform::SampleBuffer> lastFrame;
    std::vector<std::string> reports;
    // The camera each report and runtime error named.
    std::vector<std::string> reportCameras;
    std::vector<std::string> runtimeErrors;
};

TEST_F(CameraCaptureTest, ASixtyFpsCameraGivesThirtyCanvasFramesASecondAndSixteenForThePreviewOnly) {
    auto camera = addCamera(yuyv, 160, 90, 60);
    runAndTakeFirstFrame(camera);
    const uint64_t start = scheduler->nowNs();
    // The next 60 frames, 16 666 666 ns apart: every second one is kept.
    frameCount = 0;
    scheduler->advance(1s);
    EXPECT_EQ(frameCount, 30);

    // Each frame is a canvas stamped with the clock when it was made.
    ASSERT_TRUE(lastFrame);
    const auto& image = *lastFrame->imageBuffer();
    EXPECT_EQ(image.width(), 1920);
    EXPECT_EQ(image.height(), 1080);
    EXPECT_EQ(image.pixelFormat(), bgra);
    EXPECT_TRUE(image.isSurfaceBacked());
    EXPECT_EQ(lastFrame->duration(), platform::MediaTime::make(1, 30));
    EXPECT_FALSE(lastFrame->decodeTimeStamp().isValid());
    EXPECT_EQ(platform::hostNanoseconds(lastFrame->presentationTimeStamp()), start + 60 * 16'666'666ull);

    engine->setPreviewOnly(true);
    frameCount = 0;
    scheduler->advance(1s);
    EXPECT_EQ(frameCount, 16);

    // The output was asked for 'BGRA' with late frames discarded.
    const auto output = system->videoDataOutputs().front();
    EXPECT_EQ(output->videoSettings().pixelFormat, bgra);
    EXPECT_TRUE(output->alwaysDiscardsLateVideoFrames());
}

TEST_F(CameraCaptureTest, TheFormatReportComesOncePerRunOnTheFirstKeptFrame) {
    auto camera = addCamera(yuyv, 320, 180, 30);
    runAndTakeFirstFrame(camera);
    EXPECT_EQ(reports, std::vector<std::string>{
                           "Reading the camera at 320×180, up to 30 fps. Its largest picture is 640×360."});
    EXPECT_EQ(reportCameras, std::vector<std::string>{camera->uniqueID()});
    scheduler->advance(1s);
    EXPECT_EQ(reports.size(), 1u);

    // A new run reports again, with what the camera now delivers.
    ASSERT_TRUE(camera->setActiveFormat(1));
    ASSERT_EQ(engine->run(camera), std::nullopt);
    scheduler->advance(1s);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "Reading the camera at 640×360, up to 15 fps. Its largest picture is 640×360.");
}

TEST_F(CameraCaptureTest, AFrameOfThePreviousCameraInFlightDoesNotTakeTheNewRunsReport) {
    auto first = addCamera(yuyv, 320, 180, 30, "First Camera");
    auto second = system->addCamera({SyntheticCamera::usbUniqueID(0x14300000, 0x1234, 0x9999),
                                     "Second Camera",
                                     {SyntheticCamera::format(yuyv, 160, 120, 30),
                                      SyntheticCamera::format(yuyv, 800, 600, 10)}});
    runAndTakeFirstFrame(first);
    ASSERT_EQ(reports.size(), 1u);

    // A picture of the first camera is still on its way to the engine when the second one runs,
    // late enough for the pacer to keep it.
    scheduler->advance(1030ms);
    auto late = testing::makePicture(320, 180);
    ASSERT_EQ(engine->run(second), std::nullopt);
    engine->queue()->async([this, late, first] {
        engine->captureOutput(platform::SampleBuffer::createReadyWithImageBuffer(
            late, platform::FormatDescription::createForImageBuffer(*late),
            {platform::MediaTime::make(1, 30), scheduler->hostClock()->now(), platform::MediaTime::invalidTime()}),
            first);
    });
    scheduler->advance(1s);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "Reading the camera at 320×180, up to 30 fps. Its largest picture is 640×360.",
                           "Reading the camera at 160×120, up to 30 fps. Its largest picture is 800×600.",
                       }));
}

TEST_F(CameraCaptureTest, AFrameIsDroppedWhenNoCanvasBufferCanBeHad) {
    auto camera = addCamera(yuyv, 320, 180, 30);
    // No pool can be made: nothing is delivered, and the next frame tries again.
    allocator->setFailing(true);
    ASSERT_EQ(engine->run(camera), std::nullopt);
    scheduler->advance(1s);
    EXPECT_EQ(frameCount, 0);
    EXPECT_FALSE(engine->conversionState().pool);
    allocator->setFailing(false);
    scheduler->advance(100ms);
    EXPECT_GT(frameCount, 0);
    ASSERT_TRUE(engine->conversionState().pool);

    // The pool has buffers but every one is held elsewhere, and it cannot make another.
    std::vector<std::shared_ptr<platform::SampleBuffer>> held;
    engine->setOnFrame([&](const auto& frame) {
        ++frameCount;
        held.push_back(frame);
    });
    scheduler->advance(1s);
    const size_t keptBefore = held.size();
    ASSERT_GE(keptBefore, 3u);
    allocator->setFailing(true);
    const size_t made = allocator->createdCount();
    scheduler->advance(1s);
    EXPECT_EQ(held.size(), keptBefore);
    EXPECT_EQ(allocator->createdCount(), made);
    // Buffers given back are used again without the allocator.
    held.clear();
    scheduler->advance(100ms);
    EXPECT_GT(held.size(), 0u);
}

TEST_F(CameraCaptureTest, RunFailuresReturnTheMessageAndLeaveTheSessionEmpty) {
    struct Case {
        const char* what;
        std::function<void(SyntheticCamera&, sim::SimCaptureSession&)> inject;
        std::string message;
    };
    const Case cases[] = {
        {"held by another app",
         [](SyntheticCamera& camera, sim::SimCaptureSession&) { camera.setHeldExclusivelyBy("Meetings"); },
         "Desk Camera is in use by another app (Meetings)."},
        {"input refused", [](SyntheticCamera&, sim::SimCaptureSession& s) { s.setRefusesInputs(true); },
         "Can't read from Desk Camera."},
        {"output refused", [](SyntheticCamera&, sim::SimCaptureSession& s) { s.setRefusesOutputs(true); },
         "Can't read from Desk Camera."},
    };
    for (const Case& c : cases) {
        auto camera = addCamera(yuyv, 160, 90, 30);
        auto other = addCamera(yuyv, 160, 90, 30, "Other Camera");
        // A session that was running keeps running, empty.
        ASSERT_EQ(engine->run(other), std::nullopt) << c.what;
        scheduler->runUntilIdle();
        c.inject(*camera, *session());
        EXPECT_EQ(engine->run(camera), c.message) << c.what;
        scheduler->runUntilIdle();
        EXPECT_TRUE(session()->inputs().empty()) << c.what;
        EXPECT_TRUE(session()->outputs().empty()) << c.what;
        EXPECT_TRUE(session()->isRunning()) << c.what;
        EXPECT_EQ(session()->filmingCamera(), nullptr) << c.what;
        session()->setRefusesInputs(false);
        session()->setRefusesOutputs(false);
        system->removeCamera(camera->uniqueID());
        system->removeCamera(other->uniqueID());
    }
}

TEST_F(CameraCaptureTest, RunningWithNoCameraStopsTheSessionOnTheCaptureQueueAndReleasesTheConversion) {
    auto camera = addCamera(yuyv, 160, 90, 30);
    runAndTakeFirstFrame(camera);
    auto state = engine->conversionState();
    EXPECT_TRUE(state.pool);
    EXPECT_TRUE(state.fitTransfer);

    EXPECT_EQ(engine->run(nullptr), std::nullopt);
    EXPECT_TRUE(session()->isRunning());  // stopping is the capture queue's work
    scheduler->runUntilIdle();
    EXPECT_FALSE(session()->isRunning());
    EXPECT_FALSE(camera->isStreaming());
    state = engine->conversionState();
    EXPECT_FALSE(state.pool);
    EXPECT_FALSE(state.fitTransfer);
    EXPECT_FALSE(state.cropTransfer);
    EXPECT_FALSE(state.ciContext);
    scheduler->advance(1s);
    EXPECT_EQ(frameCount, 1);

    // Running again rebuilds what it needs; a run with another camera keeps the session running.
    runAndTakeFirstFrame(camera);
    EXPECT_TRUE(engine->conversionState().pool);
    auto other = addCamera(yuyv, 160, 90, 30, "Other Camera");
    ASSERT_EQ(engine->run(other), std::nullopt);
    scheduler->runUntilIdle();
    EXPECT_EQ(session()->stopCount(), 1u);
    EXPECT_EQ(session()->filmingCamera(), other);
}

TEST_F(CameraCaptureTest, RuntimeErrorsReachTheCallbackOnTheMainQueueNamingTheirCameraAndStopNothingElse) {
    auto camera = addCamera(yuyv, 160, 90, 30);
    runAndTakeFirstFrame(camera);
    session()->injectRuntimeError({"capture", -11819, "The camera stopped."});
    EXPECT_TRUE(runtimeErrors.empty());
    scheduler->runUntilIdle();
    EXPECT_EQ(runtimeErrors, std::vector<std::string>{camera->uniqueID()});
    // The engine keeps its input; the controller decides what happens next.
    EXPECT_EQ(session()->inputs().size(), 1u);

    // An error still on its way when another camera runs names the camera that failed.
    auto other = addCamera(yuyv, 160, 90, 30, "Other Camera", 0x14300000);
    session()->injectRuntimeError({"capture", -11819, "The camera stopped."});
    ASSERT_EQ(engine->run(other), std::nullopt);
    scheduler->runUntilIdle();
    EXPECT_EQ(runtimeErrors, (std::vector<std::string>{camera->uniqueID(), camera->uniqueID()}));

    // Once the engine is gone, nothing is called.
    auto systemSession = session();
    engine.reset();
    systemSession->injectRuntimeError({"capture", -11819, "The camera stopped."});
    scheduler->runUntilIdle();
    EXPECT_EQ(runtimeErrors.size(), 2u);
}

TEST_F(CameraCaptureTest, TheCropTransferGetsACleanApertureOfTheWindow) {
    struct Case {
        PictureSettings picture;
        std::optional<platform::CleanAperture> aperture;
    };
    const Case cases[] = {
        {{200, 0, 0, 200}, platform::CleanAperture{640, 360, 0, 0}},
        {{200, 100, 100, 200}, platform::CleanAperture{640, 360, 320, -180}},
        {{200, -100, -100, 200}, platform::CleanAperture{640, 360, -320, 180}},
        {{200, 50, -100, 200}, platform::CleanAperture{640, 360, 160, 180}},
        {{100, 0, 0, 200}, std::nullopt},  // the fit transfer uses the whole picture
    };
    auto source = testing::makePicture(1280, 720);
    for (const Case& c : cases) {
        source->attachments().set(platform::attachment_key::cleanAperture, platform::CleanAperture{1, 1, 0, 0});
        engine->setPicture(c.picture);
        convertPicture(source);
        EXPECT_EQ(source->attachments().getAs<platform::CleanAperture>(platform::attachment_key::cleanAperture),
                  c.aperture)
            << c.picture.zoom << " " << c.picture.panX << " " << c.picture.panY;
        EXPECT_FALSE(engine->conversionState().ciContext);
    }
}

TEST_F(CameraCaptureTest, AFourByThreeCameraAtZoom110TakesTheImagePathWithBarsUntilTheTransferServesSixtyFrames) {
    auto source = testing::makePicture(640, 480);
    TestCard::draw(*source, {}, 0);
    engine->setPicture({110, 0, 0, 200});
    convertPicture(source);
    ASSERT_TRUE(lastFrame);
    EXPECT_TRUE(engine->conversionState().ciContext);
    EXPECT_FALSE(engine->conversionState().cropTransfer);

    // s = 2.475: the picture is 1584 wide, from x = 168 to 1752; bars on either side.
    for (int y : {0, 540, 1079}) {
        for (int x : {0, 100, 167, 1752, 1850, 1919}) EXPECT_EQ(pixelAt(canvas(), x, y), black) << x << "," << y;
    }
    for (const auto& marker : TestCard::markers()) {
        const auto [x, y] = TestCard::markerCentre(marker, 640, 480);
        EXPECT_PRED3(testing::near, canvasPixelOf(x, y, 640, 480), marker.colour, 2) << marker.name;
    }

    // At zoom 150 the window fits: the crop transfer serves, and after 60 such frames the image
    // context goes.
    engine->setPicture({150, 0, 0, 200});
    for (int i = 0; i < 59; ++i) convertPicture(source);
    EXPECT_TRUE(engine->conversionState().ciContext);
    EXPECT_EQ(engine->conversionState().framesWithoutCoreImage, 59);
    convertPicture(source);
    EXPECT_FALSE(engine->conversionState().ciContext);
    EXPECT_EQ(engine->conversionState().framesWithoutCoreImage, 0);
    EXPECT_TRUE(engine->conversionState().cropTransfer);
    EXPECT_EQ(frameCount, 61);
}

// The synthetic camera's own frames, through the platform's conversion from its native format, the
// engine's conversion and the window geometry: each marker lands where the geometry puts it, in
// its own colour.
TEST_F(CameraCaptureTest, MarkersOfTheCameraPictureLandWhereTheGeometrySays) {
    struct Case {
        platform::FourCC format;
        int width;
        int height;
        PictureSettings picture;
        std::vector<std::string_view> visible;
    };
    const Case cases[] = {
        {yuyv, 1280, 720, {100, 0, 0, 200}, {"centre", "top-left", "top-right", "bottom-left", "bottom-right"}},
        {nv12, 1280, 720, {200, 100, 100, 200}, {"top-right"}},
        {yuyv, 960, 540, {200, -100, -100, 200}, {"bottom-left"}},
        {nv12, 640, 480, {100, 0, 0, 200}, {"centre", "top-left", "top-right", "bottom-left", "bottom-right"}},
    };
    for (const Case& c : cases) {
        auto camera = addCamera(c.format, c.width, c.height, 30);
        engine->setPicture(c.picture);
        frameCount = 0;
        runAndTakeFirstFrame(camera);
        for (const auto& marker : TestCard::markers()) {
            if (std::find(c.visible.begin(), c.visible.end(), marker.name) == c.visible.end()) continue;
            const auto [x, y] = TestCard::markerCentre(marker, c.width, c.height);
            EXPECT_PRED3(testing::near, canvasPixelOf(x, y, c.width, c.height), marker.colour, 8)
                << marker.name << " at zoom " << c.picture.zoom << " from " << c.width << "×" << c.height;
        }
        system->removeCamera(camera->uniqueID());
    }
    // At zoom 100 a 4:3 picture is fitted with black bars left and right.
    EXPECT_EQ(pixelAt(canvas(), 10, 540), black);
    EXPECT_EQ(pixelAt(canvas(), 1909, 540), black);
}

}  // namespace
}  // namespace lumivane::framepath
