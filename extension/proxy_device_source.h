#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "extension/extension_environment.h"
#include "extension/frame_tally.h"
#include "extension/frame_verdict.h"
#include "extension/pull_gate.h"
#include "platform/camera_extension/camera_extension.h"

namespace lumivane::extension {

class ProxySourceStream;
class ProxySinkStream;

// The virtual camera's device source: publishes the one device with its output and sink streams,
// and runs the relay loop that moves canvas frames from the sink to the output stream, filling
// every gap with the placeholder at 30 frames per second.
//
// Property answers: the framework's queue (constants only). Everything else: the device queue
// "lumivane.frames"; the stream sources submit their start and stop handlers to it.
class ProxyDeviceSource final : public platform::camext::DeviceSource,
                                public std::enable_shared_from_this<ProxyDeviceSource> {
public:
    enum class Failure { placeholderUnavailable, formatUnavailable };

    static constexpr uint64_t pullTimeoutNs = 2'000'000'000;
    static constexpr uint64_t placeholderDelayNs = 500'000'000;
    static constexpr platform::Nanoseconds timerInterval{8'000'000};

    // Builds the device and its two streams. A refused stream ends the process.
    static std::variant<std::shared_ptr<ProxyDeviceSource>, Failure> create(const std::string& localizedName,
                                                                            const ExtensionEnvironment& environment);
    ~ProxyDeviceSource() override;

    // platform::camext::DeviceSource
    platform::camext::PropertySet availableProperties() const override;
    platform::camext::DeviceProperties deviceProperties(const platform::camext::PropertySet& properties) const override;
    bool setDeviceProperties(const platform::camext::DeviceProperties& properties) override;

    const std::shared_ptr<platform::camext::Device>& device() const { return device_; }
    const std::shared_ptr<ProxySourceStream>& sourceStream() const { return sourceStream_; }
    const std::shared_ptr<ProxySinkStream>& sinkStream() const { return sinkStream_; }
    const std::shared_ptr<platform::SerialQueue>& queue() const { return queue_; }
    const std::shared_ptr<platform::PixelBuffer>& placeholder() const { return placeholder_; }

    // Submitted to the device queue by the stream sources; each runs there later.
    void submitReaderStarted();
    void submitReaderStopped();
    void submitSinkStarted(const platform::camext::Client& client);
    void submitSinkStopped();

    // The host time to send a frame with: `candidate`, or one past the last one sent when that is
    // not earlier. Device queue only.
    uint64_t nextHostTime(uint64_t candidate);

private:
    ProxyDeviceSource(const ExtensionEnvironment& environment, std::shared_ptr<platform::PixelBuffer> placeholder);

    // The four handlers (device queue).
    void readerStarted();
    void readerStopped();
    void sinkStarted(const platform::camext::Client& client);
    void sinkStopped();

    // The relay loop (device queue).
    void updateTimer();
    void tick();
    void pullFromSink();
    void handleSinkBuffer(int64_t ticket, const std::shared_ptr<platform::SampleBuffer>& buffer, uint64_t sequenceNumber,
                          bool hasMore);
    void sendPicture(const std::shared_ptr<platform::PixelBuffer>& picture);
    void logTallyIfDue(uint64_t now);
    uint64_t now() const { return platform::hostNowNs(*clock_); }
    void submit(void (ProxyDeviceSource::*handler)());

    const std::shared_ptr<platform::HostClock> clock_;
    const std::shared_ptr<platform::FormatDescriptionMaker> formatDescriptions_;
    const platform::Logger framesLog_;

    std::shared_ptr<platform::camext::Device> device_;
    std::shared_ptr<ProxySourceStream> sourceStream_;
    std::shared_ptr<ProxySinkStream> sinkStream_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<platform::TimerSource> timer_;
    int64_t sourceClients_ = 0;
    std::optional<platform::camext::Client> sinkClient_;
    bool sinkActive_ = false;
    PullGate pullGate_;
    uint64_t lastRealFrameNs_ = 0;
    uint64_t lastPlaceholderNs_ = 0;
    FrameTally tally_;
    FrameLogState frameLog_;
    uint64_t nextTallyLogNs_ = 0;
    const uint64_t frameDurationNs_ = 33'333'333;
    std::shared_ptr<platform::PixelBuffer> placeholder_;
    std::optional<uint64_t> lastSentNs_;
};

}  // namespace lumivane::extension
