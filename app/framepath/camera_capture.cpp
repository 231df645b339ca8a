/*
 * Runs a camera session and turns its pictures into canvas-sized frames for the onFrame callback.
 * run swaps the camera and queues the start or stop on the serial capture queue, where
 * captureOutput also receives the pictures. Each admitted picture is converted into a pooled
 * buffer, by a pixel transfer if possible and otherwise by the image context, then stamped with
 * the clock's time and delivered. The pool, transfers, context and report flag are used on that
 * queue without a lock; settings and callbacks are shared between threads under settingsLock and
 * callbacksLock.
 */
#include "app/framepath/camera_capture.h"

#include <cmath>
#include <variant>
#include <vector>

#include "app/framepath/canvas.h"
#include "app/framepath/capture_format.h"

namespace lumivane::framepath {

namespace {

using platform::imaging::PixelTransferSession;

// Every delivered frame carries this duration, whatever the camera's own rate.
constexpr platform::MediaTime canvasFrameDuration = platform::MediaTime::make(1, 30);

// The settings a picture was made for, as it carries them: zoom, pan x, pan y, highest zoom.
constexpr const char* madeForKeys[4] = {"LumivanePictureZoom", "LumivanePicturePanX", "LumivanePicturePanY",
                                        "LumivanePictureMaxZoom"};

}  // namespace

// Hooks up the callbacks here and not in the constructor, because weak_from_this gives an empty
// pointer until a shared_ptr owns the object. The callbacks hold weak pointers: the engine owns
// the session and output, so strong ones could form a cycle that keeps it alive.
std::shared_ptr<CameraCapture> CameraCapture::create(const CaptureEnvironment& environment) {
    auto engine = std::shared_ptr<CameraCapture>(new CameraCapture(environment));
    engine->output->setVideoSettings({canvas::pixelFormat});
    // Pictures that arrive while the queue is still busy are dropped rather than piling up as
    // delay.
    engine->output->setAlwaysDiscardsLateVideoFrames(true);
    engine->output->setSampleBufferDelegate(engine->weak_from_this(), engine->queue_);
    engine->output->setPictureNeed([weak = engine->weak_from_this()](int width, int height) {
        auto self = weak.lock();
        if (!self || width <= 0 || height <= 0) return std::optional<platform::capture::PictureNeed>();
        return std::optional(pictureNeed(self->picture(), width, height));
    });
    engine->runtimeErrorObserver = engine->session->observeRuntimeErrors(
        engine->mainQueue_,
        [weak = engine->weak_from_this()](const platform::Error&, const std::shared_ptr<platform::capture::Device>& camera) {
            auto self = weak.lock();
            if (!self) return;
            RuntimeErrorCallback callback;
            {
                // The callback is copied under the lock and called after its release, so it may
                // itself set callbacks without a deadlock. Frame and format callbacks are called
                // in the same way.
                std::lock_guard guard(self->callbacksLock);
                callback = self->onRuntimeError;
            }
            if (callback) callback(camera ? camera->uniqueID() : std::string());
        });
    return engine;
}

CameraCapture::CameraCapture(const CaptureEnvironment& environment)
    : captureSystem_(environment.capture),
      mainQueue_(environment.mainQueue),
      clock_(environment.clock),
      canvasBuffers_(environment.canvasBuffers),
      session(environment.capture->makeSession()),
      output(environment.capture->makeVideoDataOutput()),
      queue_(environment.queues->makeSerialQueue(std::string(queueLabel), platform::QueueQoS::userInteractive)) {}

CameraCapture::~CameraCapture() {
    // Nothing can be left to the capture queue any more: it goes with the engine.
    if (session->isRunning()) session->stopRunning();
}

// Switches to the given camera, or stops when it is null. Returns none on success and a
// user-facing text on failure. A failure after this point leaves the session without inputs and
// outputs and `device` null.
std::optional<std::string> CameraCapture::run(std::shared_ptr<platform::capture::Device> camera) {
    {
        // Cleared before the session changes, so that a late picture from the previous camera
        // matches no running device and cannot use up the new run's format report.
        std::lock_guard guard(settingsLock);
        device = nullptr;
    }
    // The flag belongs to the capture queue, so it is reset there. The queue is serial, so this
    // happens before the start queued at the end.
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reportedFormat = false;
    });
    // Every return below must commit first, to pair with this begin.
    session->beginConfiguration();
    for (const auto& input : session->inputs()) session->removeInput(input);
    for (const auto& existing : session->outputs()) session->removeOutput(existing);

    if (!camera) {
        session->commitConfiguration();
        // Stopping is queued because it frees the pool, transfers and context, which a conversion
        // on that queue may be using.
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->stopSteps();
        });
        return std::nullopt;
    }
    auto made = captureSystem_->makeDeviceInput(camera);
    if (const auto* error = std::get_if<platform::Error>(&made)) {
        session->commitConfiguration();
        return error->localizedDescription;
    }
    auto input = std::get<std::shared_ptr<platform::capture::DeviceInput>>(std::move(made));
    if (!input || !session->canAddInput(input) || !session->canAddOutput(output)) {
        session->commitConfiguration();
        return "Can't read from " + camera->localizedName() + ".";
    }
    session->addInput(std::move(input));
    session->addOutput(output);
    session->commitConfiguration();
    {
        // Set after the commit. A picture that arrives in between is still converted and
        // delivered, but leaves the format report to a later one.
        std::lock_guard guard(settingsLock);
        device = std::move(camera);
    }
    // Changing cameras while the session runs needs no new start, hence the check.
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && !self->session->isRunning()) self->session->startRunning();
    });
    return std::nullopt;
}

