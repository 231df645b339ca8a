/*
 * Streams simulated webcams through the V4L2 backend and compares what reaches the app with the
 * picture the fake kernel had just produced. Some tests connect a session straight to a spy
 * delegate, others run the whole capture engine, and some feed a second engine by hand to obtain a
 * reference canvas. Time passes only when the scheduler is advanced, and frames, errors and the
 * closing of descriptors come about during those advances. The failure tests change the kernel's
 * behaviour and check the message, whether streaming ended and whether descriptors were left open.
 */
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/framepath/camera_capture.h"
#include "app/model/capture_controller.h"
#include "platform/imaging/pixel_conversion.h"
#include "platform/linux/linux_texts.h"
#include "platform/linux/v4l2_frame_decoder.h"
#include "platform/linux/v4l2_session.h"
#include "platform/linux/v4l2_video_data_output.h"
#include "tests/platform/linux/linux_fixture.h"

namespace lumivane::linux_os {
namespace {

using namespace std::chrono_literals;
using platform::pixel_format::bgra;
using platform::pixel_format::mjpeg;
using platform::pixel_format::nv12;
using platform::pixel_format::yuyv;
using testing::LinuxFixture;

// Receives the output's pictures and keeps, for each, the fake kernel's native picture it came
// from (read when the picture arrives, before the next frame is dequeued).
class Spy final : public platform::capture::SampleBufferDelegate {
public:
    explicit Spy(std::shared_ptr<sim::SimKernel> kernel) : kernel_(std::move(kernel)) {}
    void captureOutput(const std::shared_ptr<platform::SampleBuffer>& sample,
                       const std::shared_ptr<platform::capture::Device>&) override {
        samples.push_back(sample);
        sources.push_back(kernel_->lastPicture());
    }
    // The two vectors grow together, so the last sample and the last source belong to the same
    // frame.
    std::vector<std::shared_ptr<platform::SampleBuffer>> samples;
    std::vector<std::shared_ptr<platform::PixelBuffer>> sources;

private:
    const std::shared_ptr<sim::SimKernel> kernel_;
};

// Compares two pictures that have four bytes per pixel. Rows are compared one by one, and only
// over width × 4 bytes, because the two may have different row lengths and the padding holds no
// picture. Pictures of different size count as different before memory is touched.
bool samePixels(platform::PixelBuffer& a, platform::PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    platform::PixelBufferLock lockA(a);
    platform::PixelBufferLock lockB(b);
    for (int row = 0; row < a.height(); ++row) {
        if (std::memcmp(a.baseAddress() + row * a.bytesPerRow(), b.baseAddress() + row * b.bytesPerRow(),
                        static_cast<size_t>(a.width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

// Gives the imaging library's own conversion as the reference. The result is null for a picture
// that is already BGRA and when the conversion reports an error, so the callers, which dereference
// it at once, must pass YUYV or NV12.
std::shared_ptr<platform::PixelBuffer> toBGRA(platform::PixelBuffer& native) {
    auto picture = platform::PixelBuffer::create({.width = native.width(), .height = native.height(), .pixelFormat = bgra});
    if (native.pixelFormat() == bgra || platform::imaging::convertPixels(native, *picture)) return nullptr;
    return picture;
}

// Adds to the Linux fixture a session that delivers to a spy and a list of the runtime errors it
// reports. The members outlive a single stream, so tests that loop over cases have to reset them
// between rounds.
class CaptureTest : public LinuxFixture {
protected:
    // A session of the backend streaming the device into the spy, as the engine's would.
    std::optional<platform::Error> streamIntoSpy(const std::shared_ptr<platform::capture::Device>& device) {
        auto made = system->makeDeviceInput(device);
        // An opening error returns before the session, output and observation are replaced.
        if (auto* error = std::get_if<platform::Error>(&made)) return *error;
        session = system->makeSession();
        output = std::dynamic_pointer_cast<V4L2VideoDataOutput>(system->makeVideoDataOutput());
        output->setSampleBufferDelegate(spy, mainQueue);
        // Observing begins before the session starts, so that an error raised while starting is
        // not missed. The callback runs on the main queue and writes into this fixture.
        observation = session->observeRuntimeErrors(mainQueue, [this](const platform::Error& error, const auto&) {
            errors.push_back(error);
        });
        session->beginConfiguration();
        session->addInput(std::get<std::shared_ptr<platform::capture::DeviceInput>>(made));
        session->addOutput(output);
        session->commitConfiguration();
        session->startRunning();
        // No error here means that the device could be opened. Failures in starting the stream
        // come later, through the observer, once the scheduler has advanced.
        return std::nullopt;
    }

    std::shared_ptr<Spy> spy = std::make_shared<Spy>(kernel);
    std::shared_ptr<platform::capture::Session> session;
    std::shared_ptr<V4L2VideoDataOutput> output;
    std::unique_ptr<platform::capture::Observation> observation;
    std::vector<platform::Error> errors;
};

// Uncompressed frames reach the app converted exactly as the imaging library converts the camera's
// own picture, whatever the driver's row length.
TEST_F(CaptureTest, UncompressedFramesArriveWithExactPixelsWhateverTheRowPadding) {
    struct Case {
        platform::FourCC format;
        size_t padding;
    };
    // The padding makes the driver's rows longer than the picture's: a YUYV row of 1280 pixels
    // takes 2560 bytes, or 2566 with 6 extra. Code that took the row length from the width would
    // shear the picture and fail the exact comparison.
    for (const Case c : {Case{yuyv, 0}, Case{yuyv, 6}, Case{nv12, 0}, Case{nv12, 12}}) {
        SCOPED_TRACE(c.padding);
        kernel->setExtraBytesPerLine(c.padding);
        auto webcam = plugWebcam(1, "2", "SN-1", {format(c.format, 1280, 720, 30)});
        // A new spy in each round keeps the previous format's frames out of the count and the
        // comparison.
        spy = std::make_shared<Spy>(kernel);
        ASSERT_EQ(streamIntoSpy(system->devices().at(0)), std::nullopt);
        scheduler->advance(200ms);
        // 200 ms at 30 fps holds about six frames; five allows for the time taken to start.
        ASSERT_GE(spy->samples.size(), 5u);
        EXPECT_TRUE(errors.empty());
        auto& picture = *spy->samples.back()->imageBuffer();
        EXPECT_EQ(picture.pixelFormat(), bgra);
        EXPECT_EQ(picture.width(), 1280);
        EXPECT_EQ(spy->sources.back()->pixelFormat(), c.format);
        EXPECT_TRUE(samePixels(picture, *toBGRA(*spy->sources.back())));
        session->stopRunning();
        scheduler->advance(10ms);
        EXPECT_FALSE(kernel->isStreaming(webcam));
        // The camera has to go before the next round, which again takes the first device in the
        // list and must find the new one there.
        kernel->unplug(webcam);
        session = nullptr;
        output = nullptr;
    }
}

TEST_F(CaptureTest, YuyvCameraRunsThroughTheEngineWithExactPixelsAtZoom100) {
    plugWebcam(1, "2", "SN-1", {format(yuyv, 1280, 720, 30), format(yuyv, 640, 480, 30)});
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    std::shared_ptr<platform::SampleBuffer> canvas;
    std::shared_ptr<platform::PixelBuffer> source;
    int frames = 0;
    std::vector<std::string> reports;
    engine->setOnFrame([&](const auto& frame) {
        ++frames;
        canvas = frame;
        // Read inside the callback, while the kernel's last picture is still the one this canvas
        // was made from. Reading it after the advance could pair the canvas with a later frame.
        source = kernel->lastPicture();
    });
    engine->setOnFormatReport([&](const std::string& report, const std::string&) { reports.push_back(report); });
    ASSERT_EQ(engine->run(system->devices().at(0)), std::nullopt);
    scheduler->advance(1s);
    // A 30 fps camera gives all its frames through the pacer.
    EXPECT_GE(frames, 28);
    EXPECT_LE(frames, 31);
    EXPECT_EQ(reports, std::vector<std::string>{"Reading the camera at 1280×720, up to 30 fps. Its largest picture is 1280×720."});

    // The same picture handed to an engine directly gives the same canvas, byte for byte.
    auto reference = framepath::CameraCapture::create({simCapture, scheduler, mainQueue, scheduler->hostClock()});
    // The reference engine is never run; it gets one picture by a direct call. Its canvas is there
    // as soon as captureOutput returns, so the scheduler need not advance before the check.
    std::shared_ptr<platform::SampleBuffer> expected;
    reference->setOnFrame([&](const auto& frame) { expected = frame; });
    // The source is YUYV, so the conversion gives a picture and not the null kept for BGRA input.
    auto picture = toBGRA(*source);
    reference->captureOutput(platform::SampleBuffer::createReadyWithImageBuffer(
        picture, platform::FormatDescription::createForImageBuffer(*picture),
        {platform::MediaTime::make(1, 30), scheduler->hostClock()->now(), platform::MediaTime::invalidTime()}),
        nullptr);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(samePixels(*canvas->imageBuffer(), *expected->imageBuffer()));
    engine->stop();
    // Closing the device is finished by scheduled work, so time has to pass before the descriptors
    // are counted.
    scheduler->advance(100ms);
    EXPECT_EQ(kernel->openDescriptorCount(), 0u);
}

TEST_F(CaptureTest, MjpegCameraAt1080pIsDecodedWithinTheCodecsTolerance) {
    // The 1080p MJPEG format is offered second, beside a smaller and slower YUYV one. The engine
    // has to choose it, since the loops below read 1920 × 1080 pixels from the canvas and the
    // source.
    plugWebcam(1, "2", "SN-1", {format(yuyv, 1280, 720, 10), format(mjpeg, 1920, 1080, 30)});
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    std::shared_ptr<platform::SampleBuffer> canvas;
    std::shared_ptr<platform::PixelBuffer> source;
    int frames = 0;
    engine->setOnFrame([&](const auto& frame) {
        ++frames;
        canvas = frame;
        source = kernel->lastPicture();
    });
    ASSERT_EQ(engine->run(system->devices().at(0)), std::nullopt);
    scheduler->advance(300ms);
    ASSERT_GE(frames, 8);
    // At zoom 100 a 1920 × 1080 picture fills the canvas unscaled: only the codec's loss remains.
    auto& out = *canvas->imageBuffer();
    // For an MJPEG camera the kernel keeps the picture as it was before compression, which makes
    // it the lossless side of the comparison.
    ASSERT_EQ(source->pixelFormat(), bgra);
    platform::PixelBufferLock lockOut(out);
    platform::PixelBufferLock lockIn(*source);
    long total = 0;
    long far = 0;  // samples off by more than 32: sharp colour edges lose chroma in 4:2:2
    bool opaque = true;
    // Taking every third row gives 360 rows, and 360 × 1920 × 3 = 2073600 colour samples, the
    // divisor used below. Changing the step means changing that divisor too.
    for (int y = 0; y < 1080; y += 3) {
        const uint8_t* a = out.baseAddress() + y * out.bytesPerRow();
        const uint8_t* b = source->baseAddress() + y * source->bytesPerRow();
        for (int x = 0; x < 1920; ++x) {
            // Blue, green and red count towards the error. Alpha is checked by itself, since JPEG
            // carries none and the decoder has to fill in 255.
            for (int c = 0; c < 3; ++c) {
                const int difference = std::abs(a[x * 4 + c] - b[x * 4 + c]);
                total += difference;
                far += difference > 32 ? 1 : 0;
            }
            opaque = opaque && a[x * 4 + 3] == 255;
        }
    }
    const double mean = static_cast<double>(total) / (360.0 * 1920 * 3);
    EXPECT_LT(mean, 2.0);
    // At most one sample in a hundred, about 20700 here, may be far off. The mean alone could hide
    // a small region that is badly wrong.
    EXPECT_LT(static_cast<double>(far) / (360.0 * 1920 * 3), 0.01);
    EXPECT_TRUE(opaque);
}

// At a zoom the engine needs only the window of an MJPEG frame, and only that is decoded; the
// canvas is the one the whole frame, decoded whole, gives.
TEST_F(CaptureTest, MjpegAtZoomIsDecodedInPartAndGivesTheCanvasOfTheWholeFrame) {
    plugWebcam(1, "2", "SN-1", {format(mjpeg, 1920, 1080, 30)});
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    const framepath::PictureSettings zoomed{200, 60, -40, 200};
    // Set before the engine runs, so the first frame already uses the zoom. The reference engine
    // below gets the same settings, without which the canvases could not match.
    engine->setPicture(zoomed);
    std::shared_ptr<platform::SampleBuffer> canvas;
    std::shared_ptr<platform::PixelBuffer> source;
    engine->setOnFrame([&](const auto& frame) {
        canvas = frame;
        source = kernel->lastPicture();
    });
    ASSERT_EQ(engine->run(system->devices().at(0)), std::nullopt);
    scheduler->advance(300ms);
    ASSERT_TRUE(canvas);

    // The camera's frame, compressed as the camera did, decoded whole.
    platform::PixelBufferLock locked(*source);
    tjhandle encoder = tjInitCompress();
    // A null buffer with size zero makes TurboJPEG allocate the output itself, which is why it is
    // released with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Subsampling and quality have to equal the fake camera's. JPEG loses detail, so other values
    // would decode to slightly different pixels and break the byte comparison at the end.
    ASSERT_EQ(tjCompress2(encoder, source->baseAddress(), 1920, static_cast<int>(source->bytesPerRow()), 1080, TJPF_BGRA,
                          &jpeg, &size, TJSAMP_422, 90, 0),
              0);
    auto whole = platform::PixelBuffer::create({.width = 1920, .height = 1080, .pixelFormat = bgra});
    // The result is kept in a variable and asserted after the buffer and the encoder are released,
    // because a failed ASSERT returns from the test at once.
    const bool decoded = V4L2FrameDecoder().decode({V4L2_PIX_FMT_MJPEG, 1920, 1080, 0, jpeg, size}, *whole);
    tjFree(jpeg);
    tjDestroy(encoder);
    ASSERT_TRUE(decoded);

    auto reference = framepath::CameraCapture::create({simCapture, scheduler, mainQueue, scheduler->hostClock()});
    reference->setPicture(zoomed);
    std::shared_ptr<platform::SampleBuffer> expected;
    reference->setOnFrame([&](const auto& frame) { expected = frame; });
    reference->captureOutput(platform::SampleBuffer::createReadyWithImageBuffer(
                                 whole, platform::FormatDescription::createForImageBuffer(*whole),
                                 {platform::MediaTime::make(1, 30), scheduler->hostClock()->now(),
                                  platform::MediaTime::invalidTime()}),
                             nullptr);
    ASSERT_TRUE(expected);
    // Equal bytes show that decoding a part changes nothing visible, not even at the edges of the
    // decoded window, where neighbouring pixels take part in scaling.
    EXPECT_TRUE(samePixels(*canvas->imageBuffer(), *expected->imageBuffer()));
}

// A camera larger than the canvas: at zoom 100 its MJPEG frames are decoded at half size, which
// is all the canvas shows, and the format report still names the camera's own size.
TEST_F(CaptureTest, A4kMjpegCameraAtZoom100IsDecodedAtHalfSizeAndReportedAtItsOwn) {
    plugWebcam(1, "2", "SN-1", {format(mjpeg, 3840, 2160, 30)});
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    std::shared_ptr<platform::SampleBuffer> canvas;
    std::shared_ptr<platform::PixelBuffer> source;
    std::vector<std::string> reports;
    engine->setOnFrame([&](const auto& frame) {
        canvas = frame;
        source = kernel->lastPicture();
    });
    engine->setOnFormatReport([&](const std::string& report, const std::string&) { reports.push_back(report); });
    ASSERT_EQ(engine->run(system->devices().at(0)), std::nullopt);
    scheduler->advance(300ms);
    ASSERT_TRUE(canvas);
    // The report has to name 3840 × 2160 although the frames are decoded at half that size, so it
    // can't be taken from the decoded picture.
    EXPECT_EQ(reports, std::vector<std::string>{"Reading the camera at 3840×2160, up to 30 fps. Its largest picture is 3840×2160."});

    // Each canvas pixel is close to the average of the four camera pixels it stands for.
    auto& out = *canvas->imageBuffer();
    platform::PixelBufferLock lockOut(out);
    platform::PixelBufferLock lockIn(*source);
    long total = 0;
    // Steps of 7 and 5 keep the loop cheap while landing on different positions within JPEG's 8 ×
    // 8 blocks.
    for (int y = 0; y < 1080; y += 7) {
        for (int x = 0; x < 1920; x += 5) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        // Canvas pixel (x, y) covers camera columns 2x and 2x + 1 and rows 2y and
                        // 2y + 1. For example, canvas pixel (5, 7) is compared with the mean over
                        // columns 10 and 11 and rows 14 and 15.
                        sum += source->baseAddress()[(2 * y + dy) * source->bytesPerRow() + (2 * x + dx) * 4 + c];
                    }
                }
                total += std::abs(out.baseAddress()[y * out.bytesPerRow() + x * 4 + c] - sum / 4);
            }
        }
    }
    // The divisor is the number of samples visited: 1080 / 7 + 1 = 155 rows, since the last one is
    // 1078, times 1920 / 5 = 384 columns, times 3 colours, which makes 178560.
    EXPECT_LT(static_cast<double>(total) / ((1080 / 7 + 1) * (1920 / 5) * 3), 4.0);
}

// Unplugged mid-stream: the engine hears a runtime error, the controller holds the camera off for
// 5 s, and takes it up again once it is back.
TEST_F(CaptureTest, UnplugMidStreamGivesARuntimeErrorAndTheCameraRecoversAfterTheHold) {
    auto webcam = plugWebcam(1, "2", "SN-1");
    const std::string id = system->devices().at(0)->uniqueID();
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    // The controller looks the camera up by ID for itself, so after replugging it can find the
    // device again without the test handing one over.
    model::CaptureController controller(engine, [this](const std::string& camera) { return system->deviceWithUniqueID(camera); });
    const auto now = [this] { return platform::hostTime(*scheduler->hostClock()); };
    int frames = 0;
    int runtimeErrors = 0;
    engine->setOnFrame([&](const auto&) { ++frames; });
    // Passes the engine's error on to the controller, which starts the hold from the time given
    // here. Both use the scheduler's clock, so advancing it moves the stream and the hold
    // together.
    engine->setOnRuntimeError([&](const std::string& camera) {
        ++runtimeErrors;
        EXPECT_EQ(camera, id);
        controller.noteRuntimeError(now());
    });
    ASSERT_EQ(controller.update(id, true, now()), model::CaptureChange::started());
    scheduler->advance(200ms);
    EXPECT_GT(frames, 0);

    kernel->unplug(webcam);
    scheduler->advance(200ms);
    EXPECT_EQ(runtimeErrors, 1);
    // Taken after the advance, so the error itself lies up to 200 ms earlier. The waits below are
    // chosen to fit wherever in that span it fell.
    const auto errorTime = now();
    scheduler->advance(1s);
    EXPECT_EQ(controller.update(id, true, now()), model::CaptureChange::retrying());

    kernel->plugIn(webcam, 1, "2");
    // The camera is back but the hold still runs: 1 s + 3.5 s is 4.5 s after errorTime, and at
    // most 4.7 s after the error, under the 5 s hold.
    scheduler->advanceTo(scheduler->nowNs() + 3'500'000'000);
    EXPECT_LT(now(), errorTime + model::CaptureController::errorHold);
    EXPECT_EQ(controller.update(id, true, now()), model::CaptureChange::retrying());
    // Brings the total to 5.1 s after errorTime, past the hold even if the error came at the very
    // end of its span.
    scheduler->advance(600ms);
    EXPECT_EQ(controller.update(id, true, now()), model::CaptureChange::started());
    const int before = frames;
    scheduler->advance(200ms);
    EXPECT_GT(frames, before);
    EXPECT_TRUE(kernel->isStreaming(webcam));
    // Still one error: neither the replugging nor the new start raised another.
    EXPECT_EQ(runtimeErrors, 1);
}

TEST_F(CaptureTest, ACameraHeldByAnotherProgramGivesTheSystemsReason) {
    auto webcam = plugWebcam(1, "2", "SN-1");
    kernel->setHeldByAnotherProgram(webcam, true);
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    // A busy camera is reported by the return value of run, not later through a runtime error, and
    // the text includes the system's own reason.
    EXPECT_EQ(engine->run(system->devices().at(0)), "Desk Webcam is in use by another program (Device or resource busy).");
    scheduler->advance(100ms);
    EXPECT_FALSE(kernel->isStreaming(webcam));
    // The failed attempt must not leave the node open, or the app itself would keep the camera
    // busy for the retry below.
    EXPECT_EQ(kernel->openDescriptorCount(), 0u);

    kernel->setHeldByAnotherProgram(webcam, false);
    EXPECT_EQ(engine->run(system->devices().at(0)), std::nullopt);
    scheduler->advance(100ms);
    EXPECT_TRUE(kernel->isStreaming(webcam));
}

TEST_F(CaptureTest, RunningTheSameCameraAgainHandsTheStreamOver) {
    auto webcam = plugWebcam(1, "2", "SN-1");
    auto engine = framepath::CameraCapture::create({system, scheduler, mainQueue, scheduler->hostClock()});
    int frames = 0;
    engine->setOnFrame([&](const auto&) { ++frames; });
    ASSERT_EQ(engine->run(system->devices().at(0)), std::nullopt);
    scheduler->advance(100ms);
    // The app's own stream is not "another program".
    ASSERT_EQ(engine->run(system->devices().at(0)), std::nullopt);
    // Counted after the second run, so the growth that follows has to come from the stream that
    // took over.
    const int before = frames;
    scheduler->advance(200ms);
    EXPECT_GT(frames, before);
    EXPECT_TRUE(kernel->isStreaming(webcam));
}

TEST_F(CaptureTest, OpeningWithoutPermissionSaysWhatToDo) {
    plugWebcam(1, "2", "SN-1");
    // The device is found while access is still allowed, so the refusal is met in opening it and
    // not in the search.
    auto device = system->devices().at(0);
    kernel->setAccessDenied(true);
    auto made = system->makeDeviceInput(device);
    ASSERT_TRUE(std::holds_alternative<platform::Error>(made));
    EXPECT_EQ(std::get<platform::Error>(made).localizedDescription,
              "Lumivane may not open Desk Webcam (Permission denied). Add yourself to the “video” group, then log out and back in.");
}

// What the driver answers, including its failures, and what the app makes of it.
TEST_F(CaptureTest, HostileDriverAnswers) {
    // One fault and its expected outcome: whether pictures reach the spy, and which runtime error
    // ends the session, if one does. A case can expect neither, as with short frames, where the
    // session goes on without delivering.
    struct Case {
        const char* name;
        std::vector<platform::capture::DeviceFormat> formats;
        std::function<void(sim::SimKernel&, const std::shared_ptr<sim::SimUsbWebcam>&)> fault;
        bool frames;
        std::optional<std::string> error;
    };
    const auto none = [](sim::SimKernel&, const std::shared_ptr<sim::SimUsbWebcam>&) {};
    // Small pictures keep the fake kernel's drawing cheap over the seconds a stall takes.
    const std::vector<platform::capture::DeviceFormat> small = {format(yuyv, 320, 240, 30)};
    // The cases form three groups. Interrupted calls and a missing frame-rate control are
    // tolerated and pictures still arrive. Failing buffers, STREAMON or dequeuing, and a stall,
    // end the session with a message. Short, damaged or truncated frames are dropped without an
    // error, since a later frame may be good again.
    const std::vector<Case> cases = {
        {"no fault", small, none, true, std::nullopt},
        {"interrupted calls", small, [](auto& k, auto&) { k.interruptCalls(3); }, true, std::nullopt},
        {"no frame-rate control", small, [](auto& k, auto&) { k.failIoctl(VIDIOC_S_PARM, ENOTTY); }, true, std::nullopt},
        {"no buffers", small, [](auto& k, auto&) { k.failIoctl(VIDIOC_REQBUFS, ENOMEM); }, false,
         "Can't start Desk Webcam (Cannot allocate memory)."},
        {"streamon busy", small, [](auto& k, auto&) { k.failIoctl(VIDIOC_STREAMON, EBUSY); }, false,
         "Desk Webcam is in use by another program (Device or resource busy)."},
        {"gone while dequeuing", small, [](auto& k, auto&) { k.failIoctl(VIDIOC_DQBUF, ENODEV); }, false,
         "The camera was disconnected."},
        {"short frames", small, [](auto& k, auto&) { k.setFrameFault(sim::SimKernel::FrameFault::shortFrame); }, false,
         std::nullopt},
        {"damaged frames", small, [](auto& k, auto&) { k.setFrameFault(sim::SimKernel::FrameFault::errorFlag); }, false,
         std::nullopt},
        {"truncated JPEG", {format(mjpeg, 320, 240, 30)},
         [](auto& k, auto&) { k.setFrameFault(sim::SimKernel::FrameFault::truncatedJPEG); }, false, std::nullopt},
        {"stops sending", small, [](auto& k, auto& w) { k.setStalled(w, true); }, false,
         "The camera stopped sending pictures."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto webcam = plugWebcam(1, "2", "SN-1", c.formats);
        spy = std::make_shared<Spy>(kernel);
        errors.clear();
        c.fault(*kernel, webcam);
        // Opening succeeds in all the cases, even where buffers can't be had or streaming can't
        // start; those failures appear in errors after the advance.
        ASSERT_EQ(streamIntoSpy(system->devices().at(0)), std::nullopt);
        // Long enough for the stall to be noticed and reported, which is the slowest of these
        // outcomes.
        scheduler->advance(3500ms);
        EXPECT_EQ(!spy->samples.empty(), c.frames);
        if (c.error) {
            // One failure gives one report, even though time goes on after it. The session also
            // has to stop by itself, as nothing here calls stopRunning.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].localizedDescription, *c.error);
            EXPECT_FALSE(session->isRunning());
            EXPECT_FALSE(kernel->isStreaming(webcam));
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // The kernel is shared by the cases, so a frame fault or a dequeue failure left in place
        // would reach the next one.
        kernel->setFrameFault(sim::SimKernel::FrameFault::none);
        kernel->failIoctl(VIDIOC_DQBUF, 0, 0);
        // The session is dropped without being stopped first. The descriptor count below therefore
        // also checks that letting go of a running session closes the device, as happens after the
        // cases without an error.
        session = nullptr;
        output = nullptr;
        observation = nullptr;
        kernel->unplug(webcam);
        scheduler->advance(1s);
        EXPECT_EQ(kernel->openDescriptorCount(), 0u);
    }
}

}  // namespace
}  // namespace lumivane::linux_os
