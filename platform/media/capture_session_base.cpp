/*
 * Holds the wanted state of a capture session (inputs, outputs, running flag and configuration
 * depth) under one lock and leaves the capture itself to `reconnect`, which runs on the session's
 * queue. Public changes to the lists or the running flag are recorded at once and followed by a
 * submitted reconnect, after the lock is released. The getters therefore show what was asked for,
 * which the capture may not have reached yet.
 */
#include "platform/media/capture_session_base.h"

#include <algorithm>

namespace lumivane::platform {

CaptureSessionBase::CaptureSessionBase(std::shared_ptr<SerialQueue> queue)
    : queue_(std::move(queue)),
      runtimeErrorObservers_(std::make_shared<ObserverList<const Error&, const std::shared_ptr<capture::Device>&>>()) {}

void CaptureSessionBase::beginConfiguration() {
    std::lock_guard guard(lock);
    // Configurations nest: two begins and one commit leave the depth at 1.
    ++configurationDepth_;
}

void CaptureSessionBase::commitConfiguration() {
    {
        std::lock_guard guard(lock);
        // A commit without a begin leaves the depth at 0, so it can't cancel out a later begin.
        if (configurationDepth_ > 0) --configurationDepth_;
    }
    submitReconnect();
}

std::vector<std::shared_ptr<capture::DeviceInput>> CaptureSessionBase::inputs() const {
    std::lock_guard guard(lock);
    return inputs_;
}

std::vector<std::shared_ptr<capture::Output>> CaptureSessionBase::outputs() const {
    std::lock_guard guard(lock);
    return outputs_;
}

void CaptureSessionBase::removeInput(const std::shared_ptr<capture::DeviceInput>& input) {
    {
        std::lock_guard guard(lock);
        std::erase(inputs_, input);
    }
    submitReconnect();
}

void CaptureSessionBase::removeOutput(const std::shared_ptr<capture::Output>& output) {
    {
        std::lock_guard guard(lock);
        std::erase(outputs_, output);
    }
    submitReconnect();
}

bool CaptureSessionBase::canAddInput(const std::shared_ptr<capture::DeviceInput>& input) const {
    std::lock_guard guard(lock);
    // `acceptsInput` runs with the lock held and is handed the current inputs, so it has no need
    // to call inputs(). An input already listed is refused.
    return acceptsInput(input, inputs_) && std::find(inputs_.begin(), inputs_.end(), input) == inputs_.end();
}

bool CaptureSessionBase::canAddOutput(const std::shared_ptr<capture::Output>& output) const {
    std::lock_guard guard(lock);
    return acceptsOutput(output) && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void CaptureSessionBase::addInput(std::shared_ptr<capture::DeviceInput> input) {
    // A refused input is dropped without an error; callers learn of it beforehand from
    // canAddInput.
    if (!canAddInput(input)) return;
    {
        std::lock_guard guard(lock);
        inputs_.push_back(std::move(input));
    }
    submitReconnect();
}

void CaptureSessionBase::addOutput(std::shared_ptr<capture::Output> output) {
    if (!canAddOutput(output)) return;
    {
        std::lock_guard guard(lock);
        outputs_.push_back(std::move(output));
    }
    submitReconnect();
}

bool CaptureSessionBase::isRunning() const {
    std::lock_guard guard(lock);
    return running_;
}

void CaptureSessionBase::startRunning() {
    {
        std::lock_guard guard(lock);
        // A repeated start changes nothing and submits no reconnect.
        if (running_) return;
        running_ = true;
    }
    submitReconnect();
}

void CaptureSessionBase::stopRunning() {
    {
        std::lock_guard guard(lock);
        if (!running_) return;
        running_ = false;
        // Runs under the same lock as the flag's change, so no other thread can see the session
        // stopped before this has finished.
        stoppedRunning();
    }
    submitReconnect();
}

std::unique_ptr<capture::Observation> CaptureSessionBase::observeRuntimeErrors(
    std::shared_ptr<SerialQueue> queue, std::function<void(const Error&, const std::shared_ptr<capture::Device>&)> handler) {
    return runtimeErrorObservers_->add(std::move(queue), std::move(handler));
}

// Each call queues its own reconnect. The weak reference lets one that is still waiting when the
// session is destroyed do nothing; it also means the session must be owned by a shared_ptr, or no
// reconnect would ever run.
void CaptureSessionBase::submitReconnect() {
    queue_->async([weak = weak_from_this()] {
        if (auto session = weak.lock()) session->reconnect();
    });
}

// Unlike stopRunning, this neither calls `stoppedRunning` nor submits a reconnect. With the flag
// cleared, a later startRunning takes effect again instead of returning early.
void CaptureSessionBase::haltRunning() {
    std::lock_guard guard(lock);
    running_ = false;
}

// Only tells the observers; the running flag stays as it is unless haltRunning is called too.
void CaptureSessionBase::announceRuntimeError(const Error& error, const std::shared_ptr<capture::Device>& camera) {
    runtimeErrorObservers_->notify(error, camera);
}

}  // namespace lumivane::platform
