#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/media/capture.h"
#include "platform/base/observer_list.h"
#include "platform/base/serial_queue.h"

namespace lumivane::platform {

// What every capture session keeps alike: its inputs and outputs, the configuration in progress,
// whether it runs, and the observers of its runtime errors. After each change the session's own
// serial queue runs `reconnect`, in the order the changes were made, where the session brings its
// capture in line; changes made inside a configuration take effect together at its commit. A
// session is made with `std::shared_ptr` and keeps only what differs: which inputs and outputs it
// takes and how it captures.
//
// Any thread: guarded by `lock`, which guards the session's own fields too; `reconnect` runs on
// the session's queue and the observers' handlers on theirs, outside it.
class CaptureSessionBase : public capture::Session, public std::enable_shared_from_this<CaptureSessionBase> {
public:
    void beginConfiguration() override;
    void commitConfiguration() override;
    std::vector<std::shared_ptr<capture::DeviceInput>> inputs() const override;
    std::vector<std::shared_ptr<capture::Output>> outputs() const override;
    void removeInput(const std::shared_ptr<capture::DeviceInput>& input) override;
    void removeOutput(const std::shared_ptr<capture::Output>& output) override;
    bool canAddInput(const std::shared_ptr<capture::DeviceInput>& input) const override;
    bool canAddOutput(const std::shared_ptr<capture::Output>& output) const override;
    void addInput(std::shared_ptr<capture::DeviceInput> input) override;
    void addOutput(std::shared_ptr<capture::Output> output) override;
    bool isRunning() const override;
    void startRunning() override;
    void stopRunning() override;
    std::unique_ptr<capture::Observation> observeRuntimeErrors(
        std::shared_ptr<SerialQueue> queue,
        std::function<void(const Error&, const std::shared_ptr<capture::Device>&)> handler) override;

protected:
    explicit CaptureSessionBase(std::shared_ptr<SerialQueue> queue);

    // Whether the session takes `input` besides the `current` ones, or `output`; one it has already
    // is never taken twice. Called with `lock` held.
    virtual bool acceptsInput(const std::shared_ptr<capture::DeviceInput>& input,
                              const std::vector<std::shared_ptr<capture::DeviceInput>>& current) const = 0;
    virtual bool acceptsOutput(const std::shared_ptr<capture::Output>& output) const = 0;
    // `stopRunning` stopped the running session. Called with `lock` held.
    virtual void stoppedRunning() {}
    // Brings the capture in line with the configuration. Session queue.
    virtual void reconnect() = 0;

    // Asks the session's queue to `reconnect`.
    void submitReconnect();
    // A runtime error stopped the capture: the session no longer runs. Then
    // `announceRuntimeError` tells every observer, on its queue, with the camera that failed.
    void haltRunning();
    void announceRuntimeError(const Error& error, const std::shared_ptr<capture::Device>& camera);

    // The first input and output of the kinds the session reads while it runs outside a
    // configuration; none, both, when either is missing or the session is not to capture now.
    template <typename Input, typename Output>
    std::pair<std::shared_ptr<Input>, std::shared_ptr<Output>> connection() const {
        std::shared_ptr<Input> input;
        std::shared_ptr<Output> output;
        std::lock_guard guard(lock);
        if (!running_ || configurationDepth_ != 0) return {};
        for (const auto& candidate : inputs_) {
            if ((input = std::dynamic_pointer_cast<Input>(candidate))) break;
        }
        for (const auto& candidate : outputs_) {
            if ((output = std::dynamic_pointer_cast<Output>(candidate))) break;
        }
        if (!input || !output) return {};
        return {std::move(input), std::move(output)};
    }

    // The session, held weakly as what it is.
    template <typename Derived>
    std::weak_ptr<Derived> weakSelf() {
        return std::static_pointer_cast<Derived>(weak_from_this().lock());
    }

    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

    mutable std::mutex lock;

private:
    const std::shared_ptr<SerialQueue> queue_;
    const std::shared_ptr<ObserverList<const Error&, const std::shared_ptr<capture::Device>&>> runtimeErrorObservers_;
    std::vector<std::shared_ptr<capture::DeviceInput>> inputs_;
    std::vector<std::shared_ptr<capture::Output>> outputs_;
    int configurationDepth_ = 0;
    bool running_ = false;
};

}  // namespace lumivane::platform
