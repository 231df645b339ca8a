/*
 * Films the test card with a repeating timer on the camera's queue. `startStreaming` stores the
 * handler, raises the generation and arms the timer; each tick then enters `produceFrame`. That
 * copies the shared state under the lock, draws and if necessary converts the picture, and calls
 * the handler with the lock released. Changing the format of a running camera goes through
 * `startStreaming` again, so the new rate takes effect.
 */
#include "platform/sim/synthetic_camera.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/imaging/pixel_conversion.h"

namespace lumivane::sim {

namespace {

// Gives 0 for a format without ranges, which `activeVideoMinFrameDuration` reports as an invalid
// time.
double highestFrameRate(const platform::capture::DeviceFormat& format) {
    double highest = 0;
    for (const auto& range : format.videoSupportedFrameRateRanges) highest = std::max(highest, range.maxFrameRate);
    return highest;
}

}  // namespace

std::shared_ptr<SyntheticCamera> SyntheticCamera::create(Description description,
                                                         std::shared_ptr<platform::SerialQueue> queue,
                                                         std::shared_ptr<platform::HostClock> clock) {
    if (description.formats.empty() || description.activeFormatIndex >= description.formats.size() || !queue ||
        !clock) {
        return nullptr;
    }
    // Read before the description is moved into the constructor.
    const size_t active = description.activeFormatIndex;
    auto camera = std::shared_ptr<SyntheticCamera>(new SyntheticCamera(std::move(description), std::move(queue),
                                                                       std::move(clock)));
    camera->activeFormatIndex_ = active;
    return camera;
}

SyntheticCamera::~SyntheticCamera() {
    // The timer's handler holds the camera only weakly, so this can run while it is still
    // streaming.
    if (timer_) timer_->cancel();
}

std::string SyntheticCamera::usbUniqueID(uint32_t location, uint16_t vendor, uint16_t product) {
    // The text takes 2 + 8 + 4 + 4 = 18 characters and a terminating zero, so it fits.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08x%04x%04x", location, vendor, product);
    return text;
}

std::string SyntheticCamera::usbModelID(uint16_t vendor, uint16_t product) {
    return "UVC Camera VendorID_" + std::to_string(vendor) + " ProductID_" + std::to_string(product);
}

platform::capture::DeviceFormat SyntheticCamera::format(platform::FourCC pixelFormat, int width, int height,
                                                        double frameRate) {
    return {pixelFormat, width, height, {{1, frameRate}}};
}

platform::capture::DeviceFormat SyntheticCamera::activeFormat() const {
    std::lock_guard guard(lock);
    return description_.formats[activeFormatIndex_];
}

// Takes the lock through `activeFormat`, so it must not be called with `lock` held. A rate of
// 29.97 becomes 100/2997 of a second.
platform::MediaTime SyntheticCamera::activeVideoMinFrameDuration() const {
    const double rate = highestFrameRate(activeFormat());
    if (!(rate > 0)) return platform::MediaTime::invalidTime();
    // Hundredths of a frame per second keep rates such as 29.97 exact.
    return platform::MediaTime::make(100, static_cast<int32_t>(std::lround(rate * 100)));
}

int64_t SyntheticCamera::exposureMode() const {
    std::lock_guard guard(lock);
    return modes_.exposure;
}

int64_t SyntheticCamera::focusMode() const {
    std::lock_guard guard(lock);
    return modes_.focus;
}

int64_t SyntheticCamera::whiteBalanceMode() const {
    std::lock_guard guard(lock);
    return modes_.whiteBalance;
}

void SyntheticCamera::setModes(const Modes& modes) {
    std::lock_guard guard(lock);
    modes_ = modes;
}

bool SyntheticCamera::setActiveFormat(size_t index) {
    FrameHandler handler;
    {
        std::lock_guard guard(lock);
        // A bad index leaves both the format and a running timer untouched.
        if (index >= description_.formats.size()) return false;
        activeFormatIndex_ = index;
        // Copied out because `startStreaming` takes the same non-recursive mutex and would
        // deadlock if called in this scope.
        handler = handler_;
    }
    // The frame rate may have changed with the format.
    if (handler) startStreaming(std::move(handler));
    return true;
}

void SyntheticCamera::setPictureAdjustments(const PictureAdjustments& adjustments) {
    std::lock_guard guard(lock);
    adjustments_ = adjustments;
}

PictureAdjustments SyntheticCamera::pictureAdjustments() const {
    std::lock_guard guard(lock);
    return adjustments_;
}

void SyntheticCamera::setHeldExclusivelyBy(std::optional<std::string> appName) {
    std::lock_guard guard(lock);
    heldBy_ = std::move(appName);
}

std::optional<std::string> SyntheticCamera::heldExclusivelyBy() const {
    std::lock_guard guard(lock);
    return heldBy_;
}

void SyntheticCamera::startStreaming(FrameHandler handler) {
    const platform::MediaTime duration = activeVideoMinFrameDuration();
    // When the duration gives no nanoseconds, the camera ticks about 30 times a second, every
    // 33,333,333 ns.
    const auto intervalNs = platform::unsignedNanoseconds(duration).value_or(1'000'000'000 / 30);
    auto timer = queue_->makeTimer();
    std::shared_ptr<platform::TimerSource> previous;
    uint64_t generation;
    {
        std::lock_guard guard(lock);
        handler_ = std::move(handler);
        // Marks ticks of earlier timers as stale: one that is already queued carries the old
        // number and `produceFrame` ignores it. Cancelling the timer alone would not rule out such
        // a tick.
        generation = ++generation_;
        previous = std::exchange(timer_, timer);
    }
    if (previous) previous->cancel();
    // A strong pointer here would form a cycle, since the camera owns the timer and the timer owns
    // this handler.
    timer->setEventHandler([weak = weak_from_this(), generation] {
        if (auto camera = weak.lock()) camera->produceFrame(generation);
    });
    timer->schedule(platform::Nanoseconds::zero(), platform::Nanoseconds(intervalNs), platform::Nanoseconds::zero());
    timer->resume();
}

void SyntheticCamera::stopStreaming() {
    std::shared_ptr<platform::TimerSource> timer;
    {
        std::lock_guard guard(lock);
        handler_ = nullptr;
        // Raised here too, so that a tick left over from before the stop stays stale even if
        // streaming starts again.
        ++generation_;
        timer = std::exchange(timer_, nullptr);
    }
    if (timer) timer->cancel();
}

bool SyntheticCamera::isStreaming() const {
    std::lock_guard guard(lock);
    return handler_ != nullptr;
}

void SyntheticCamera::produceFrame(uint64_t generation) {
    FrameHandler handler;
    platform::capture::DeviceFormat format;
    PictureAdjustments adjustments;
    {
        std::lock_guard guard(lock);
        // Checked under the same lock that guards the copies below, so the handler, format and
        // adjustments belong to one moment.
        if (generation != generation_ || !handler_) return;
        handler = handler_;
        format = description_.formats[activeFormatIndex_];
        adjustments = adjustments_;
    }
    // One reading of the clock both places the moving square and stamps the picture, so content
    // and time agree.
    const platform::MediaTime now = clock_->now();
    auto picture = nativeBuffer(format);
    if (!picture) return;
    // `TestCard::draw` writes BGRA only, so other formats are drawn into a staging picture and
    // converted.
    if (format.mediaSubtype == platform::pixel_format::bgra) {
        TestCard::draw(*picture, adjustments, now.seconds());
    } else {
        // The staging picture never leaves this method and can be overwritten on each frame. The
        // native one goes to the handler, which may keep it, so it comes from the pool.
        if (!staging_ || staging_->width() != format.width || staging_->height() != format.height) {
            staging_ = platform::PixelBuffer::create(
                {.width = format.width, .height = format.height, .pixelFormat = platform::pixel_format::bgra});
            if (!staging_) return;
        }
        TestCard::draw(*staging_, adjustments, now.seconds());
        if (platform::imaging::convertPixels(*staging_, *picture)) return;
    }
    // No lock is held here, so the handler may itself call `stopStreaming` or `setActiveFormat`.
    handler(std::move(picture), now, activeVideoMinFrameDuration());
}

// Replaces the pool when the size or pixel format changes. Null means that no buffer could be
// made, and the caller skips the frame.
std::shared_ptr<platform::PixelBuffer> SyntheticCamera::nativeBuffer(const platform::capture::DeviceFormat& format) {
    const bool fits = pool_ && pool_->spec().width == format.width && pool_->spec().height == format.height &&
                      pool_->spec().pixelFormat == format.mediaSubtype;
    if (!fits) {
        pool_ = platform::PixelBufferPool::create(
            {.width = format.width, .height = format.height, .pixelFormat = format.mediaSubtype});
        if (!pool_) return nullptr;
    }
    return pool_->createPixelBuffer();
}

}  // namespace lumivane::sim
