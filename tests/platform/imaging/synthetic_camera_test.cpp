/*
 * Runs a simulated camera and capture system on a scheduler whose time moves when a test advances
 * it, so frame counts and timestamps can be compared exactly. The fixture wires a camera through
 * an input and a session to a video output, which hands BGRA samples to a recorder on a serial
 * queue. Work is queued rather than done at once, so the tests drain the scheduler before they
 * look at delivered frames or at whether streaming has ended. Other tests draw the test card
 * directly or feed an output by hand, without a session.
 */
#include "platform/sim/synthetic_camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/sim/scheduler.h"
#include "platform/sim/sim_capture_system.h"
#include "tests/platform/imaging/test_pictures.h"

namespace lumivane::sim {
namespace {

using namespace std::chrono_literals;
using platform::pixel_format::bgra;
using platform::pixel_format::nv12;
using platform::pixel_format::yuyv;
using testing::makePicture;
using testing::pixelAt;

// Keeps what a video data output hands over.
class Recorder final : public platform::capture::SampleBufferDelegate {
public:
    // Both vectors grow by one in the same call, so the same index in each belongs to the same
    // frame. The shared pointers keep the samples alive for checks made long after delivery.
    void captureOutput(const std::shared_ptr<platform::SampleBuffer>& sample,
                       const std::shared_ptr<platform::capture::Device>& camera) override {
        samples.push_back(sample);
        cameras.push_back(camera);
    }
    std::vector<std::shared_ptr<platform::SampleBuffer>> samples;
    std::vector<std::shared_ptr<platform::capture::Device>> cameras;
};

// Holds one scheduler, capture system and recorder per test. The member order matters: the system
// is built from the scheduler and its host clock, so the scheduler has to be declared first.
class SyntheticCameraTest : public ::testing::Test {
protected:
    // A running session from `camera` to a recording output.
    std::shared_ptr<SimCaptureSession> film(const std::shared_ptr<SyntheticCamera>& camera) {
        auto session = std::dynamic_pointer_cast<SimCaptureSession>(system->makeSession());
        output = std::dynamic_pointer_cast<SimVideoDataOutput>(system->makeVideoDataOutput());
        output->setSampleBufferDelegate(recorder, scheduler->makeSerialQueue("delegate"));
        // std::get throws if opening returned an Error, so this helper suits cameras that can be
        // opened; the failure cases call makeDeviceInput themselves.
        auto input = std::get<std::shared_ptr<platform::capture::DeviceInput>>(system->makeDeviceInput(camera));
        session->addInput(input);
        session->addOutput(output);
        session->startRunning();
        return session;
    }

