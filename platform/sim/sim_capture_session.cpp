#include "platform/sim/sim_capture_session.h"

#include <algorithm>

#include "platform/sim/sim_video_data_output.h"

namespace lumivane::sim {

class SimCaptureSession::Token final : public platform::capture::Observation {
public:
    Token(std::weak_ptr<SimCaptureSession> session, uint64_t id) : session_(std::move(session)), id_(id) {}
    ~Token() override {
        if (auto session = session_.lock()) session->removeObserver(id_);
    }

private:
    const std::weak_ptr<SimCaptureSession> session_;
    const uint64_t id_;
};

std::shared_ptr<SimCaptureSession> SimCaptureSession::create(std::shared_ptr<platform::SerialQueue> queue) {
    if (!queue) return nullptr;
    return std::shared_ptr<SimCaptureSession>(new SimCaptureSession(std::move(queue)));
}

SimCaptureSession::~SimCaptureSession() {
    if (filming_) filming_->stopStreaming();
}

void SimCaptureSession::beginConfiguration() {
    std::lock_guard guard(lock);
    ++configurationDepth_;
}

void SimCaptureSession::commitConfiguration() {
    {
        std::lock_guard guard(lock);
        if (configurationDepth_ > 0) --configurationDepth_;
    }
    submitReconnect();
}

std::vector<std::shared_ptr<platform::capture::DeviceInput>> SimCaptureSession::inputs() const {
    std::lock_guard guard(lock);
    return inputs_;
}

std::vector<std::shared_ptr<platform::capture::Output>> SimCaptureSession::outputs() const {
    std::lock_guard guard(lock);
    return outputs_;
}

void SimCaptureSession::removeInput(const std::shared_ptr<platform::capture::DeviceInput>& input) {
    {
        std::lock_guard guard(lock);
        std::erase(inputs_, input);
    }
    submitReconnect();
}

void SimCaptureSession::removeOutput(const std::shared_ptr<platform::capture::Output>& output) {
    {
        std::lock_guard guard(lock);
        std::erase(outputs_, output);
    }
    submitReconnect();
}

bool SimCaptureSession::canAddInput(const std::shared_ptr<platform::capture::DeviceInput>& input) const {
    std::lock_guard guard(lock);
    return input && !refusesInputs_ && std::find(inputs_.begin(), inputs_.end(), input) == inputs_.end();
}

bool SimCaptureSession::canAddOutput(const std::shared_ptr<platform::capture::Output>& output) const {
    std::lock_guard guard(lock);
    return output && !refusesOutputs_ && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void SimCaptureSession::addInput(std::shared_ptr<platform::capture::DeviceInput> input) {
    if (!canAddInput(input)) return;
    {
        std::lock_guard guard(lock);
        inputs_.push_back(std::move(input));
    }
    submitReconnect();
}

void SimCaptureSession::addOutput(std::shared_ptr<platform::capture::Output> output) {
    if (!canAddOutput(output)) return;
    {
        std::lock_guard guard(lock);
        outputs_.push_back(std::move(output));
    }
    submitReconnect();
}

bool SimCaptureSession::isRunning() const {
    std::lock_guard guard(lock);
    return running_;
}

void SimCaptureSession::startRunning() {
    {
        std::lock_guard guard(lock);
        if (running_) return;
        running_ = true;
    }
    submitReconnect();
}

void SimCaptureSession::stopRunning() {
    {
        std::lock_guard guard(lock);
        if (!running_) return;
        running_ = false;
        ++stops_;
    }
    submitReconnect();
}

std::unique_ptr<platform::capture::Observation> SimCaptureSession::observeRuntimeErrors(
    std::shared_ptr<platform::SerialQueue> queue, std::function<void(const platform::Error&)> handler) {
    std::lock_guard guard(lock);
    const uint64_t id = nextObserverID_++;
    observers_[id] = Observer{std::move(queue), std::move(handler)};
    return std::make_unique<Token>(weak_from_this(), id);
}

void SimCaptureSession::setRefusesInputs(bool refuses) {
    std::lock_guard guard(lock);
    refusesInputs_ = refuses;
}

void SimCaptureSession::setRefusesOutputs(bool refuses) {
    std::lock_guard guard(lock);
    refusesOutputs_ = refuses;
}

void SimCaptureSession::injectRuntimeError(const platform::Error& error) {
    std::vector<std::pair<uint64_t, std::shared_ptr<platform::SerialQueue>>> targets;
    {
        std::lock_guard guard(lock);
        running_ = false;
        for (const auto& [id, observer] : observers_) targets.emplace_back(id, observer.queue);
    }
    submitReconnect();
    for (const auto& [id, queue] : targets) {
        queue->async([weak = weak_from_this(), id = id, error] {
            if (auto session = weak.lock()) session->callObserver(id, error);
        });
    }
}

uint64_t SimCaptureSession::stopCount() const {
    std::lock_guard guard(lock);
    return stops_;
}

std::shared_ptr<SyntheticCamera> SimCaptureSession::filmingCamera() const {
    std::lock_guard guard(lock);
    return filming_;
}

void SimCaptureSession::submitReconnect() {
    queue_->async([weak = weak_from_this()] {
        if (auto session = weak.lock()) session->reconnect();
    });
}

void SimCaptureSession::reconnect() {
    std::shared_ptr<SyntheticCamera> camera;
    std::shared_ptr<SimVideoDataOutput> output;
    std::shared_ptr<SyntheticCamera> previous;
    bool sameOutput = false;
    {
        std::lock_guard guard(lock);
        if (running_ && configurationDepth_ == 0) {
            for (const auto& input : inputs_) {
                if (auto sim = std::dynamic_pointer_cast<SimDeviceInput>(input)) {
                    camera = sim->camera();
                    break;
                }
            }
            for (const auto& candidate : outputs_) {
                if ((output = std::dynamic_pointer_cast<SimVideoDataOutput>(candidate))) break;
            }
        }
        if (!camera || !output) {
            camera = nullptr;
            output = nullptr;
        }
        previous = filming_;
        sameOutput = filmingFor_.lock() == output;
        if (previous == camera && sameOutput) return;
        filming_ = camera;
        filmingFor_ = output;
    }
    if (previous && previous != camera) previous->stopStreaming();
    if (camera) {
        camera->startStreaming([weak = std::weak_ptr<SimVideoDataOutput>(output),
                                weakCamera = std::weak_ptr<SyntheticCamera>(camera)](
                                   std::shared_ptr<platform::PixelBuffer> picture, platform::MediaTime time,
                                   platform::MediaTime duration) {
            if (auto target = weak.lock()) target->deliver(std::move(picture), time, duration, weakCamera.lock());
        });
    }
}

void SimCaptureSession::removeObserver(uint64_t id) {
    std::lock_guard guard(lock);
    observers_.erase(id);
}

void SimCaptureSession::callObserver(uint64_t id, const platform::Error& error) {
    std::function<void(const platform::Error&)> handler;
    {
        std::lock_guard guard(lock);
        auto found = observers_.find(id);
        if (found == observers_.end()) return;
        handler = found->second.handler;
    }
    if (handler) handler(error);
}

}  // namespace lumivane::sim
