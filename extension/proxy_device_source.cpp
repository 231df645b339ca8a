/*
 * Relays sink frames to the output stream and fills gaps with the placeholder. Stream events and
 * pull answers are moved onto one serial queue, so the reader count, pull gate, tally and send
 * times they share need no lock. The first reader starts a timer whose tick pulls from the sink;
 * the answer is judged, sent on if accepted, and may trigger the next pull at once. Once half a
 * second has passed without an accepted frame, the tick sends placeholders. Both paths take their
 * host time from `nextHostTime`, which keeps it from going backwards.
 */
#include "extension/proxy_device_source.h"

#include <limits>

#include "extension/identity.h"
#include "extension/placeholder.h"
#include "extension/proxy_sink_stream.h"
#include "extension/proxy_source_stream.h"
#include "extension/stream_properties.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::extension {

using platform::camext::Property;

namespace {

void addStreamOrDie(platform::camext::Device& device, std::shared_ptr<platform::camext::Stream> stream) {
    if (auto error = device.addStream(std::move(stream))) {
        platform::fatalError("Failed to add stream: " + error->localizedDescription);
    }
}

}  // namespace

std::variant<std::shared_ptr<ProxyDeviceSource>, ProxyDeviceSource::Failure> ProxyDeviceSource::create(
    const std::string& localizedName, const ExtensionEnvironment& environment) {
    auto placeholder = makePlaceholder(*environment.pixelBuffers);
    if (!placeholder) return Failure::placeholderUnavailable;
    // The private constructor rules out `make_shared`. Shared ownership must exist before the
    // device and streams are made, because they are given this pointer.
    auto source = std::shared_ptr<ProxyDeviceSource>(new ProxyDeviceSource(environment, std::move(placeholder)));

    auto& framework = *environment.framework;
    source->device_ = framework.makeDevice(localizedName, std::string(deviceID), std::nullopt, source);

    // Uses the same canvas constants that `judge` checks, so the published format and the accepted
    // one agree.
    auto description = platform::FormatDescription::createVideo(canvasPixelFormat, canvasWidth, canvasHeight);
    if (!description) return Failure::formatUnavailable;
    const platform::camext::StreamFormat format{description, canvasFrameDuration, canvasFrameDuration, std::nullopt};

    using platform::camext::StreamClockType;
    using platform::camext::StreamDirection;
    // Each stream source is made before its framework stream, which takes it as an argument; the
    // result is then stored back in `stream`, through which the relay loop sends and pulls.
    source->sourceStream_ = std::make_shared<ProxySourceStream>(format, source);
    source->sourceStream_->stream = framework.makeStream(localizedName + ".Video", std::string(outputStreamID),
                                                         StreamDirection::source, StreamClockType::hostTime,
                                                         source->sourceStream_);
    source->sinkStream_ = std::make_shared<ProxySinkStream>(
        format, source, environment.appBundleID,
        platform::Logger(environment.log, extensionBundleIdentifier(environment.appBundleID),
                         std::string(sinkCategory)));
    source->sinkStream_->stream = framework.makeStream(localizedName + ".Input", std::string(sinkStreamID),
                                                       StreamDirection::sink, StreamClockType::hostTime,
                                                       source->sinkStream_);

    addStreamOrDie(*source->device_, source->sourceStream_->stream);
    addStreamOrDie(*source->device_, source->sinkStream_->stream);
    return source;
}

ProxyDeviceSource::ProxyDeviceSource(const ExtensionEnvironment& environment,
                                     std::shared_ptr<platform::PixelBuffer> placeholder)
    : clock_(environment.clock),
      formatDescriptions_(environment.formatDescriptions),
      framesLog_(environment.log, extensionBundleIdentifier(environment.appBundleID), std::string(framesCategory)),
      queue_(environment.queues->makeSerialQueue(std::string(deviceQueueLabel))),
      placeholder_(std::move(placeholder)) {}

ProxyDeviceSource::~ProxyDeviceSource() {
    // The timer's handler holds only a weak reference, so the source can be destroyed while the
    // timer is still running.
    if (timer_) timer_->cancel();
}

platform::camext::PropertySet ProxyDeviceSource::availableProperties() const {
    return {Property::deviceTransportType, Property::deviceModel};
}

platform::camext::DeviceProperties ProxyDeviceSource::deviceProperties(
    const platform::camext::PropertySet& properties) const {
    platform::camext::DeviceProperties values;
    if (properties.contains(Property::deviceTransportType)) values.transportType = deviceTransportType;
    if (properties.contains(Property::deviceModel)) values.model = std::string(deviceModel);
    return values;
}

bool ProxyDeviceSource::setDeviceProperties(const platform::camext::DeviceProperties&) { return true; }

