#include "platform/linux/v4l2_session.h"

#include <algorithm>
#include <cerrno>

#include "platform/linux/linux_texts.h"

namespace lumivane::linux_os {

namespace {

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

class V4L2Session::Token final : public platform::capture::Observation {
public:
    Token(std::weak_ptr<V4L2Session> session, uint64_t id) : session_(std::move(session)), id_(id) {}
    ~Token() override {
        if (auto session = session_.lock()) session->removeObserver(id_);
    }

private:
    const std::weak_ptr<V4L2Session> session_;
    const uint64_t id_;
};

std::shared_ptr<V4L2Session> V4L2Session::create(std::shared_ptr<SystemCalls> calls,
                                                 std::shared_ptr<platform::SerialQueue> queue,
                                                 std::shared_ptr<platform::HostClock> clock) {
    if (!calls || !queue || !clock) return nullptr;
    return std::shared_ptr<V4L2Session>(new V4L2Session(std::move(calls), std::move(queue), std::move(clock)));
}

V4L2Session::~V4L2Session() = default;

void V4L2Session::beginConfiguration() {
    std::lock_guard guard(lock);
    ++configurationDepth_;
}

void V4L2Session::commitConfiguration() {
    {
        std::lock_guard guard(lock);
        if (configurationDepth_ > 0) --configurationDepth_;
    }
    submitReconnect();
}

std::vector<std::shared_ptr<platform::capture::DeviceInput>> V4L2Session::inputs() const {
    std::lock_guard guard(lock);
    return inputs_;
}

std::vector<std::shared_ptr<platform::capture::Output>> V4L2Session::outputs() const {
    std::lock_guard guard(lock);
    return outputs_;
}

void V4L2Session::removeInput(const std::shared_ptr<platform::capture::DeviceInput>& input) {
    {
        std::lock_guard guard(lock);
        std::erase(inputs_, input);
    }
    submitReconnect();
}

void V4L2Session::removeOutput(const std::shared_ptr<platform::capture::Output>& output) {
    {
        std::lock_guard guard(lock);
        std::erase(outputs_, output);
    }
    submitReconnect();
}

bool V4L2Session::canAddInput(const std::shared_ptr<platform::capture::DeviceInput>& input) const {
    std::lock_guard guard(lock);
    // One camera per session: the system's sessions take a second camera only on special hardware.
    return std::dynamic_pointer_cast<V4L2DeviceInput>(input) && inputs_.empty();
}

bool V4L2Session::canAddOutput(const std::shared_ptr<platform::capture::Output>& output) const {
    std::lock_guard guard(lock);
    return std::dynamic_pointer_cast<V4L2VideoDataOutput>(output) &&
           std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void V4L2Session::addInput(std::shared_ptr<platform::capture::DeviceInput> input) {
    if (!canAddInput(input)) return;
    {
        std::lock_guard guard(lock);
        inputs_.push_back(std::move(input));
    }
    submitReconnect();
}

void V4L2Session::addOutput(std::shared_ptr<platform::capture::Output> output) {
    if (!canAddOutput(output)) return;
    {
        std::lock_guard guard(lock);
        outputs_.push_back(std::move(output));
    }
    submitReconnect();
}

bool V4L2Session::isRunning() const {
    std::lock_guard guard(lock);
    return running_;
}

void V4L2Session::startRunning() {
    {
        std::lock_guard guard(lock);
        if (running_) return;
        running_ = true;
    }
    submitReconnect();
}

void V4L2Session::stopRunning() {
    {
        std::lock_guard guard(lock);
        if (!running_) return;
        running_ = false;
    }
    submitReconnect();
}

std::unique_ptr<platform::capture::Observation> V4L2Session::observeRuntimeErrors(
    std::shared_ptr<platform::SerialQueue> queue, std::function<void(const platform::Error&)> handler) {
    std::lock_guard guard(lock);
    const uint64_t id = nextObserverID_++;
    observers_[id] = Observer{std::move(queue), std::move(handler)};
    return std::make_unique<Token>(weak_from_this(), id);
}

void V4L2Session::submitReconnect() {
    queue_->async([weak = weak_from_this()] {
        if (auto session = weak.lock()) session->reconnect();
    });
}

void V4L2Session::reconnect() {
    std::shared_ptr<V4L2DeviceInput> input;
    std::shared_ptr<V4L2VideoDataOutput> output;
    {
        std::lock_guard guard(lock);
        if (running_ && configurationDepth_ == 0) {
            for (const auto& candidate : inputs_) {
                if ((input = std::dynamic_pointer_cast<V4L2DeviceInput>(candidate))) break;
            }
            for (const auto& candidate : outputs_) {
                if ((output = std::dynamic_pointer_cast<V4L2VideoDataOutput>(candidate))) break;
            }
        }
    }
    if (!input || !output) input = nullptr, output = nullptr;
    if (stream_ && stream_->input() == input && streamingFor_.lock() == output) return;
    if (!stream_ && !input) return;

    // The old stream gives its buffers back before the new one claims a camera.
    ++generation_;
    stream_.reset();
    streamingFor_.reset();
    if (!input) return;

    auto started = V4L2Stream::start(calls_, input);
    if (const int* error = std::get_if<int>(&started)) {
        fail({std::string(texts::errorDomain), *error, failureText(*input, *error)});
        return;
    }
    stream_ = std::move(std::get<std::unique_ptr<V4L2Stream>>(started));
    streamingFor_ = output;
    lastFrameNs_ = platform::hostNowNs(*clock_);
    queue_->async([weak = weak_from_this(), generation = generation_] {
        if (auto session = weak.lock()) session->pump(generation);
    });
}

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
    const auto camera = stream_->input()->device();
    const auto outcome = stream_->pump(pollTimeout, [&](const V4L2Frame& frame) {
        output->deliver(frame, camera, clock_->now(), platform::MediaTime::fromNanoseconds(duration.count()));
    });
    const uint64_t nowNs = platform::hostNowNs(*clock_);
    auto next = [weak = weak_from_this(), generation] {
        if (auto session = weak.lock()) session->pump(generation);
    };
    switch (outcome.kind) {
        case V4L2Stream::Outcome::Kind::failed:
            fail({std::string(texts::errorDomain), outcome.error, failureText(*stream_->input(), outcome.error)});
            return;
        case V4L2Stream::Outcome::Kind::frame:
            lastFrameNs_ = nowNs;
            queue_->async(std::move(next));
            return;
        case V4L2Stream::Outcome::Kind::idle:
            break;
    }
    if (nowNs - lastFrameNs_ >= static_cast<uint64_t>(std::chrono::nanoseconds(stallLimit).count())) {
        fail({std::string(texts::errorDomain), ETIMEDOUT, std::string(texts::cameraStoppedAnswering)});
        return;
    }
    // The real poll returns empty only once its time-out passed; one that returned sooner (the
    // fake kernel never blocks) is polled again a quarter frame later, so the loop never spins.
    const auto elapsed = std::chrono::nanoseconds(nowNs - startNs);
    const auto rest = std::chrono::nanoseconds(pollTimeout) - elapsed;
    if (rest <= std::chrono::nanoseconds::zero()) {
        queue_->async(std::move(next));
    } else {
        queue_->asyncAfter(std::min(rest, duration / 4), std::move(next));
    }
}

void V4L2Session::fail(const platform::Error& error) {
    ++generation_;
    stream_.reset();
    streamingFor_.reset();
    std::vector<std::pair<uint64_t, std::shared_ptr<platform::SerialQueue>>> targets;
    {
        std::lock_guard guard(lock);
        running_ = false;
        for (const auto& [id, observer] : observers_) targets.emplace_back(id, observer.queue);
    }
    for (const auto& [id, queue] : targets) {
        queue->async([weak = weak_from_this(), id = id, error] {
            if (auto session = weak.lock()) session->callObserver(id, error);
        });
    }
}

void V4L2Session::removeObserver(uint64_t id) {
    std::lock_guard guard(lock);
    observers_.erase(id);
}

void V4L2Session::callObserver(uint64_t id, const platform::Error& error) {
    std::function<void(const platform::Error&)> handler;
    {
        std::lock_guard guard(lock);
        auto found = observers_.find(id);
        if (found == observers_.end()) return;
        handler = found->second.handler;
    }
    if (handler) handler(error);
}

}  // namespace lumivane::linux_os
