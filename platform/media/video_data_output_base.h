#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/media/capture.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::platform {

// What every video data output keeps alike: the delegate and its queue, and the late-frame rule.
// While late frames are discarded, a picture that comes before the delegate has returned from the
// previous one is dropped (and counted) before any work is done on it; the output never waits.
// An output keeps only what differs: how a camera's frame becomes the picture it hands on. Made
// with `std::shared_ptr`.
//
// Any thread: guarded by `lock`, which guards the output's own fields too; the delegate is called
// on its queue, outside it.
class VideoDataOutputBase : public capture::VideoDataOutput,
                            public std::enable_shared_from_this<VideoDataOutputBase> {
public:
    void setAlwaysDiscardsLateVideoFrames(bool discards) override;
    void setSampleBufferDelegate(std::weak_ptr<capture::SampleBufferDelegate> delegate,
                                 std::shared_ptr<SerialQueue> queue) override;

    bool alwaysDiscardsLateVideoFrames() const;
    uint64_t discardedCount() const;  // dropped as late

protected:
    VideoDataOutputBase() = default;

    // Where the next picture goes.
    struct Delivery {
        std::weak_ptr<capture::SampleBufferDelegate> delegate;
        std::shared_ptr<SerialQueue> queue;
    };
    // Where the next picture goes: none while no delegate queue is set, or while it is to be
    // dropped as late.
    std::optional<Delivery> beginDelivery();
    // Hands `picture`, taken by `camera` at `presentationTime`, to the delegate on its queue; the
    // next picture is late until the delegate has returned.
    void deliverPicture(const Delivery& delivery, std::shared_ptr<PixelBuffer> picture, MediaTime presentationTime,
                        MediaTime duration, std::shared_ptr<capture::Device> camera);

    mutable std::mutex lock;

private:
    void delivered();

    bool discardsLate_ = true;
    std::weak_ptr<capture::SampleBufferDelegate> delegate_;
    std::shared_ptr<SerialQueue> queue_;
    bool pending_ = false;
    uint64_t discarded_ = 0;
};

}  // namespace lumivane::platform