// A delivery that has already copied the old callback may still call it after this returns.
void CameraCapture::setOnFrame(FrameCallback callback) {
    std::lock_guard guard(callbacksLock);
    onFrame = std::move(callback);
}

void CameraCapture::setOnRuntimeError(RuntimeErrorCallback callback) {
    std::lock_guard guard(callbacksLock);
    onRuntimeError = std::move(callback);
}

void CameraCapture::setOnFormatReport(FormatReportCallback callback) {
    std::lock_guard guard(callbacksLock);
    onFormatReport = std::move(callback);
}

PictureSettings CameraCapture::picture() const {
    std::lock_guard guard(settingsLock);
    return currentPicture;
}

// Applies from the next picture need on. Pictures that already carry the settings they were made
// for keep those.
void CameraCapture::setPicture(const PictureSettings& picture) {
    std::lock_guard guard(settingsLock);
    currentPicture = picture;
}

bool CameraCapture::previewOnly() const {
    std::lock_guard guard(settingsLock);
    return currentPreviewOnly;
}

void CameraCapture::setPreviewOnly(bool previewOnly) {
    std::lock_guard guard(settingsLock);
    currentPreviewOnly = previewOnly;
}

// Takes no lock, although the capture queue writes these fields; the values are consistent when
// read on that queue or while it is idle.
CameraCapture::ConversionState CameraCapture::conversionState() const {
    return {pool != nullptr,         fitTransfer != nullptr, cropTransfer != nullptr,
            ciContext != nullptr,    framesWithoutCoreImage, reportedFormat};
}

// Tells the capture side which part of a width by height picture is needed and at what scale. At
// zoom 100 that is the whole picture; at other zooms it is the window plus a margin. The settings
// go along as attachments for pictureFor to read back.
platform::capture::PictureNeed CameraCapture::pictureNeed(const PictureSettings& settings, int width, int height) {
    const PictureWindow window = settings.window(width, height);
    platform::capture::PictureNeed need{0, 0, width, height, window.scale, {}};
    if (settings.zoom != 100) {
        // The window and the image path's margin, inside the picture, out to whole pixels; the
        // window's y counts up from the bottom, the need's down from the top.
        const double left = std::max(0.0, window.centreX - window.width / 2 - cropMargin);
        const double right = std::min(static_cast<double>(width), window.centreX + window.width / 2 + cropMargin);
        const double bottom = std::max(0.0, window.centreY - window.height / 2 - cropMargin);
        const double top = std::min(static_cast<double>(height), window.centreY + window.height / 2 + cropMargin);
        need.x = static_cast<int>(std::floor(left));
        // Flips the axis. Leaving the margin aside, a window from 430 to 970 in a picture 1080
        // high starts at y = 110, and the next lines end it at 650.
        need.y = static_cast<int>(std::floor(height - top));
        need.width = static_cast<int>(std::ceil(right)) - need.x;
        need.height = static_cast<int>(std::ceil(height - bottom)) - need.y;
    }
    const int64_t values[4] = {settings.zoom, settings.panX, settings.panY, settings.maxZoom};
    for (size_t i = 0; i < 4; ++i) need.attachments.emplace_back(madeForKeys[i], values[i]);
    return need;
}

