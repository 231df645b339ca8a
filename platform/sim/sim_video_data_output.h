#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/capture.h"
#include "platform/pixel_buffer_pool.h"

namespace lumivane::sim {

// The simulated video data output: converts each picture of the session's camera into the pixel
// format its settings ask for (as the system does, with libyuv) and hands it to the delegate on
// the delegate's queue. While late frames are discarded, a picture that comes before the delegate
// has returned from the previous one is dropped; the output never waits.
//
// Any thread: guarded by `lock`; the delegate is called on its queue, outside it.
class SimVideoDataOutput final : public platform::capture::VideoDataOutput,
                                 public std::enable_shared_from_this<SimVideoDataOutput> {
public:
    static std::shared_ptr<SimVideoDataOutput> create() {
        return std::shared_ptr<SimVideoDataOutput>(new SimVideoDataOutput());
    }

    void setVideoSettings(const VideoSettings& settings) override;
    void setAlwaysDiscardsLateVideoFrames(bool discards) override;
    void setSampleBufferDelegate(std::weak_ptr<platform::capture::SampleBufferDelegate> delegate,
                                 std::shared_ptr<platform::SerialQueue> queue) override;

    // From the session's camera, on the camera's queue.
    void deliver(std::shared_ptr<platform::PixelBuffer> picture, platform::MediaTime presentationTime,
                 platform::MediaTime duration, std::shared_ptr<platform::capture::Device> camera = nullptr);

    VideoSettings videoSettings() const;
    bool alwaysDiscardsLateVideoFrames() const;
    uint64_t discardedCount() const;  // dropped as late

private:
    SimVideoDataOutput() = default;
    void delivered();

    mutable std::mutex lock;
    VideoSettings settings_;
    bool discardsLate_ = true;
    std::weak_ptr<platform::capture::SampleBufferDelegate> delegate_;
    std::shared_ptr<platform::SerialQueue> queue_;
    bool pending_ = false;
    uint64_t discarded_ = 0;
    std::shared_ptr<platform::PixelBufferPool> pool_;  // for converted pictures
};

}  // namespace lumivane::sim
