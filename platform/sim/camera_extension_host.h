#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_extension/camera_extension.h"
#include "platform/base/host_clock.h"
#include "platform/base/serial_queue.h"
#include "platform/media/simple_queue.h"

namespace lumivane::sim {

// The camera system's side of a camera extension: it loads a provider the way the system does
// (the extension's process entry calls `makeProvider`, `makeDevice`, `makeStream` and
// `startService`), and lets a test or the demo play the system's part towards it:
// - readers start and stop the output stream (authorization first, as the system asks);
// - a sink client is admitted through the sink stream's authorization, then starts and stops the
//   sink; its buffers wait in the sink queue, whose capacity is the sink stream's
//   SinkBufferQueueSize property, read when the sink starts;
// - `consumeSampleBuffer` takes from that queue with increasing sequence numbers and a has-more
//   flag; its completion comes at once, after a delay on the framework queue, or never;
// - every sample sent on the output stream is recorded with its host time and handed to the
//   readers' observer, and every scheduled-output report is recorded.
//
// Works on the virtual scheduler and on real threads: the framework queue and clock are given.
// Any thread: guarded by `lock`; no callback into the extension runs while `lock` is held.
class CameraExtensionHost final : public platform::camext::Framework,
                                  public std::enable_shared_from_this<CameraExtensionHost> {
public:
    enum class CompletionMode { immediate, delayed, lost };

    struct SentSample {
        std::shared_ptr<platform::SampleBuffer> sample;
        uint64_t hostTimeNs = 0;  // the host time the extension gave it
        uint64_t sentAtNs = 0;    // host clock reading when it was sent
        uint32_t discontinuity = 0;
    };

    struct StartOutcome {
        bool authorized = false;
        platform::Status status;  // the stream source's answer, when authorized
    };

    static std::shared_ptr<CameraExtensionHost> create(std::shared_ptr<platform::SerialQueue> frameworkQueue,
                                                       std::shared_ptr<platform::HostClock> clock);

    // platform::camext::Framework
    std::shared_ptr<platform::camext::Provider> makeProvider(std::weak_ptr<platform::camext::ProviderSource> source,
                                                             std::shared_ptr<platform::SerialQueue> clientQueue) override;
    std::shared_ptr<platform::camext::Device> makeDevice(const std::string& localizedName, const std::string& deviceID,
                                                         const std::optional<std::string>& legacyDeviceID,
                                                         std::weak_ptr<platform::camext::DeviceSource> source) override;
    std::shared_ptr<platform::camext::Stream> makeStream(const std::string& localizedName, const std::string& streamID,
                                                         platform::camext::StreamDirection direction,
                                                         platform::camext::StreamClockType clockType,
                                                         std::weak_ptr<platform::camext::StreamSource> source) override;
    void startService(std::shared_ptr<platform::camext::Provider> provider) override;

    // Failure injection for loading: the provider refuses devices, a device refuses streams.
    void refuseDevices(platform::Error error);
    void refuseStreams(platform::Error error);

    // What was loaded: the provider passed to startService (none before), and its devices.
    std::shared_ptr<platform::camext::Provider> provider() const;
    std::shared_ptr<platform::camext::Device> device() const;  // the first device, if any
    std::shared_ptr<platform::camext::Stream> outputStream() const;  // first source stream of `device`
    std::shared_ptr<platform::camext::Stream> sinkStream() const;    // first sink stream of `device`

    // Readers of the output stream.
    StartOutcome startOutputStream(const platform::camext::Client& reader);
    platform::Status stopOutputStream();

    // The sink: admission, start and stop by a client.
    bool authorizeSinkClient(const platform::camext::Client& client);
    // A new sink queue, its capacity the sink stream's SinkBufferQueueSize property; it becomes the
    // queue that the next sink start uses. None while no sink stream is loaded.
    std::shared_ptr<platform::SimpleQueue> makeSinkQueue();
    // Authorizes the client, then (if allowed) starts the sink stream on the queue made last by
    // `makeSinkQueue` since the previous start, or on a new one.
    StartOutcome startSink(const platform::camext::Client& client);
    platform::Status stopSink();
    // The sink queue of the running sink, none while the sink has never started.
    std::shared_ptr<platform::SimpleQueue> sinkQueue() const;

    // The extension is removed from the system: its provider is no longer published and the
    // sink stops being read. Loading the extension again publishes the new provider.
    void unload();

    // How consume completions are delivered.
    void setCompletionMode(CompletionMode mode, platform::Nanoseconds delay = platform::Nanoseconds::zero());
    // Consume calls made so far (completed or not).
    size_t consumeCount() const;

    // Records.
    std::vector<SentSample> sentSamples() const;
    std::vector<platform::camext::ScheduledOutput> scheduledOutputs() const;
    void clearRecords();
    // Keeps recording off for long runs (the demo); observers still see every sample.
    void setRecording(bool on);
    // Called for every sample sent on the output stream, on the sending thread, outside `lock`.
    void setSampleObserver(std::function<void(const SentSample&)> observer);

private:
    CameraExtensionHost(std::shared_ptr<platform::SerialQueue> frameworkQueue,
                        std::shared_ptr<platform::HostClock> clock);

    class SimStream;
    friend class SimStream;

    // What a loaded provider or device answers when asked to add a device or stream.
    std::function<platform::Status()> admission(std::optional<platform::Error> CameraExtensionHost::*refusal);
    static std::shared_ptr<platform::SimpleQueue> newSinkQueue(platform::camext::StreamSource& source);
    void consume(const platform::camext::Client& client, platform::camext::ConsumeCompletion completion);
    void recordSent(SentSample sent);
    void recordScheduled(const platform::camext::ScheduledOutput& output);

    const std::shared_ptr<platform::SerialQueue> frameworkQueue_;
    const std::shared_ptr<platform::HostClock> clock_;

    mutable std::mutex lock;
    std::optional<platform::Error> deviceRefusal;
    std::optional<platform::Error> streamRefusal;
    std::shared_ptr<platform::camext::Provider> provider_;
    std::shared_ptr<platform::SimpleQueue> sinkQueue_;
    std::shared_ptr<platform::SimpleQueue> preparedSinkQueue;
    std::optional<platform::camext::Client> sinkClient;
    CompletionMode completionMode = CompletionMode::immediate;
    platform::Nanoseconds completionDelay{0};
    uint64_t nextSequenceNumber = 1;
    size_t consumes = 0;
    bool recording = true;
    std::vector<SentSample> sent;
    std::vector<platform::camext::ScheduledOutput> scheduled;
    std::function<void(const SentSample&)> sampleObserver;
};

}  // namespace lumivane::sim
