/*
 * Runs a camera stream as a chain of tasks on the session's serial queue. reconnect() compares the
 * wanted camera and output with the open stream, replaces the stream when they differ and queues
 * the first pump(). Each pump() polls once, passes a frame that came to the output and queues its
 * successor while the stream goes on. generation_ ties a queued pump to its stream: reconnect()
 * and fail() raise it when they drop one, so a leftover task returns at once. Errors at the start
 * and while pumping both end in fail().
 */
#include "platform/linux/v4l2_session.h"

#include <algorithm>
#include <cerrno>

#include "platform/linux/linux_texts.h"

namespace lumivane::linux_os {

namespace {

// An I/O error reads as a disconnect, like the two codes for a missing device; the fall-through
// cases share one text.
std::string failureText(const V4L2DeviceInput& input, int error) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case EIO:
            return std::string(texts::cameraDisconnected);
        case EBUSY:
            return texts::cameraInUse(input.device()->localizedName(), error);
        case ETIMEDOUT:
            return std::string(texts::cameraStoppedAnswering);
        default:
            return texts::cameraCannotStart(input.device()->localizedName(), error);
    }
}

}  // namespace

std::shared_ptr<V4L2Session> V4L2Session::create(std::shared_ptr<SystemCalls> calls,
                                                 std::shared_ptr<platform::SerialQueue> queue,
                                                 std::shared_ptr<platform::HostClock> clock) {
    if (!calls || !queue || !clock) return nullptr;
    return std::shared_ptr<V4L2Session>(new V4L2Session(std::move(calls), std::move(queue), std::move(clock)));
}

V4L2Session::~V4L2Session() = default;

bool V4L2Session::acceptsInput(const std::shared_ptr<platform::capture::DeviceInput>& input,
                               const std::vector<std::shared_ptr<platform::capture::DeviceInput>>& current) const {
    return std::dynamic_pointer_cast<V4L2DeviceInput>(input) && current.empty();
}

bool V4L2Session::acceptsOutput(const std::shared_ptr<platform::capture::Output>& output) const {
    return std::dynamic_pointer_cast<V4L2VideoDataOutput>(output) != nullptr;
}

void V4L2Session::reconnect() {
    const auto [input, output] = connection<V4L2DeviceInput, V4L2VideoDataOutput>();
    // With the same pair still connected the stream is left alone, so an unrelated change does not
    // interrupt the frames.
    if (stream_ && stream_->input() == input && streamingFor_.lock() == output) return;
    if (!stream_ && !input) return;

    // The old stream gives its buffers back before the new one claims a camera.
    ++generation_;
    stream_.reset();
    streamingFor_.reset();
    if (!input) return;

    auto started = V4L2Stream::start(calls_, input);
    if (const int* error = std::get_if<int>(&started)) {
        fail({std::string(texts::errorDomain), *error, failureText(*input, *error)}, input->device());
        return;
    }
    stream_ = std::move(std::get<std::unique_ptr<V4L2Stream>>(started));
    streamingFor_ = output;
    // The stall limit counts from the start, so a camera that never sends a first frame runs into
    // it too.
    lastFrameNs_ = platform::hostNowNs(*clock_);
    // The task holds the session weakly, so a queued pump does not keep it alive.
    queue()->async([weak = weakSelf<V4L2Session>(), generation = generation_] {
        if (auto session = weak.lock()) session->pump(generation);
    });
}

// Works in floating point, so the numerator times 1e9 cannot overflow: 1/15 gives 66,666,666 ns. A
// missing interval, or one outside 1 ms to 10 s, counts as 1/30 s.
std::chrono::nanoseconds V4L2Session::frameDuration() const {
    constexpr std::chrono::nanoseconds fallback{1'000'000'000 / 30};
    const auto& interval = stream_ ? stream_->interval() : std::nullopt;
    if (!interval) return fallback;
    const auto ns = static_cast<double>(interval->numerator) * 1e9 / interval->denominator;
    return ns >= 1e6 && ns <= 10e9 ? std::chrono::nanoseconds(static_cast<int64_t>(ns)) : fallback;
}

void V4L2Session::pump(uint64_t generation) {
    if (generation != generation_ || !stream_) return;
    auto output = streamingFor_.lock();
    if (!output) return;
    const auto duration = frameDuration();
    const uint64_t startNs = platform::hostNowNs(*clock_);
    // fail() destroys the stream before it announces the error, so the camera is kept in a pointer
    // of its own.
    const auto camera = stream_->input()->device();
    const auto outcome = stream_->pump(pollTimeout, [&](const V4L2Frame& frame) {
        // The frame is stamped with the host clock as it is handed on, not with the driver's own
        // time stamp.
        output->deliver(frame, camera, clock_->now(), platform::MediaTime::fromNanoseconds(duration.count()));
    });
    const uint64_t nowNs = platform::hostNowNs(*clock_);
    auto next = [weak = weakSelf<V4L2Session>(), generation] {
        if (auto session = weak.lock()) session->pump(generation);
    };
    switch (outcome.kind) {
        case V4L2Stream::Outcome::Kind::failed:
            fail({std::string(texts::errorDomain), outcome.error, failureText(*stream_->input(), outcome.error)}, camera);
            return;
        case V4L2Stream::Outcome::Kind::frame:
            // A frame the driver flagged as damaged also arrives here, so it restarts the stall
            // count as well.
            lastFrameNs_ = nowNs;
            queue()->async(std::move(next));
            return;
        case V4L2Stream::Outcome::Kind::idle:
            break;
    }
    if (nowNs - lastFrameNs_ >= static_cast<uint64_t>(std::chrono::nanoseconds(stallLimit).count())) {
        fail({std::string(texts::errorDomain), ETIMEDOUT, std::string(texts::cameraStoppedAnswering)}, camera);
        return;
    }
    // The real poll returns empty only once its time-out passed; one that returned sooner (the
    // fake kernel never blocks) is polled again a quarter frame later, so the loop never spins.
    const auto elapsed = std::chrono::nanoseconds(nowNs - startNs);
    const auto rest = std::chrono::nanoseconds(pollTimeout) - elapsed;
    if (rest <= std::chrono::nanoseconds::zero()) {
        queue()->async(std::move(next));
    } else {
        // At 30 frames a second a poll that returns at once leaves 100 ms of rest, cut to a
        // quarter frame of about 8.3 ms; one that returns after 95 ms waits only the remaining 5
        // ms.
        queue()->asyncAfter(std::min(rest, duration / 4), std::move(next));
    }
}

// Leaves stream_ empty, so a caller must return straight after it. The stream is closed and the
// session halted before the error is announced.
void V4L2Session::fail(const platform::Error& error, const std::shared_ptr<platform::capture::Device>& camera) {
    ++generation_;
    stream_.reset();
    streamingFor_.reset();
    haltRunning();
    announceRuntimeError(error, camera);
}

}  // namespace lumivane::linux_os
