#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/capture_session_base.h"
#include "platform/base/host_clock.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/v4l2_device_input.h"
#include "platform/linux/v4l2_stream.h"
#include "platform/linux/v4l2_video_data_output.h"

namespace lumivane::linux_os {

// The capture session on V4L2: while it runs with a camera input and a video data output, it
// streams the camera on its own serial queue and hands every frame to the output. Connections
// change on that queue in the order they were made. The stream loop never waits longer than a
// poll time-out, so stopping takes effect within it; a camera that is unplugged, fails, or sends
// nothing for `stallLimit` stops the session with a runtime error, as the system's sessions do.
//
// Any thread, as `CaptureSessionBase` keeps the configuration; the stream lives on the session's
// queue.
class V4L2Session final : public platform::CaptureSessionBase {
public:
    static constexpr std::chrono::milliseconds pollTimeout{100};
    static constexpr std::chrono::seconds stallLimit{3};

    static std::shared_ptr<V4L2Session> create(std::shared_ptr<SystemCalls> calls,
                                               std::shared_ptr<platform::SerialQueue> queue,
                                               std::shared_ptr<platform::HostClock> clock);
    ~V4L2Session() override;

    // Whether a stream is open now. Session queue (a test on the simulated scheduler reads it
    // between steps).
    bool isStreaming() const { return stream_ != nullptr; }

private:
    V4L2Session(std::shared_ptr<SystemCalls> calls, std::shared_ptr<platform::SerialQueue> queue,
                std::shared_ptr<platform::HostClock> clock)
        : CaptureSessionBase(std::move(queue)), calls_(std::move(calls)), clock_(std::move(clock)) {}

    // One camera per session: the system's sessions take a second camera only on special hardware.
    bool acceptsInput(const std::shared_ptr<platform::capture::DeviceInput>& input,
                      const std::vector<std::shared_ptr<platform::capture::DeviceInput>>& current) const override;
    bool acceptsOutput(const std::shared_ptr<platform::capture::Output>& output) const override;

    // Session queue.
    void reconnect() override;
    void pump(uint64_t generation);
    void fail(const platform::Error& error, const std::shared_ptr<platform::capture::Device>& camera);
    std::chrono::nanoseconds frameDuration() const;

    const std::shared_ptr<SystemCalls> calls_;
    const std::shared_ptr<platform::HostClock> clock_;

    // Session queue only.
    std::unique_ptr<V4L2Stream> stream_;
    std::weak_ptr<V4L2VideoDataOutput> streamingFor_;
    uint64_t generation_ = 0;
    uint64_t lastFrameNs_ = 0;
};

}  // namespace lumivane::linux_os
