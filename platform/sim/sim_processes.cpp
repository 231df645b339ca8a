/*
 * Keeps a table of pretend processes whose end is a point in the scheduler's time. A quit request
 * writes that time into the shared record, and whether a process runs is worked out by comparing
 * it with the clock, so no event has to fire and ended entries stay in the table.
 */
#include "platform/sim/sim_processes.h"

namespace lumivane::sim {

namespace {

class SimRunningCopy final : public platform::RunningCopy {
public:
    SimRunningCopy(std::shared_ptr<SimProcesses::Process> process, std::shared_ptr<Scheduler> scheduler,
                   const SimProcesses& table)
        : process_(std::move(process)), scheduler_(std::move(scheduler)), table_(table) {}

    int processIdentifier() const override { return process_->processIdentifier; }
    void requestQuit() override {
        process_->quitRequested = true;
        // The first request fixes the end; repeating it does not postpone it. With 200 ms, a
        // request at 1000000000 ns ends the process at 1200000000 ns.
        if (process_->quitsAfter && !process_->endsAtNs) {
            process_->endsAtNs = scheduler_->nowNs() + static_cast<uint64_t>(process_->quitsAfter->count());
        }
    }
    bool isTerminated() override { return !table_.isRunning(*process_); }

private:
    const std::shared_ptr<SimProcesses::Process> process_;
    const std::shared_ptr<Scheduler> scheduler_;
    // A reference, so the table must outlive the copies it hands out.
    const SimProcesses& table_;
};

}  // namespace

void SimProcesses::openApplication(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   Completion completion) {
    platform::Status status = std::move(nextOpeningFails_);
    nextOpeningFails_.reset();
    if (!status) {
        start(executable);
        // `start` appends to the table, so the last entry is the new process.
        processes_.back()->arguments = arguments;
        opened_.push_back(processes_.back());
    }
    // The process is already in the table when the answer is queued; an empty status means
    // success.
    answerQueue_->async([completion = std::move(completion), status] { completion(status); });
}

int SimProcesses::start(std::filesystem::path executable, std::optional<std::chrono::nanoseconds> quitsAfter) {
    auto process = std::make_shared<Process>();
    process->processIdentifier = nextIdentifier_++;
    process->executable = std::move(executable);
    process->quitsAfter = quitsAfter;
    processes_.push_back(process);
    return process->processIdentifier;
}

std::vector<std::shared_ptr<SimProcesses::Process>> SimProcesses::opened() const { return opened_; }

bool SimProcesses::isRunning(const Process& process) const {
    return !process.endsAtNs || scheduler_->nowNs() < *process.endsAtNs;
}

std::vector<std::shared_ptr<platform::RunningCopy>> SimProcesses::copiesRunning(
    const std::filesystem::path& executable) {
    std::vector<std::shared_ptr<platform::RunningCopy>> copies;
    for (const auto& process : processes_) {
        if (process->executable == executable && isRunning(*process)) {
            copies.push_back(std::make_shared<SimRunningCopy>(process, scheduler_, *this));
        }
    }
    return copies;
}

}  // namespace lumivane::sim
