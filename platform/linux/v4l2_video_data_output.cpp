#include "platform/linux/v4l2_video_data_output.h"

namespace lumivane::linux_os {

void V4L2VideoDataOutput::setVideoSettings(const VideoSettings&) {
    // Every picture is 'BGRA', the one format the app asks for.
}

uint64_t V4L2VideoDataOutput::damagedCount() const {
    std::lock_guard guard(lock);
    return damaged_;
}

void V4L2VideoDataOutput::deliver(const V4L2Frame& frame, const std::shared_ptr<platform::capture::Device>& camera,
                                  platform::MediaTime presentationTime, platform::MediaTime duration) {
    const auto delivery = beginDelivery();
    if (!delivery) return;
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
    deliverPicture(*delivery, std::move(picture), presentationTime, duration, camera);
}

}  // namespace lumivane::linux_os
