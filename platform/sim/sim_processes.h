#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/app_launcher.h"
#include "platform/desktop/running_applications.h"
#include "platform/base/serial_queue.h"
#include "platform/sim/scheduler.h"

namespace lumivane::sim {

// The simulated desktop's processes: apps it opened (each a new process running its
// executable), processes started by the test, and how each answers a request to quit. Opening
// answers on the given queue, failing when told to. Main queue only.
class SimProcesses final : public platform::AppLauncher, public platform::RunningApplications {
public:
    struct Process {
        int processIdentifier;
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        // How long after a quit request it ends; none: it never does.
        std::optional<std::chrono::nanoseconds> quitsAfter = std::chrono::milliseconds(200);
        bool quitRequested = false;
        std::optional<uint64_t> endsAtNs;
    };

    SimProcesses(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<platform::SerialQueue> answerQueue)
        : scheduler_(std::move(scheduler)), answerQueue_(std::move(answerQueue)) {}

    void openApplication(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         Completion completion) override;
    std::vector<std::shared_ptr<platform::RunningCopy>> copiesRunning(const std::filesystem::path& executable) override;

    // A process of the current user, running `executable`; its identifier.
    int start(std::filesystem::path executable, std::optional<std::chrono::nanoseconds> quitsAfter =
                                                    std::chrono::milliseconds(200));
    // The next opening fails with `error`.
    void failNextOpening(platform::Error error) { nextOpeningFails_ = std::move(error); }

    // Every process started, in order; ended ones included.
    const std::vector<std::shared_ptr<Process>>& processes() const { return processes_; }
    std::vector<std::shared_ptr<Process>> opened() const;
    bool isRunning(const Process& process) const;

private:
    const std::shared_ptr<Scheduler> scheduler_;
    const std::shared_ptr<platform::SerialQueue> answerQueue_;
    std::vector<std::shared_ptr<Process>> processes_;
    std::vector<std::shared_ptr<Process>> opened_;
    std::optional<platform::Error> nextOpeningFails_;
    int nextIdentifier_ = 5000;
};

}  // namespace lumivane::sim