// Prefers the settings the picture was made for, so that a setPicture call made while it was on
// its way does not change how it is cut.
PictureSettings CameraCapture::pictureFor(const platform::PixelBuffer& source) const {
    int64_t values[4];
    for (size_t i = 0; i < 4; ++i) {
        const auto value = source.attachments().getAs<int64_t>(madeForKeys[i]);
        // The four values count as a set: if one is missing, the current settings replace them all
        // rather than mixing old and new.
        if (!value) return picture();
        values[i] = *value;
    }
    return PictureSettings{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                           static_cast<int>(values[3])};
}

// Must run on the capture queue. The session stops before the conversion objects go; the next
// run's pictures create them again on demand.
void CameraCapture::stopSteps() {
    if (session->isRunning()) session->stopRunning();
    ciContext.reset();
    pool.reset();
    for (auto* transfer : {&fitTransfer, &cropTransfer}) {
        if (*transfer) (*transfer)->invalidate();
        transfer->reset();
    }
}

void CameraCapture::captureOutput(const std::shared_ptr<platform::SampleBuffer>& sample,
                                  const std::shared_ptr<platform::capture::Device>& camera) {
    const uint64_t now = platform::hostNowNs(*clock_);
    bool previewOnly;
    {
        std::lock_guard guard(settingsLock);
        previewOnly = currentPreviewOnly;
    }
    // Comes before the costly work, so a picture the pacer turns away is neither converted nor
    // reported.
    if (!pacer.admit(now, previewOnly)) return;
    const auto source = sample ? sample->imageBuffer() : nullptr;
    if (!source) return;

    if (!reportedFormat) {
        // The report belongs to the run: a picture still on its way from the camera of an earlier
        // run (or from none) neither describes this run nor uses up its report.
        std::shared_ptr<platform::capture::Device> running;
        {
            std::lock_guard guard(settingsLock);
            running = device;
        }
        if (camera && camera == running) {
            // Set even when no callback is installed, so onFormatReport has to be in place before
            // a run's first picture to hear of it.
            reportedFormat = true;
            FormatReportCallback report;
            {
                std::lock_guard guard(callbacksLock);
                report = onFormatReport;
            }
            // A picture decoded smaller tells the camera's own size.
            const auto& attachments = source->attachments();
            const auto width = attachments.getAs<int64_t>(platform::attachment_key::cameraPictureWidth);
            const auto height = attachments.getAs<int64_t>(platform::attachment_key::cameraPictureHeight);
            if (report) {
                report(formatReport(camera.get(), width ? static_cast<int>(*width) : source->width(),
                                    height ? static_cast<int>(*height) : source->height()),
                       camera->uniqueID());
            }
        }
    }
    // Created with the first picture that needs it. If that fails the picture is dropped, and the
    // next one tries again.
    if (!pool && !makePool()) return;
    auto canvasBuffer = pool->createPixelBuffer();
    if (!canvasBuffer) return;
    convert(*source, *canvasBuffer);

    // Must stay ahead of the next statement, which moves canvasBuffer away.
    auto format = platform::FormatDescription::createForImageBuffer(*canvasBuffer);
    auto frame = platform::SampleBuffer::createReadyWithImageBuffer(
        std::move(canvasBuffer), std::move(format),
        {canvasFrameDuration, clock_->now(), platform::MediaTime::invalidTime()});
    if (!frame) return;
    FrameCallback deliver;
    {
        std::lock_guard guard(callbacksLock);
        deliver = onFrame;
    }
    if (deliver) deliver(frame);
}

bool CameraCapture::makePool() {
    pool = platform::PixelBufferPool::create(
        {.width = canvas::width, .height = canvas::height, .pixelFormat = canvas::pixelFormat, .surfaceBacked = true},
        std::nullopt, canvasBuffers_);
    if (!pool) return false;
    // Keep the minimum number of buffers ready, so that the first frames do not each allocate.
    std::vector<std::shared_ptr<platform::PixelBuffer>> warm;
    // Holding all the buffers at once makes the pool create separate ones; released one by one,
    // the same buffer could come back every time. They return to the pool when `warm` goes.
    for (size_t i = 0; i < poolMinimumBufferCount; ++i) warm.push_back(pool->createPixelBuffer());
    return true;
}

void CameraCapture::convert(platform::PixelBuffer& source, platform::PixelBuffer& canvas) {
    if (!transferConvert(source, canvas)) {
        imageConvert(source, canvas);
        return;
    }
    // Counts pictures in a row that did without the image context, and frees it once the limit is
    // reached. imageConvert sets the count back to 0, so occasional use keeps the context alive.
    if (ciContext && ++framesWithoutCoreImage >= framesBeforeImageContextRelease) {
        ciContext.reset();
        framesWithoutCoreImage = 0;
    }
}

