/*
 * Keeps wake observers in a map by token and records requests for new instances. The object from
 * `observeWake` removes its entry when destroyed, so the caller must hold it for as long as it
 * wants wakes. Callbacks are posted to the caller's queue.
 */
#include "platform/sim/sim_workspace.h"

namespace lumivane::sim {

class SimWorkspace::WakeToken final : public platform::Observation {
public:
    WakeToken(std::weak_ptr<SimWorkspace> workspace, uint64_t token) : workspace_(std::move(workspace)), token_(token) {}
    ~WakeToken() override {
        // The weak pointer lets a token outlive the workspace, when nothing is left to erase.
        if (auto workspace = workspace_.lock()) workspace->wakeObservers_.erase(token_);
    }

private:
    const std::weak_ptr<SimWorkspace> workspace_;
    const uint64_t token_;
};

std::shared_ptr<SimWorkspace> SimWorkspace::create() { return std::shared_ptr<SimWorkspace>(new SimWorkspace()); }

std::unique_ptr<platform::Observation> SimWorkspace::observeWake(std::shared_ptr<platform::SerialQueue> queue,
                                                                 std::function<void()> handler) {
    const uint64_t token = ++nextToken_;
    wakeObservers_[token] = {std::move(queue), std::move(handler)};
    return std::make_unique<WakeToken>(weak_from_this(), token);
}

void SimWorkspace::openNewInstance(std::vector<std::string> arguments, std::shared_ptr<platform::SerialQueue> queue,
                                   std::function<void(const platform::Status&)> completion) {
    newInstances_.push_back(std::move(arguments));
    // Taken now, so a later `failNewInstances` does not change this answer.
    platform::Status status = failure_;
    queue->async([completion = std::move(completion), status] { completion(status); });
}

void SimWorkspace::wake() {
    // Tokens rise from 1, so observers are posted in order of registration.
    for (const auto& [token, observer] : wakeObservers_) observer.queue->async(observer.handler);
}

}  // namespace lumivane::sim
