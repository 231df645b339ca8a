#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture.h"
#include "platform/host_clock.h"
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
// Any thread: guarded by `lock`; the stream and the observers' handlers are used outside it.
class V4L2Session final : public platform::capture::Session, public std::enable_shared_from_this<V4L2Session> {
public:
    static constexpr std::chrono::milliseconds pollTimeout{100};
    static constexpr std::chrono::seconds stallLimit{3};

    static std::shared_ptr<V4L2Session> create(std::shared_ptr<SystemCalls> calls,
                                               std::shared_ptr<platform::SerialQueue> queue,
                                               std::shared_ptr<platform::HostClock> clock);
    ~V4L2Session() override;

    void beginConfiguration() override;
    void commitConfiguration() override;
    std::vector<std::shared_ptr<platform::capture::DeviceInput>> inputs() const override;
    std::vector<std::shared_ptr<platform::capture::Output>> outputs() const override;
    void removeInput(const std::shared_ptr<platform::capture::DeviceInput>& input) override;
    void removeOutput(const std::shared_ptr<platform::capture::Output>& output) override;
    bool canAddInput(const std::shared_ptr<platform::capture::DeviceInput>& input) const override;
    bool canAddOutput(const std::shared_ptr<platform::capture::Output>& output) const override;
    void addInput(std::shared_ptr<platform::capture::DeviceInput> input) override;
    void addOutput(std::shared_ptr<platform::capture::Output> output) override;
    bool isRunning() const override;
    void startRunning() override;
    void stopRunning() override;
    std::unique_ptr<platform::capture::Observation> observeRuntimeErrors(
        std::shared_ptr<platform::SerialQueue> queue, std::function<void(const platform::Error&)> handler) override;

    // Whether a stream is open now. Session queue (a test on the simulated scheduler reads it
    // between steps).
    bool isStreaming() const { return stream_ != nullptr; }

private:
    struct Observer {
        std::shared_ptr<platform::SerialQueue> queue;
        std::function<void(const platform::Error&)> handler;
    };
    class Token;

    V4L2Session(std::shared_ptr<SystemCalls> calls, std::shared_ptr<platform::SerialQueue> queue,
                std::shared_ptr<platform::HostClock> clock)
        : calls_(std::move(calls)), queue_(std::move(queue)), clock_(std::move(clock)) {}

    // Session queue.
    void submitReconnect();
    void reconnect();
    void pump(uint64_t generation);
    void fail(const platform::Error& error);
    std::chrono::nanoseconds frameDuration() const;

    void removeObserver(uint64_t id);
    void callObserver(uint64_t id, const platform::Error& error);

    const std::shared_ptr<SystemCalls> calls_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<platform::HostClock> clock_;

    mutable std::mutex lock;
    std::vector<std::shared_ptr<platform::capture::DeviceInput>> inputs_;
    std::vector<std::shared_ptr<platform::capture::Output>> outputs_;
    int configurationDepth_ = 0;
    bool running_ = false;
    std::map<uint64_t, Observer> observers_;
    uint64_t nextObserverID_ = 1;

    // Session queue only.
    std::unique_ptr<V4L2Stream> stream_;
    std::weak_ptr<V4L2VideoDataOutput> streamingFor_;
    uint64_t generation_ = 0;
    uint64_t lastFrameNs_ = 0;
};

}  // namespace lumivane::linux_os