// MARK: stream start and stop

void ProxyDeviceSource::submit(void (ProxyDeviceSource::*handler)()) {
    // A queued handler does not keep the source alive; if the source is gone when its turn comes,
    // nothing runs.
    queue_->async([weak = weak_from_this(), handler] {
        if (auto self = weak.lock()) ((*self).*handler)();
    });
}

void ProxyDeviceSource::submitReaderStarted() { submit(&ProxyDeviceSource::readerStarted); }
void ProxyDeviceSource::submitReaderStopped() { submit(&ProxyDeviceSource::readerStopped); }
void ProxyDeviceSource::submitSinkStopped() { submit(&ProxyDeviceSource::sinkStopped); }

void ProxyDeviceSource::submitSinkStarted(const platform::camext::Client& client) {
    // The client is copied into the closure, since the caller's reference may end before the queue
    // gets to it.
    queue_->async([weak = weak_from_this(), client] {
        if (auto self = weak.lock()) self->sinkStarted(client);
    });
}

void ProxyDeviceSource::readerStarted() {
    // A frame accepted while nobody read (a pull answered after the last reader left) was counted
    // with no timer left to discard it, as a tick without readers would: the first reader starts
    // from an empty tally.
    if (sourceClients_ <= 0) tally_.reset();
    sourceClients_ += 1;
    framesLog_.log("reader started (readers " + std::to_string(sourceClients_) + ", sink " +
                   (sinkActive_ ? "active" : "not active") + ")");
    updateTimer();
}

void ProxyDeviceSource::readerStopped() {
    // A surplus stop leaves the count at 0. At -1, the next start would only reach 0 and the timer
    // would stay off.
    sourceClients_ = std::max<int64_t>(0, sourceClients_ - 1);
    framesLog_.log("reader stopped (readers " + std::to_string(sourceClients_) + ")");
    if (sourceClients_ == 0) {
        tally_.reset();
        // Forgetting the key lets the next reader's first tally be logged even if it matches the
        // last one.
        frameLog_.last.reset();
    }
    updateTimer();
}

void ProxyDeviceSource::sinkStarted(const platform::camext::Client& client) {
    sinkClient_ = client;
    sinkActive_ = true;
    // Opening the gate lets the new client be pulled without waiting out an older pull's timeout.
    // `nextTicket` is kept, so a late answer to that pull cannot match a new one.
    pullGate_.current.reset();
    updateTimer();
}

void ProxyDeviceSource::sinkStopped() {
    sinkActive_ = false;
    sinkClient_.reset();
    pullGate_.current.reset();
    updateTimer();
}

// MARK: relay loop

