#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/capture.h"
#include "platform/linux/v4l2_frame_decoder.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/video_data_output_base.h"

namespace lumivane::linux_os {

// The video data output on V4L2: decodes each frame the session dequeues into a 'BGRA' picture
// (the only format it offers) and hands it to the delegate on the delegate's queue. While late
// frames are discarded, a frame that comes before the delegate returned from the previous one is
// dropped before any decoding; the output never waits. Of an MJPEG frame it decodes only what the
// picture need asks for.
//
// Any thread: guarded by `lock`; `deliver` runs on the session's queue only, the delegate on its
// own queue outside the lock.
class V4L2VideoDataOutput final : public platform::VideoDataOutputBase {
public:
    static std::shared_ptr<V4L2VideoDataOutput> create() {
        return std::shared_ptr<V4L2VideoDataOutput>(new V4L2VideoDataOutput());
    }

    void setVideoSettings(const VideoSettings& settings) override;
    void setPictureNeed(platform::capture::PictureNeedSource source) override;

    // One dequeued frame of `camera`, taken at `presentationTime`. The frame's bytes are read
    // before this returns. Session queue.
    void deliver(const V4L2Frame& frame, const std::shared_ptr<platform::capture::Device>& camera,
                 platform::MediaTime presentationTime, platform::MediaTime duration);

    uint64_t damagedCount() const;  // refused by the decoder

private:
    V4L2VideoDataOutput() = default;

    uint64_t damaged_ = 0;
    platform::capture::PictureNeedSource needSource_;

    // Session queue only.
    V4L2FrameDecoder decoder_;
    std::shared_ptr<platform::PixelBufferPool> pool_;
};

}  // namespace lumivane::linux_os
