#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/workspace.h"

namespace lumivane::sim {

// The simulated desktop session: a test or the demo fires the wake from sleep; requests to start a
// new instance of the app are recorded and answered with success or with the error set by
// `failNewInstances`; terminating is recorded. Main queue only.
class SimWorkspace final : public platform::Workspace, public std::enable_shared_from_this<SimWorkspace> {
public:
    static std::shared_ptr<SimWorkspace> create();

    std::unique_ptr<platform::Observation> observeWake(std::shared_ptr<platform::SerialQueue> queue,
                                                       std::function<void()> handler) override;
    void openNewInstance(std::vector<std::string> arguments, std::shared_ptr<platform::SerialQueue> queue,
                         std::function<void(const platform::Status&)> completion) override;
    void terminate() override { ++terminations_; }

    // The machine wakes: every wake observer is told on its queue.
    void wake();
    // Later requests for a new instance fail with `error`; none lets them succeed again.
    void failNewInstances(std::optional<platform::Error> error) { failure_ = std::move(error); }
    // The arguments of every new instance asked for, in order.
    const std::vector<std::vector<std::string>>& newInstances() const { return newInstances_; }
    size_t terminations() const { return terminations_; }
    size_t wakeObserverCount() const { return wakeObservers_.size(); }

private:
    class WakeToken;
    struct WakeObserver {
        std::shared_ptr<platform::SerialQueue> queue;
        std::function<void()> handler;
    };

    SimWorkspace() = default;

    std::map<uint64_t, WakeObserver> wakeObservers_;
    uint64_t nextToken_ = 0;
    std::optional<platform::Error> failure_;
    std::vector<std::vector<std::string>> newInstances_;
    size_t terminations_ = 0;
};

}  // namespace lumivane::sim
