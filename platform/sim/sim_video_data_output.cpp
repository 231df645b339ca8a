/*
 * Converts a camera picture to the requested pixel format when its own differs, then hands it to
 * the base class for delivery. The delivery from `beginDelivery` is obtained first, so a picture
 * that gets none costs no conversion.
 */
#include "platform/sim/sim_video_data_output.h"

#include "platform/imaging/pixel_conversion.h"

namespace lumivane::sim {

void SimVideoDataOutput::setVideoSettings(const VideoSettings& settings) {
    std::lock_guard guard(lock);
    settings_ = settings;
}

platform::capture::VideoDataOutput::VideoSettings SimVideoDataOutput::videoSettings() const {
    std::lock_guard guard(lock);
    return settings_;
}

void SimVideoDataOutput::deliver(std::shared_ptr<platform::PixelBuffer> picture, platform::MediaTime presentationTime,
                                 platform::MediaTime duration, std::shared_ptr<platform::capture::Device> camera) {
    const auto delivery = beginDelivery();
    if (!delivery) return;
    // One copy of the settings serves the whole call, so the pool and the comparison agree even if
    // `setVideoSettings` runs meanwhile.
    const VideoSettings settings = videoSettings();
    std::shared_ptr<platform::PixelBuffer> image = std::move(picture);
    if (image->pixelFormat() != settings.pixelFormat) {
        std::shared_ptr<platform::PixelBufferPool> pool;
        {
            std::lock_guard guard(lock);
            // A pool makes buffers of one size and format, so a change from 1280 × 720 to 640 ×
            // 480 pictures replaces it.
            const bool fits = pool_ && pool_->spec().width == image->width() &&
                              pool_->spec().height == image->height() && pool_->spec().pixelFormat == settings.pixelFormat;
            if (!fits) {
                pool_ = platform::PixelBufferPool::create(
                    {.width = image->width(), .height = image->height(), .pixelFormat = settings.pixelFormat});
            }
            pool = pool_;
        }
        auto converted = pool ? pool->createPixelBuffer() : nullptr;
        // A true result from `convertPixels` means failure, and the picture is then dropped.
        if (!converted || platform::imaging::convertPixels(*image, *converted)) return;
        image = std::move(converted);
    }
    deliverPicture(*delivery, std::move(image), presentationTime, duration, std::move(camera));
}

}  // namespace lumivane::sim
