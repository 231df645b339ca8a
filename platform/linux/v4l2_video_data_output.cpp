#include "platform/linux/v4l2_video_data_output.h"

#include "platform/format_description.h"
#include "platform/sample_buffer.h"

namespace lumivane::linux_os {

void V4L2VideoDataOutput::setVideoSettings(const VideoSettings&) {
    // Every picture is 'BGRA', the one format the app asks for.
}

void V4L2VideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discards) {
    std::lock_guard guard(lock);
    discardsLate_ = discards;
}

void V4L2VideoDataOutput::setSampleBufferDelegate(std::weak_ptr<platform::capture::SampleBufferDelegate> delegate,
                                                  std::shared_ptr<platform::SerialQueue> queue) {
    std::lock_guard guard(lock);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

uint64_t V4L2VideoDataOutput::discardedCount() const {
    std::lock_guard guard(lock);
    return discarded_;
}

uint64_t V4L2VideoDataOutput::damagedCount() const {
    std::lock_guard guard(lock);
    return damaged_;
}

void V4L2VideoDataOutput::deliver(const V4L2Frame& frame, const std::shared_ptr<platform::capture::Device>& camera,
                                  platform::MediaTime presentationTime, platform::MediaTime duration) {
    std::weak_ptr<platform::capture::SampleBufferDelegate> delegate;
    std::shared_ptr<platform::SerialQueue> queue;
    {
        std::lock_guard guard(lock);
        if (!queue_) return;
        if (pending_ && discardsLate_) {
            ++discarded_;
            return;
        }
        delegate = delegate_;
        queue = queue_;
    }
    const bool fits = pool_ && pool_->spec().width == frame.width && pool_->spec().height == frame.height;
    if (!fits) {
        pool_ = platform::PixelBufferPool::create(
            {.width = frame.width, .height = frame.height, .pixelFormat = platform::pixel_format::bgra});
    }
    auto picture = pool_ ? pool_->createPixelBuffer() : nullptr;
    if (!picture) return;
    if (!decoder_.decode(frame, *picture)) {
        std::lock_guard guard(lock);
        ++damaged_;
        return;
    }
    auto format = platform::FormatDescription::createForImageBuffer(*picture);
    auto sample = platform::SampleBuffer::createReadyWithImageBuffer(
        std::move(picture), std::move(format), {duration, presentationTime, platform::MediaTime::invalidTime()});
    if (!sample) return;
    {
        std::lock_guard guard(lock);
        pending_ = true;
    }
    queue->async([weak = weak_from_this(), delegate = std::move(delegate), sample = std::move(sample), camera] {
        if (auto receiver = delegate.lock()) receiver->captureOutput(sample, camera);
        if (auto output = weak.lock()) output->delivered();
    });
}

void V4L2VideoDataOutput::delivered() {
    std::lock_guard guard(lock);
    pending_ = false;
}

}  // namespace lumivane::linux_os
