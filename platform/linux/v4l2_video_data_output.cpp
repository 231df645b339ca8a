/*
 * Makes a delivered picture out of a dequeued frame. deliver() claims a delivery, asks the need
 * source which part and scale are wanted, decodes into a pooled buffer and passes it on with fresh
 * attachments; a step that fails drops the frame. needSource_ and damaged_ are touched only under
 * the lock, as other threads may set or read them.
 */
#include "platform/linux/v4l2_video_data_output.h"

#include <linux/videodev2.h>

namespace lumivane::linux_os {

void V4L2VideoDataOutput::setVideoSettings(const VideoSettings&) {
    // Every picture is 'BGRA', the one format the app asks for.
}

void V4L2VideoDataOutput::setPictureNeed(platform::capture::PictureNeedSource source) {
    std::lock_guard guard(lock);
    needSource_ = std::move(source);
}

uint64_t V4L2VideoDataOutput::damagedCount() const {
    std::lock_guard guard(lock);
    return damaged_;
}

void V4L2VideoDataOutput::deliver(const V4L2Frame& frame, const std::shared_ptr<platform::capture::Device>& camera,
                                  platform::MediaTime presentationTime, platform::MediaTime duration) {
    const auto delivery = beginDelivery();
    if (!delivery) return;
    platform::capture::PictureNeedSource source;
    {
        std::lock_guard guard(lock);
        // Copied so that the source is called outside the lock and may itself call
        // setPictureNeed().
        source = needSource_;
    }
    // Only a compressed frame costs less for being made in part.
    std::optional<platform::capture::PictureNeed> need;
    if (source && frame.pixelFormat == V4L2_PIX_FMT_MJPEG) need = source(frame.width, frame.height);
    // A 1920x1080 MJPEG frame needed at scale 0.3 is decoded at one half, 960x540.
    const auto [width, height] = need ? V4L2FrameDecoder::decodedSize(frame, need->scale) : std::pair{frame.width, frame.height};
    // The pool serves one size, so it is replaced when the frame or the needed scale changes that
    // size.
    const bool fits = pool_ && pool_->spec().width == width && pool_->spec().height == height;
    if (!fits) {
        pool_ = platform::PixelBufferPool::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra});
    }
    auto picture = pool_ ? pool_->createPixelBuffer() : nullptr;
    if (!picture) return;
    std::optional<V4L2FrameDecoder::Part> part;
    // The part stays in the frame's own pixels even when the picture is made smaller.
    if (need) part = V4L2FrameDecoder::Part{need->x, need->y, need->width, need->height};
    if (!decoder_.decode(frame, *picture, part)) {
        std::lock_guard guard(lock);
        ++damaged_;
        return;
    }
    // A recycled picture keeps what it was made for last time: it is told anew.
    auto& attachments = picture->attachments();
    attachments.removeAll();
    if (need) {
        for (const auto& [key, value] : need->attachments) attachments.set(key, value);
        // The picture may be scaled down, so the camera's full size travels with it.
        attachments.set(platform::attachment_key::cameraPictureWidth, int64_t{frame.width});
        attachments.set(platform::attachment_key::cameraPictureHeight, int64_t{frame.height});
    }
    deliverPicture(*delivery, std::move(picture), presentationTime, duration, camera);
}

}  // namespace lumivane::linux_os
