#pragma once

#include <functional>

#include "platform/desktop/running_applications.h"

namespace lumivane::linux_os {

// The current user's processes of an executable, found in /proc: a process counts only when it
// runs as this user and its executable, as the kernel reports it, is the same file (resolved paths;
// a copy replaced since it started still counts). A process is held by a pidfd from the moment it
// is checked, so a quit request can never reach a process that took its number later. Asking to
// quit goes through `askToQuit` (the app's own single-instance channel) when that reaches the
// process, else through SIGTERM, the polite request; nothing is ever forced. Main queue only.
class ProcRunningApplications final : public platform::RunningApplications {
public:
    // Asks the process with this identifier, a running copy of `executable` (resolved), to quit
    // over the app's own channel; false when it could not be reached that way.
    using AskToQuit = std::function<bool(const std::filesystem::path& executable, int processIdentifier)>;

    explicit ProcRunningApplications(AskToQuit askToQuit = nullptr) : askToQuit_(std::move(askToQuit)) {}

    std::vector<std::shared_ptr<platform::RunningCopy>> copiesRunning(const std::filesystem::path& executable) override;

private:
    const AskToQuit askToQuit_;
};

}  // namespace lumivane::linux_os