    std::shared_ptr<Scheduler> scheduler = Scheduler::create();
    std::shared_ptr<SimCaptureSystem> system = SimCaptureSystem::create(scheduler, scheduler->hostClock());
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<SimVideoDataOutput> output;
};

TEST_F(SyntheticCameraTest, AUsbCameraIDCarriesLocationVendorAndProductInHexadecimal) {
    EXPECT_EQ(SyntheticCamera::usbUniqueID(0x14100000, 0x046d, 0x085b), "0x14100000046d085b");
    // Short numbers are padded with zeros to eight, four and four digits: 0x1, 0xabcd and 0x2
    // become 00000001, abcd and 0002. Without the padding the boundaries between the three parts
    // would be lost.
    EXPECT_EQ(SyntheticCamera::usbUniqueID(0x1, 0xabcd, 0x2), "0x00000001abcd0002");
    const auto webcam = SimCaptureSystem::hdWebcam();
    EXPECT_EQ(webcam.uniqueID, "0x14100000046d085b");
    EXPECT_EQ(webcam.localizedName, "HD USB Camera");
}

// Each native format arrives as 'BGRA' at the camera's own rate, the test card intact.
TEST_F(SyntheticCameraTest, FilmsAtItsOwnRateAndTheOutputDeliversBGRA) {
    struct Case {
        platform::FourCC format;
        double fps;
        size_t framesInASecond;
    };
    for (const Case& c : {Case{yuyv, 30, 30}, Case{nv12, 60, 60}, Case{bgra, 15, 15}}) {
        // One recorder serves the three cases, so frames left from the previous camera would spoil
        // the counts below.
        recorder->samples.clear();
        recorder->cameras.clear();
        auto camera = system->addCamera(
            {SyntheticCamera::usbUniqueID(0x100, 1, 2), "Cam", {SyntheticCamera::format(c.format, 192, 108, c.fps)}});
        // The cast drops the fraction: at 30 fps 1e9 / 30 gives 33333333 ns, at 60 fps 16666666
        // ns.
        EXPECT_EQ(platform::unsignedNanoseconds(camera->activeVideoMinFrameDuration()),
                  static_cast<uint64_t>(1e9 / c.fps));
        auto session = film(camera);
        scheduler->runUntilIdle();
        // The first frame comes as soon as the session starts, with no time advanced; its
        // timestamp is checked against this same moment below.
        ASSERT_EQ(recorder->samples.size(), 1u);
        const uint64_t start = scheduler->nowNs();
        // Stops 1 ms short of a second to keep out the frame that begins the next one. At 30 fps
        // the frames fall at 0, 33.3, ... 966.7 ms, which makes 30; the 31st would fall at 1000
        // ms.
        scheduler->advance(1s - 1ms);
        EXPECT_EQ(recorder->samples.size(), c.framesInASecond) << c.fps;
        const auto& first = recorder->samples.front();
        EXPECT_EQ(platform::hostNanoseconds(first->presentationTimeStamp()), start);
        EXPECT_EQ(first->duration(), camera->activeVideoMinFrameDuration());
        EXPECT_EQ(recorder->cameras.front(), camera);  // each picture comes with the camera that took it
        auto& picture = *first->imageBuffer();
        EXPECT_EQ(picture.pixelFormat(), bgra);
        EXPECT_EQ(picture.width(), 192);
        const auto& centre = TestCard::markers()[0];
        // Pixel (96, 54) is the middle of a 192 × 108 picture. The tolerance of 6 leaves room for
        // the rounding of YUV to BGRA conversion.
        EXPECT_PRED3(testing::near, pixelAt(picture, 96, 54), centre.colour, 6) << c.fps;
        session->stopRunning();
        // Stopping takes effect through queued work, so the scheduler is drained before the camera
        // is asked whether it still streams.
        scheduler->runUntilIdle();
        EXPECT_FALSE(camera->isStreaming());
    }
}

TEST_F(SyntheticCameraTest, PictureAdjustmentsShowInThePicture) {
    // In a 320 × 180 picture the grid lines fall on every 20th row and column: columns 30 and 230
    // lie inside the white and the red bar, row 30 between lines.
    constexpr int whiteX = 30;
    constexpr int redX = 230;
    struct Case {
        const char* what;
        PictureAdjustments adjustments;
        std::function<bool(platform::PixelBuffer&)> holds;
    };
    auto at = [](platform::PixelBuffer& p, int x, int y) { return pixelAt(p, x, y); };
    // The width of the centre marker's coloured square along the middle row.
    auto centreWidth = [](platform::PixelBuffer& p) {
        // Each matching pixel adds 1, since near() yields a bool. The count equals a width as long
        // as nothing else on row 90 has the marker's colour.
        int width = 0;
        for (int x = 0; x < p.width(); ++x) width += testing::near(pixelAt(p, x, 90), TestCard::markers()[0].colour, 4);
        return width;
    };
    // Measured from an unadjusted picture instead of written as a number, so the zoom case
    // survives a change to the marker's size.
    const int neutralWidth = [&] {
        auto p = makePicture(320, 180);
        TestCard::draw(*p, {}, 0);
        return centreWidth(*p);
    }();
    // Each predicate looks at the pixel where its adjustment must show. Half gain takes white from
    // 255 to 127.5, hence 128 within 1; zero contrast flattens even the red bar to middle grey;
    // half a turn of hue makes red cyan, so blue exceeds red. Zoom 2 may miss the doubled width by
    // 2, about one pixel at either edge of the marker.
    const Case cases[] = {
        {"neutral", {}, [&](auto& p) { return at(p, whiteX, 30) == Bgra{255, 255, 255, 255}; }},
        {"darker", {.brightness = -0.5}, [&](auto& p) { return at(p, whiteX, 30).g < 200; }},
        {"cooler white balance", {.whiteBalanceKelvin = 3000},
         [&](auto& p) { return at(p, whiteX, 30).b > at(p, whiteX, 30).r + 40; }},
        {"no saturation", {.saturation = 0},
         [&](auto& p) { return testing::near(at(p, redX, 30), {at(p, redX, 30).r, at(p, redX, 30).r, at(p, redX, 30).r, 255}, 1); }},
        {"hue turned half way", {.hue = 180}, [&](auto& p) { return at(p, redX, 30).b > at(p, redX, 30).r; }},
        {"half gain", {.gain = 0.5}, [&](auto& p) { return testing::near(at(p, whiteX, 30), {128, 128, 128, 255}, 1); }},
        {"no contrast", {.contrast = 0}, [&](auto& p) { return testing::near(at(p, redX, 30), {128, 128, 128, 255}, 1); }},
        {"optical zoom 2", {.zoom = 2}, [&](auto& p) { return std::abs(centreWidth(p) - 2 * neutralWidth) <= 2; }},
        {"panned right", {.panDegrees = 10},
         [&](auto& p) { return !testing::near(at(p, 160, 90), TestCard::markers()[0].colour, 4); }},
    };
    for (const Case& c : cases) {
        auto picture = makePicture(320, 180);
        TestCard::draw(*picture, c.adjustments, 0);
        EXPECT_TRUE(c.holds(*picture)) << c.what;
    }
    // The camera films with what was set last, from any thread.
    auto camera = system->addCamera(SimCaptureSystem::hdWebcam());
    EXPECT_EQ(camera->pictureAdjustments(), PictureAdjustments{});
    camera->setPictureAdjustments({.gain = 0.5});
    EXPECT_EQ(camera->pictureAdjustments().gain, 0.5);
}

TEST_F(SyntheticCameraTest, ACameraDescribedWithoutFormatsFilmsLikeTheHdWebcam) {
    auto camera = system->addCamera({SyntheticCamera::usbUniqueID(0x200, 3, 4), "Plain", {}});
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->formats(), SimCaptureSystem::hdWebcam().formats);
    EXPECT_EQ(camera->activeFormat().width, 1280);
    // 100/3000 is one thirtieth of a second, so the fallback runs at 30 fps.
    EXPECT_EQ(camera->activeVideoMinFrameDuration(), platform::MediaTime::make(100, 3000));
    EXPECT_EQ(system->devices().size(), 1u);
}

TEST_F(SyntheticCameraTest, OpeningFailsWhenAnotherAppHoldsTheCameraOrItIsUnplugged) {
    auto camera = system->addCamera(SimCaptureSystem::hdWebcam());
    camera->setHeldExclusivelyBy("Meetings");
    auto held = system->makeDeviceInput(camera);
    ASSERT_TRUE(std::holds_alternative<platform::Error>(held));
    EXPECT_EQ(std::get<platform::Error>(held).localizedDescription, "HD USB Camera is in use by another app (Meetings).");
    camera->setHeldExclusivelyBy(std::nullopt);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<platform::capture::DeviceInput>>(system->makeDeviceInput(camera)));

