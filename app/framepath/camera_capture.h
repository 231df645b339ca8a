#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/framepath/camera_engine.h"
#include "app/framepath/frame_pacer.h"
#include "app/framepath/picture_settings.h"
#include "platform/media/capture.h"
#include "platform/base/host_clock.h"
#include "platform/imaging/image_context.h"
#include "platform/imaging/pixel_transfer_session.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/base/serial_queue.h"

namespace lumivane::framepath {

// The platform pieces the capture engine is built on; the composition root picks them.
struct CaptureEnvironment {
    std::shared_ptr<platform::capture::CaptureSystem> capture;
    std::shared_ptr<platform::QueueFactory> queues;
    std::shared_ptr<platform::SerialQueue> mainQueue;
    std::shared_ptr<platform::HostClock> clock;
    // Where canvas buffers come from; none for plain process memory. The real system gives shared
    // memory, so that a canvas frame reaches the virtual camera without a copy.
    std::shared_ptr<platform::PixelBufferAllocator> canvasBuffers = nullptr;
};

// Runs the real camera and turns each picture it delivers into a canvas frame: paced to at most
// 30 frames per second (16 while only the preview needs them), cut and scaled to the digital zoom
// and pan, stamped with the host clock, and handed to `onFrame`. The common cases use a pixel
// transfer (fit with bars at zoom 100, crop to the window when it fits inside the picture); the
// rest go through the image path with its Lanczos scale, whose costly context is released after
// 60 frames that did not need it. Reports once per run what the camera delivers.
//
// Threads: `run`, `stop` and the setters on the main thread; every frame, the format report,
// starting and stopping the session and releasing conversion resources on the capture queue
// "lumivane.capture"; runtime errors on the main queue. `settingsLock` guards `device`,
// `currentPicture` and `currentPreviewOnly`; `callbacksLock` guards the three callbacks. Neither is
// held during conversion or while a callback runs.
class CameraCapture final : public CameraEngine,
                            public platform::capture::SampleBufferDelegate,
                            public std::enable_shared_from_this<CameraCapture> {
public:
    static constexpr std::string_view queueLabel = "lumivane.capture";
    static constexpr int framesBeforeImageContextRelease = 60;
    static constexpr int cropMargin = 4;
    static constexpr double scaleTolerance = 0.0001;
    static constexpr size_t poolMinimumBufferCount = 3;

    static std::shared_ptr<CameraCapture> create(const CaptureEnvironment& environment);
    ~CameraCapture() override;

    // CameraRunner
    std::optional<std::string> run(std::shared_ptr<platform::capture::Device> camera) override;
    void stop() override { run(nullptr); }

    // CameraEngine
    void setOnFrame(FrameCallback callback) override;
    void setOnRuntimeError(RuntimeErrorCallback callback) override;
    void setOnFormatReport(FormatReportCallback callback) override;
    PictureSettings picture() const override;
    void setPicture(const PictureSettings& picture) override;
    bool previewOnly() const override;
    void setPreviewOnly(bool previewOnly) override;

    // Each camera picture, on the capture queue. Only a picture of the running camera gives the
    // run's format report.
    void captureOutput(const std::shared_ptr<platform::SampleBuffer>& sample,
                       const std::shared_ptr<platform::capture::Device>& camera) override;

    const std::shared_ptr<platform::SerialQueue>& queue() const { return queue_; }

    // What the conversion holds at the moment. Capture queue only (a test on the simulated
    // scheduler reads it between steps).
    struct ConversionState {
        bool pool = false;
        bool fitTransfer = false;
        bool cropTransfer = false;
        bool ciContext = false;
        int framesWithoutCoreImage = 0;
        bool reportedFormat = false;
    };
    ConversionState conversionState() const;

    // What of a camera picture of width × height the conversion reads with `settings`: the
    // window and the image path's margin (the whole picture at zoom 100), at the window's scale,
    // with the settings attached. The engine hands it to its output, which may decode only that.
    static platform::capture::PictureNeed pictureNeed(const PictureSettings& settings, int width, int height);

private:
    CameraCapture(const CaptureEnvironment& environment);

    // The settings a picture is converted with: those it was made for, else the current ones.
    PictureSettings pictureFor(const platform::PixelBuffer& source) const;

    // Capture queue.
    void stopSteps();
    bool makePool();
    void convert(platform::PixelBuffer& source, platform::PixelBuffer& canvas);
    bool transferConvert(platform::PixelBuffer& source, platform::PixelBuffer& canvas);
    void imageConvert(platform::PixelBuffer& source, platform::PixelBuffer& canvas);

    const std::shared_ptr<platform::capture::CaptureSystem> captureSystem_;
    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    const std::shared_ptr<platform::HostClock> clock_;
    const std::shared_ptr<platform::PixelBufferAllocator> canvasBuffers_;

    mutable std::mutex callbacksLock;
    FrameCallback onFrame;
    RuntimeErrorCallback onRuntimeError;
    FormatReportCallback onFormatReport;

    std::unique_ptr<platform::capture::Observation> runtimeErrorObserver;
    const std::shared_ptr<platform::capture::Session> session;
    const std::shared_ptr<platform::capture::VideoDataOutput> output;
    const std::shared_ptr<platform::SerialQueue> queue_;

    // Capture queue only.
    std::unique_ptr<platform::imaging::ImageContext> ciContext;
    std::shared_ptr<platform::PixelBufferPool> pool;
    std::unique_ptr<platform::imaging::PixelTransferSession> fitTransfer;
    std::unique_ptr<platform::imaging::PixelTransferSession> cropTransfer;
    FramePacer pacer;
    bool reportedFormat = false;
    int framesWithoutCoreImage = 0;

    mutable std::mutex settingsLock;
    std::shared_ptr<platform::capture::Device> device;
    PictureSettings currentPicture;
    bool currentPreviewOnly = false;
};

}  // namespace lumivane::framepath
