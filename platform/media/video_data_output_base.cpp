/*
 * Hands pictures to a delegate on the delegate's own queue. `beginDelivery` decides whether a
 * frame goes out and captures the receiver, `deliverPicture` wraps the picture in a sample and
 * queues it, and `delivered` then clears `pending_`, the mark that makes later frames count as
 * late.
 */
#include "platform/media/video_data_output_base.h"

#include "platform/media/format_description.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::platform {

void VideoDataOutputBase::setAlwaysDiscardsLateVideoFrames(bool discards) {
    std::lock_guard guard(lock);
    discardsLate_ = discards;
}

void VideoDataOutputBase::setSampleBufferDelegate(std::weak_ptr<capture::SampleBufferDelegate> delegate,
                                                  std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(lock);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

bool VideoDataOutputBase::alwaysDiscardsLateVideoFrames() const {
    std::lock_guard guard(lock);
    return discardsLate_;
}

uint64_t VideoDataOutputBase::discardedCount() const {
    std::lock_guard guard(lock);
    return discarded_;
}

std::optional<VideoDataOutputBase::Delivery> VideoDataOutputBase::beginDelivery() {
    std::lock_guard guard(lock);
    // Without a queue the frame is turned away but not counted as discarded.
    if (!queue_) return std::nullopt;
    if (pending_ && discardsLate_) {
        ++discarded_;
        return std::nullopt;
    }
    return Delivery{delegate_, queue_};
}

void VideoDataOutputBase::deliverPicture(const Delivery& delivery, std::shared_ptr<PixelBuffer> picture,
                                         MediaTime presentationTime, MediaTime duration,
                                         std::shared_ptr<capture::Device> camera) {
    // The description is read from the picture before the next statement moves it away; `picture`
    // must not be null.
    auto format = FormatDescription::createForImageBuffer(*picture);
    auto sample = SampleBuffer::createReadyWithImageBuffer(std::move(picture), std::move(format),
                                                           {duration, presentationTime, MediaTime::invalidTime()});
    if (!sample) return;
    {
        std::lock_guard guard(lock);
        // Set before the block is queued; set afterwards, it could overwrite the reset by a block
        // that had already run.
        pending_ = true;
    }
    delivery.queue->async([weak = weak_from_this(), delegate = delivery.delegate, sample = std::move(sample),
                           camera = std::move(camera)] {
        // The delegate and output are held weakly and may be gone by now. `delivered` runs even
        // without a receiver, so a vanished delegate doesn't leave the mark set.
        if (auto receiver = delegate.lock()) receiver->captureOutput(sample, camera);
        if (auto output = weak.lock()) output->delivered();
    });
}

void VideoDataOutputBase::delivered() {
    std::lock_guard guard(lock);
    pending_ = false;
}

}  // namespace lumivane::platform