// Returns false when no transfer session can be made, the transfer fails or the window does not
// fit; convert then draws the picture by the image path.
bool CameraCapture::transferConvert(platform::PixelBuffer& source, platform::PixelBuffer& canvas) {
    const PictureSettings settings = pictureFor(source);
    if (settings.zoom == 100) {
        // The whole picture is wanted here, so an aperture still on the buffer must not limit it.
        source.attachments().remove(platform::attachment_key::cleanAperture);
        if (!fitTransfer) fitTransfer = PixelTransferSession::create(PixelTransferSession::ScalingMode::letterbox);
        if (!fitTransfer) return false;
        return !fitTransfer->transferImage(source, canvas);
    }
    const double w = source.width();
    const double h = source.height();
    // For a 1920 by 1080 picture and a window centred on (1200, 640), the offsets below are 1200 -
    // 960 = 240 to the right and 540 - 640 = -100, which is upwards.
    const PictureWindow window = settings.window(w, h);
    // Cropping cannot add a border: a window of 1600 by 900 on a 1280 by 720 picture has to go to
    // the image path.
    if (w < window.width || h < window.height) return false;
    // The aperture's offsets count right and down from the picture's centre; the window's centre
    // counts up from the bottom.
    source.attachments().set(platform::attachment_key::cleanAperture,
                             platform::CleanAperture{window.width, window.height, window.centreX - w / 2,
                                                     h / 2 - window.centreY});
    if (!cropTransfer) {
        cropTransfer = PixelTransferSession::create(PixelTransferSession::ScalingMode::cropSourceToCleanAperture);
    }
    if (!cropTransfer) return false;
    return !cropTransfer->transferImage(source, canvas);
}

void CameraCapture::imageConvert(platform::PixelBuffer& source, platform::PixelBuffer& canvas) {
    framesWithoutCoreImage = 0;
    // transferConvert may have set an aperture just before it failed; left in place, it would
    // still be among the attachments propagated to the canvas at the end.
    source.attachments().remove(platform::attachment_key::cleanAperture);
    const PictureSettings settings = pictureFor(source);
    const int w = source.width();
    const int h = source.height();
    const PictureWindow window = settings.window(w, h);
    const double s = window.scale;
    // A scale this close to 1 is treated as exactly 1, and the whole picture is passed on, merely
    // shifted.
    const bool unscaled = std::abs(s - 1) <= scaleTolerance;

    platform::imaging::ImageRequest request;
    if (settings.zoom <= 100 || unscaled) {
        request.crop = {0, 0, w, h};
        request.scale = unscaled ? 1 : s;
    } else {
        // The window and a margin for the filter's reach, inside the picture, out to whole pixels.
        const double left = std::max(0.0, window.centreX - window.width / 2 - cropMargin);
        const double bottom = std::max(0.0, window.centreY - window.height / 2 - cropMargin);
        const double right = std::min(static_cast<double>(w), window.centreX + window.width / 2 + cropMargin);
        const double top = std::min(static_cast<double>(h), window.centreY + window.height / 2 + cropMargin);
        // Rounds outwards so that no needed pixel is lost: a span from 100.4 to 900.2 becomes 100
        // to 901, 801 wide. Here y counts up from the bottom, unlike in pictureNeed.
        const int x0 = static_cast<int>(std::floor(left));
        const int y0 = static_cast<int>(std::floor(bottom));
        request.crop = {x0, y0, static_cast<int>(std::ceil(right)) - x0, static_cast<int>(std::ceil(top)) - y0};
        request.scale = s;
    }
    // The window's centre lands on the canvas's centre.
    request.translateX = static_cast<int>(std::lround(canvas::width / 2.0 - s * window.centreX));
    // On a canvas 1080 high, scale 2 and a centre at y = 300 give 540 - 600 = -60. Rounding keeps
    // the shift to whole pixels.
    request.translateY = static_cast<int>(std::lround(canvas::height / 2.0 - s * window.centreY));

    // Made when the transfer path first fails, then kept for later pictures until convert releases
    // it.
    if (!ciContext) ciContext = platform::imaging::ImageContext::create();
    if (ciContext->render(source, request, canvas)) {
        // A picture the image path cannot draw shows black rather than a recycled buffer's last frame.
        static constexpr uint8_t black[4] = {0, 0, 0, 255};
        platform::fillRows(canvas, black);
    }
    source.attachments().propagateTo(canvas.attachments());
}

}  // namespace lumivane::framepath