void ProxyDeviceSource::updateTimer() {
    // Acts only when the timer and the reader count disagree, so a second reader does not restart
    // a running timer.
    if (sourceClients_ > 0 && !timer_) {
        timer_ = queue_->makeTimer();
        timer_->setEventHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
        timer_->schedule(platform::Nanoseconds::zero(), timerInterval, platform::Nanoseconds::zero());
        timer_->resume();
    } else if (sourceClients_ <= 0 && timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void ProxyDeviceSource::tick() {
    const uint64_t nowNs = now();
    if (sinkActive_ && sourceClients_ > 0) pullFromSink();
    logTallyIfDue(nowNs);
    if (sourceClients_ <= 0) return;
    // Answers are queued behind this tick, so `lastRealFrameNs_` cannot be later than `nowNs` on a
    // clock that does not run backwards, and the unsigned difference does not wrap.
    if (nowNs - lastRealFrameNs_ < placeholderDelayNs) return;
    const uint64_t gap = nowNs - lastPlaceholderNs_;
    if (gap < frameDurationNs_) return;
    // A slightly late tick advances the schedule by one frame, not to now, so lateness does not
    // add up. With 8 ms ticks and the last placeholder at 0, one goes out at 40 ms and is booked
    // at 33.3, so the next goes at 72 ms instead of 80. From a gap of two frames on, the schedule
    // restarts at now, which avoids a burst of catch-up pictures.
    lastPlaceholderNs_ = gap <= 2 * frameDurationNs_ - 1 ? lastPlaceholderNs_ + frameDurationNs_ : nowNs;
    sendPicture(placeholder_);
}

void ProxyDeviceSource::pullFromSink() {
    if (!sinkClient_) return;
    const uint64_t nowNs = now();
    // One pull is outstanding at a time; after two seconds without an answer another may start, so
    // a lost answer cannot stall the relay.
    if (pullGate_.current && nowNs - pullGate_.startedNs < pullTimeoutNs) return;
    const int64_t ticket = pullGate_.nextTicket + 1;
    pullGate_.nextTicket = ticket;
    pullGate_.current = ticket;
    pullGate_.startedNs = nowNs;
    sinkStream_->stream->consumeSampleBuffer(
        *sinkClient_, [weak = weak_from_this(), ticket](std::shared_ptr<platform::SampleBuffer> buffer,
                                                        uint64_t sequenceNumber, uint32_t, bool hasMore,
                                                        std::optional<platform::Error>) {
            auto self = weak.lock();
            if (!self) return;
            // The callback only hops to the device queue, because the gate, tally and times may be
            // touched only there.
            self->queue_->async([weak, ticket, buffer = std::move(buffer), sequenceNumber, hasMore] {
                if (auto self = weak.lock()) self->handleSinkBuffer(ticket, buffer, sequenceNumber, hasMore);
            });
        });
}

void ProxyDeviceSource::handleSinkBuffer(int64_t ticket, const std::shared_ptr<platform::SampleBuffer>& buffer,
                                         uint64_t sequenceNumber, bool hasMore) {
    // An answer overtaken by a newer pull or a sink restart leaves the gate as it is, but its
    // buffer is still judged and relayed.
    const bool matched = pullGate_.current == ticket;
    if (matched) pullGate_.current.reset();
    // The gate is already open again here, so an empty answer just leaves the next pull to a later
    // tick.
    if (!buffer) return;

    const uint64_t nowNs = now();
    const std::optional<uint64_t> pts = nanosecondsOrNil(buffer->presentationTimeStamp());
    std::optional<PictureFacts> picture;
    if (const auto& image = buffer->imageBuffer()) picture = PictureFacts{image->width(), image->height(), image->pixelFormat()};
    const FrameVerdict verdict = judge(pts, picture, nowNs);

    uint64_t scheduled = 0;
    if (verdict.isAccepted()) {
        tally_.accepted += 1;
        lastRealFrameNs_ = nowNs;
        if (sourceClients_ >= 1) {
            // `pts` has a value here, as `judge` returns `noTime` before it can accept.
            sourceStream_->stream->sendSampleBuffer(buffer, platform::camext::discontinuityNone, nextHostTime(*pts));
        }
        scheduled = *pts;
    } else {
        tally_.refused += 1;
        tally_.lastRefusal = verdict;
        // Refused buffers are reported to the sink too, with now standing in for a missing time.
        scheduled = pts.value_or(nowNs);
    }
    sinkStream_->stream->notifyScheduledOutputChanged({sequenceNumber, scheduled});

    // Drains waiting frames without a tick between them. An unmatched answer must not do this,
    // since the gate is no longer its own.
    if (matched && hasMore && sourceClients_ > 0) pullFromSink();
}

uint64_t ProxyDeviceSource::nextHostTime(uint64_t candidate) {
    uint64_t result = candidate;
    // A real frame carries its own earlier time and may follow a placeholder stamped with now:
    // after 1000, a candidate of 990 becomes 1001, while 1005 stays. At the largest value the time
    // repeats instead of wrapping to 0.
    if (lastSentNs_ && *lastSentNs_ >= candidate) {
        result = *lastSentNs_ == std::numeric_limits<uint64_t>::max() ? *lastSentNs_ : *lastSentNs_ + 1;
    }
    lastSentNs_ = result;
    return result;
}

void ProxyDeviceSource::sendPicture(const std::shared_ptr<platform::PixelBuffer>& picture) {
    auto description = formatDescriptions_ ? formatDescriptions_->createForImageBuffer(*picture)
                                           : platform::FormatDescription::createForImageBuffer(*picture);
    // The picture is dropped on failure; `tick` has already moved its schedule on, so the next try
    // comes about a frame later.
    if (!description) return;
    const platform::SampleTiming timing{canvasFrameDuration, clock_->now(), platform::MediaTime::invalidTime()};
    auto sample = platform::SampleBuffer::createReadyWithImageBuffer(picture, std::move(description), timing);
    if (!sample) return;
    sourceStream_->stream->sendSampleBuffer(std::move(sample), platform::camext::discontinuityNone,
                                            nextHostTime(now()));
}

// MARK: tally

void ProxyDeviceSource::logTallyIfDue(uint64_t nowNs) {
    if (sourceClients_ < 1) {
        tally_.reset();
        frameLog_.last.reset();
        return;
    }
    if (nowNs < nextTallyLogNs_) return;
    nextTallyLogNs_ = nowNs + 1'000'000'000;
    if (frameLog_.update(tally_)) {
        framesLog_.log("frames in the last second: " + tally_.description() + "; sink " +
                       (sinkActive_ ? "active" : "not active"));
    }
    // Cleared whether or not a line was written, so the counts cover only the time since the last
    // look.
    tally_.reset();
}

}  // namespace lumivane::extension
