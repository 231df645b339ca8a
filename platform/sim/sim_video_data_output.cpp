#include "platform/sim/sim_video_data_output.h"

#include "platform/imaging/pixel_conversion.h"

namespace lumivane::sim {

void SimVideoDataOutput::setVideoSettings(const VideoSettings& settings) {
    std::lock_guard guard(lock);
    settings_ = settings;
}

void SimVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discards) {
    std::lock_guard guard(lock);
    discardsLate_ = discards;
}

void SimVideoDataOutput::setSampleBufferDelegate(std::weak_ptr<platform::capture::SampleBufferDelegate> delegate,
                                                 std::shared_ptr<platform::SerialQueue> queue) {
    std::lock_guard guard(lock);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

platform::capture::VideoDataOutput::VideoSettings SimVideoDataOutput::videoSettings() const {
    std::lock_guard guard(lock);
    return settings_;
}

bool SimVideoDataOutput::alwaysDiscardsLateVideoFrames() const {
    std::lock_guard guard(lock);
    return discardsLate_;
}

uint64_t SimVideoDataOutput::discardedCount() const {
    std::lock_guard guard(lock);
    return discarded_;
}

void SimVideoDataOutput::deliver(std::shared_ptr<platform::PixelBuffer> picture, platform::MediaTime presentationTime,
                                 platform::MediaTime duration, std::shared_ptr<platform::capture::Device> camera) {
    VideoSettings settings;
    std::weak_ptr<platform::capture::SampleBufferDelegate> delegate;
    std::shared_ptr<platform::SerialQueue> queue;
    {
        std::lock_guard guard(lock);
        if (!queue_) return;
        if (pending_ && discardsLate_) {
            ++discarded_;
            return;
        }
        settings = settings_;
        delegate = delegate_;
        queue = queue_;
    }
    std::shared_ptr<platform::PixelBuffer> image = std::move(picture);
    if (image->pixelFormat() != settings.pixelFormat) {
        std::shared_ptr<platform::PixelBufferPool> pool;
        {
            std::lock_guard guard(lock);
            const bool fits = pool_ && pool_->spec().width == image->width() &&
                              pool_->spec().height == image->height() && pool_->spec().pixelFormat == settings.pixelFormat;
            if (!fits) {
                pool_ = platform::PixelBufferPool::create(
                    {.width = image->width(), .height = image->height(), .pixelFormat = settings.pixelFormat});
            }
            pool = pool_;
        }
        auto converted = pool ? pool->createPixelBuffer() : nullptr;
        if (!converted || platform::imaging::convertPixels(*image, *converted)) return;
        image = std::move(converted);
    }
    auto format = platform::FormatDescription::createForImageBuffer(*image);
    auto sample = platform::SampleBuffer::createReadyWithImageBuffer(
        std::move(image), std::move(format), {duration, presentationTime, platform::MediaTime::invalidTime()});
    if (!sample) return;
    {
        std::lock_guard guard(lock);
        pending_ = true;
    }
    queue->async([weak = weak_from_this(), delegate = std::move(delegate), sample = std::move(sample),
                  camera = std::move(camera)] {
        if (auto receiver = delegate.lock()) receiver->captureOutput(sample, camera);
        if (auto output = weak.lock()) output->delivered();
    });
}

void SimVideoDataOutput::delivered() {
    std::lock_guard guard(lock);
    pending_ = false;
}

}  // namespace lumivane::sim
