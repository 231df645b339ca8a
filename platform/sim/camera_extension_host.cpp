#include "platform/sim/camera_extension_host.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/camera_extension/extension_device.h"
#include "platform/camera_extension/extension_provider.h"
#include "platform/camera_extension/extension_stream.h"

namespace lumivane::sim {

namespace {

using platform::Error;
using platform::SampleBuffer;
using platform::Status;
using platform::camext::Client;
using platform::camext::ConsumeCompletion;
using platform::camext::StreamDirection;

const char* const errorDomain = "lumivane.sim.CameraExtensionHost";

enum ErrorCode : int64_t {
    noOutputStream = 1,
    noSinkStream = 2,
    noRunningSink = 3,
    notASinkStream = 4,
};

Error hostError(ErrorCode code, const char* text) { return Error{errorDomain, code, text}; }

// The queue size the sink stream asks for, made into a capacity the queue can have: a missing or
// non-positive size gives a one-buffer queue, an oversized one the largest queue there is.
int32_t sinkCapacity(std::optional<int64_t> size) {
    if (!size || *size <= 0) return 1;
    return static_cast<int32_t>(std::min<int64_t>(*size, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// A published stream: fixed at creation, so any thread. Its calls go to the host while the host
// lives; once the system is gone they reach nobody, and a consume is never answered.
class CameraExtensionHost::SimStream final : public platform::ExtensionStream {
public:
    SimStream(std::weak_ptr<CameraExtensionHost> host, Description description)
        : ExtensionStream(std::move(description)), host_(std::move(host)) {}

    // Only a sink stream has buffers to consume; asking a source stream fails at once.
    void consumeSampleBuffer(const Client& client, ConsumeCompletion completion) override {
        if (direction() != StreamDirection::sink) {
            if (completion) {
                completion(nullptr, 0, platform::camext::discontinuityNone, false,
                           hostError(notASinkStream, "Only a sink stream has sample buffers to consume."));
            }
            return;
        }
        if (auto host = host_.lock()) host->consume(client, std::move(completion));
    }

    // Only a source stream has readers; a sample sent on a sink stream reaches nobody.
    void sendSampleBuffer(std::shared_ptr<SampleBuffer> sample, uint32_t discontinuity,
                          uint64_t hostTimeInNanoseconds) override {
        if (direction() != StreamDirection::source) return;
        auto host = host_.lock();
        if (!host) return;
        host->recordSent(SentSample{std::move(sample), hostTimeInNanoseconds, platform::hostNowNs(*host->clock_),
                                    discontinuity});
    }

    // Only a sink stream's client shows consumed buffers.
    void notifyScheduledOutputChanged(const platform::camext::ScheduledOutput& output) override {
        if (direction() != StreamDirection::sink) return;
        if (auto host = host_.lock()) host->recordScheduled(output);
    }

private:
    const std::weak_ptr<CameraExtensionHost> host_;
};

std::shared_ptr<CameraExtensionHost> CameraExtensionHost::create(std::shared_ptr<platform::SerialQueue> frameworkQueue,
                                                                 std::shared_ptr<platform::HostClock> clock) {
    return std::shared_ptr<CameraExtensionHost>(new CameraExtensionHost(std::move(frameworkQueue), std::move(clock)));
}

CameraExtensionHost::CameraExtensionHost(std::shared_ptr<platform::SerialQueue> frameworkQueue,
                                         std::shared_ptr<platform::HostClock> clock)
    : frameworkQueue_(std::move(frameworkQueue)), clock_(std::move(clock)) {}

// The sim calls every source on the thread of whoever plays the system's part, so the client
// queue the extension asks for has nothing to order.
std::shared_ptr<platform::camext::Provider> CameraExtensionHost::makeProvider(
    std::weak_ptr<platform::camext::ProviderSource> source, std::shared_ptr<platform::SerialQueue>) {
    return std::make_shared<platform::ExtensionProvider>(std::move(source), admission(&CameraExtensionHost::deviceRefusal));
}

std::shared_ptr<platform::camext::Device> CameraExtensionHost::makeDevice(
    const std::string& localizedName, const std::string& deviceID, const std::optional<std::string>& legacyDeviceID,
    std::weak_ptr<platform::camext::DeviceSource> source) {
    return std::make_shared<platform::ExtensionDevice>(localizedName, deviceID, legacyDeviceID, std::move(source),
                                                       admission(&CameraExtensionHost::streamRefusal));
}

// The loaded objects ask the host while it lives; once it is gone they refuse nothing.
std::function<Status()> CameraExtensionHost::admission(std::optional<Error> CameraExtensionHost::*refusal) {
    return [weak = weak_from_this(), refusal]() -> Status {
        auto host = weak.lock();
        if (!host) return std::nullopt;
        std::lock_guard guard(host->lock);
        return (*host).*refusal;
    };
}

std::shared_ptr<platform::camext::Stream> CameraExtensionHost::makeStream(
    const std::string& localizedName, const std::string& streamID, StreamDirection direction,
    platform::camext::StreamClockType clockType, std::weak_ptr<platform::camext::StreamSource> source) {
    return std::make_shared<SimStream>(
        weak_from_this(), SimStream::Description{localizedName, streamID, direction, clockType, std::move(source)});
}

void CameraExtensionHost::startService(std::shared_ptr<platform::camext::Provider> provider) {
    std::lock_guard guard(lock);
    provider_ = std::move(provider);
}

void CameraExtensionHost::refuseDevices(platform::Error error) {
    std::lock_guard guard(lock);
    deviceRefusal = std::move(error);
}

void CameraExtensionHost::refuseStreams(platform::Error error) {
    std::lock_guard guard(lock);
    streamRefusal = std::move(error);
}

std::shared_ptr<platform::camext::Provider> CameraExtensionHost::provider() const {
    std::lock_guard guard(lock);
    return provider_;
}

std::shared_ptr<platform::camext::Device> CameraExtensionHost::device() const {
    auto loaded = provider();
    if (!loaded) return nullptr;
    auto devices = loaded->devices();
    return devices.empty() ? nullptr : devices.front();
}

std::shared_ptr<platform::camext::Stream> CameraExtensionHost::outputStream() const {
    auto first = device();
    if (!first) return nullptr;
    for (auto& stream : first->streams()) {
        if (stream && stream->direction() == StreamDirection::source) return stream;
    }
    return nullptr;
}

std::shared_ptr<platform::camext::Stream> CameraExtensionHost::sinkStream() const {
    auto first = device();
    if (!first) return nullptr;
    for (auto& stream : first->streams()) {
        if (stream && stream->direction() == StreamDirection::sink) return stream;
    }
    return nullptr;
}

CameraExtensionHost::StartOutcome CameraExtensionHost::startOutputStream(const Client& reader) {
    auto stream = outputStream();
    auto source = stream ? stream->source() : nullptr;
    if (!source || !source->authorizedToStartStream(reader)) return StartOutcome{};
    return StartOutcome{true, source->startStream()};
}

platform::Status CameraExtensionHost::stopOutputStream() {
    auto stream = outputStream();
    auto source = stream ? stream->source() : nullptr;
    if (!source) return hostError(noOutputStream, "No output stream is loaded.");
    return source->stopStream();
}

bool CameraExtensionHost::authorizeSinkClient(const Client& client) {
    auto stream = sinkStream();
    auto source = stream ? stream->source() : nullptr;
    return source && source->authorizedToStartStream(client);
}

// The queue and client are in place before the source hears `startStream`, so that an extension
// consuming from inside its start finds the sink running. A failed start leaves no sink running.
CameraExtensionHost::StartOutcome CameraExtensionHost::startSink(const Client& client) {
    auto stream = sinkStream();
    auto source = stream ? stream->source() : nullptr;
    if (!source || !source->authorizedToStartStream(client)) return StartOutcome{};

    std::shared_ptr<platform::SimpleQueue> queue;
    {
        std::lock_guard guard(lock);
        queue = std::move(preparedSinkQueue);
    }
    if (!queue) queue = newSinkQueue(*source);
    {
        std::lock_guard guard(lock);
        sinkQueue_ = std::move(queue);
        sinkClient = client;
    }
    auto status = source->startStream();
    if (status) {
        std::lock_guard guard(lock);
        sinkClient.reset();
    }
    return StartOutcome{true, std::move(status)};
}

std::shared_ptr<platform::SimpleQueue> CameraExtensionHost::makeSinkQueue() {
    auto stream = sinkStream();
    auto source = stream ? stream->source() : nullptr;
    if (!source) return nullptr;
    auto queue = newSinkQueue(*source);
    std::lock_guard guard(lock);
    preparedSinkQueue = queue;
    return queue;
}

std::shared_ptr<platform::SimpleQueue> CameraExtensionHost::newSinkQueue(platform::camext::StreamSource& source) {
    const auto properties = source.streamProperties({platform::camext::Property::streamSinkBufferQueueSize});
    return platform::SimpleQueue::create(sinkCapacity(properties.sinkBufferQueueSize));
}

void CameraExtensionHost::unload() {
    std::lock_guard guard(lock);
    provider_.reset();
    sinkClient.reset();
    preparedSinkQueue.reset();
}

// The client is let go before the source hears `stopStream`: a consume racing the stop already
// finds no sink. The queue stays for inspection.
platform::Status CameraExtensionHost::stopSink() {
    {
        std::lock_guard guard(lock);
        sinkClient.reset();
    }
    auto stream = sinkStream();
    auto source = stream ? stream->source() : nullptr;
    if (!source) return hostError(noSinkStream, "No sink stream is loaded.");
    return source->stopStream();
}

std::shared_ptr<platform::SimpleQueue> CameraExtensionHost::sinkQueue() const {
    std::lock_guard guard(lock);
    return sinkQueue_;
}

void CameraExtensionHost::setCompletionMode(CompletionMode mode, platform::Nanoseconds delay) {
    std::lock_guard guard(lock);
    completionMode = mode;
    completionDelay = delay;
}

size_t CameraExtensionHost::consumeCount() const {
    std::lock_guard guard(lock);
    return consumes;
}

// Sequence numbers count the buffers handed out over the host's life, from 1, across sink
// restarts; a buffer lost in delivery keeps its number. An answer without a buffer carries 0.
// Consuming while no sink runs, or as a client other than the running sink's, is answered with an
// error. Every answer, buffer or error, is delivered by the current completion mode.
void CameraExtensionHost::consume(const Client& client, ConsumeCompletion completion) {
    std::shared_ptr<platform::SimpleQueue> queue;
    CompletionMode mode;
    platform::Nanoseconds delay;
    Status error;
    {
        std::lock_guard guard(lock);
        ++consumes;
        mode = completionMode;
        delay = completionDelay;
        if (sinkClient && sinkClient->clientID == client.clientID) {
            queue = sinkQueue_;
        } else {
            error = hostError(noRunningSink, "No sink is running for this client.");
        }
    }

    std::shared_ptr<SampleBuffer> sample = queue ? queue->dequeue() : nullptr;
    const bool hasMore = queue && queue->count() > 0;
    uint64_t sequenceNumber = 0;
    if (sample) {
        std::lock_guard guard(lock);
        sequenceNumber = nextSequenceNumber++;
    }

    if (!completion) return;
    switch (mode) {
        case CompletionMode::immediate:
            completion(std::move(sample), sequenceNumber, platform::camext::discontinuityNone, hasMore,
                       std::move(error));
            break;
        case CompletionMode::delayed:
            frameworkQueue_->asyncAfter(delay, [completion = std::move(completion), sample = std::move(sample),
                                                sequenceNumber, hasMore, error = std::move(error)]() mutable {
                completion(std::move(sample), sequenceNumber, platform::camext::discontinuityNone, hasMore,
                           std::move(error));
            });
            break;
        case CompletionMode::lost:
            break;
    }
}

void CameraExtensionHost::recordSent(SentSample sentSample) {
    std::function<void(const SentSample&)> observer;
    {
        std::lock_guard guard(lock);
        if (recording) sent.push_back(sentSample);
        observer = sampleObserver;
    }
    if (observer) observer(sentSample);
}

void CameraExtensionHost::recordScheduled(const platform::camext::ScheduledOutput& output) {
    std::lock_guard guard(lock);
    scheduled.push_back(output);
}

std::vector<CameraExtensionHost::SentSample> CameraExtensionHost::sentSamples() const {
    std::lock_guard guard(lock);
    return sent;
}

std::vector<platform::camext::ScheduledOutput> CameraExtensionHost::scheduledOutputs() const {
    std::lock_guard guard(lock);
    return scheduled;
}

void CameraExtensionHost::clearRecords() {
    std::lock_guard guard(lock);
    sent.clear();
    scheduled.clear();
}

void CameraExtensionHost::setRecording(bool on) {
    std::lock_guard guard(lock);
    recording = on;
}

void CameraExtensionHost::setSampleObserver(std::function<void(const SentSample&)> observer) {
    std::lock_guard guard(lock);
    sampleObserver = std::move(observer);
}

}  // namespace lumivane::sim
