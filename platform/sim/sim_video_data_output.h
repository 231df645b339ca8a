#pragma once

#include <memory>

#include "platform/media/capture.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/video_data_output_base.h"

namespace lumivane::sim {

// The simulated video data output: converts each picture of the session's camera into the pixel
// format its settings ask for (as the system does, with libyuv) and hands it to the delegate on
// the delegate's queue. While late frames are discarded, a picture that comes before the delegate
// has returned from the previous one is dropped; the output never waits.
//
// Any thread: guarded by `lock`; the delegate is called on its queue, outside it.
class SimVideoDataOutput final : public platform::VideoDataOutputBase {
public:
    static std::shared_ptr<SimVideoDataOutput> create() {
        return std::shared_ptr<SimVideoDataOutput>(new SimVideoDataOutput());
    }

    void setVideoSettings(const VideoSettings& settings) override;

    // From the session's camera, on the camera's queue.
    void deliver(std::shared_ptr<platform::PixelBuffer> picture, platform::MediaTime presentationTime,
                 platform::MediaTime duration, std::shared_ptr<platform::capture::Device> camera = nullptr);

    VideoSettings videoSettings() const;

private:
    SimVideoDataOutput() = default;

    VideoSettings settings_;
    std::shared_ptr<platform::PixelBufferPool> pool_;  // for converted pictures
};

}  // namespace lumivane::sim