    // The test's own pointer keeps the camera object alive after removal, so its ID can still be
    // read and opening it must fail with a message, not by a missing object.
    system->removeCamera(camera->uniqueID());
    EXPECT_TRUE(system->devices().empty());
    EXPECT_EQ(system->deviceWithUniqueID(camera->uniqueID()), nullptr);
    auto gone = system->makeDeviceInput(camera);
    ASSERT_TRUE(std::holds_alternative<platform::Error>(gone));
    EXPECT_EQ(std::get<platform::Error>(gone).localizedDescription, "HD USB Camera isn't connected.");
}

TEST_F(SyntheticCameraTest, LateFramesAreDroppedWhileTheDelegateIsStillBusy) {
    auto delegateQueue = scheduler->makeSerialQueue("delegate");
    for (bool discards : {true, false}) {
        // A new output for each pass starts its discard count at zero; it hides the fixture's
        // member of the same name.
        auto output = SimVideoDataOutput::create();
        auto receiver = std::make_shared<Recorder>();
        output->setSampleBufferDelegate(receiver, delegateQueue);
        output->setAlwaysDiscardsLateVideoFrames(discards);
        // The three frames are delivered before the scheduler runs, so the delegate has not yet
        // finished the first when the others arrive. With discarding on, one gets through and two
        // are counted as dropped; with it off, all three wait on the queue.
        for (int i = 0; i < 3; ++i) output->deliver(makePicture(8, 8, yuyv), platform::MediaTime::make(i, 30), {});
        scheduler->runUntilIdle();
        EXPECT_EQ(receiver->samples.size(), discards ? 1u : 3u);
        EXPECT_EQ(output->discardedCount(), discards ? 2u : 0u);
        // Once the delegate is done, the next frame goes through.
        output->deliver(makePicture(8, 8, yuyv), platform::MediaTime::make(3, 30), {});
        scheduler->runUntilIdle();
        EXPECT_EQ(receiver->samples.size(), discards ? 2u : 4u);
        EXPECT_EQ(receiver->samples.back()->imageBuffer()->pixelFormat(), bgra);
    }
}

}  // namespace
}  // namespace lumivane::sim
