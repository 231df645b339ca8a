/*
 * Walks the numeric entries of /proc, keeps the processes of this user that run the wanted
 * executable, and hands each out as an object owning a pidfd. Quitting and the check for
 * termination both go through that pidfd rather than the number. The order matters: check, open
 * the pidfd, then check again before the copy is returned.
 */
#include "platform/linux/proc_running_applications.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>

namespace lumivane::linux_os {

namespace {

// The kernel appends this to the exe link once the file has been unlinked, as an update that
// replaces it does.
constexpr std::string_view replacedSuffix = " (deleted)";

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::optional<std::string> executableOf(pid_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    return path.string();
}

// /proc/PID normally belongs to the process's effective user; a process that has already gone
// fails the stat and counts as not ours.
bool runsAsThisUser(pid_t pid) {
    struct stat status {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &status) == 0 && status.st_uid == ::getuid();
}

bool runs(pid_t pid, const std::string& executable) {
    const auto actual = executableOf(pid);
    if (!actual) return false;
    return *actual == executable || *actual == executable + std::string(replacedSuffix);
}

class ProcRunningCopy final : public platform::RunningCopy {
public:
    ProcRunningCopy(pid_t pid, int pidfd, std::filesystem::path executable, ProcRunningApplications::AskToQuit askToQuit)
        : pid_(pid), pidfd_(pidfd), executable_(std::move(executable)), askToQuit_(std::move(askToQuit)) {}
    ~ProcRunningCopy() override { ::close(pidfd_); }

    int processIdentifier() const override { return pid_; }

    void requestQuit() override {
        // A copy that has ended is left alone, so askToQuit_ is not called with a number that may
        // since belong to another process.
        if (isTerminated()) return;
        if (askToQuit_ && askToQuit_(executable_, pid_)) return;
        pidfdSendSignal(pidfd_, SIGTERM);
    }

    bool isTerminated() override {
        // A pidfd turns readable when its process ends. The time-out of 0 makes this a query that
        // returns at once: 0 means still running.
        pollfd watched{pidfd_, POLLIN, 0};
        return ::poll(&watched, 1, 0) > 0;
    }

private:
    const pid_t pid_;
    const int pidfd_;
    const std::filesystem::path executable_;
    const ProcRunningApplications::AskToQuit askToQuit_;
};

}  // namespace

std::vector<std::shared_ptr<platform::RunningCopy>> ProcRunningApplications::copiesRunning(
    const std::filesystem::path& executable) {
    std::vector<std::shared_ptr<platform::RunningCopy>> copies;
    std::error_code error;
    // The exe links hold resolved paths, so a symlink passed in would match nothing. A path that
    // does not exist gives an empty list.
    const auto resolved = std::filesystem::canonical(executable, error);
    if (error) return copies;
    const std::string wanted = resolved.string();

    DIR* proc = ::opendir("/proc");
    if (!proc) return copies;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Only names that are entirely a positive number are processes: "412" passes, while "self"
        // and "412x" leave `end` before the terminator.
        if (*entry->d_name == '\0' || *end != '\0' || number <= 0) continue;
        const auto pid = static_cast<pid_t>(number);
        if (pid == ::getpid() || !runsAsThisUser(pid) || !runs(pid, wanted)) continue;
        const int pidfd = pidfdOpen(pid);
        if (pidfd < 0) continue;
        // Checked again once held: the number could have gone to another process in between.
        if (!runsAsThisUser(pid) || !runs(pid, wanted)) {
            ::close(pidfd);
            continue;
        }
        copies.push_back(std::make_shared<ProcRunningCopy>(pid, pidfd, resolved, askToQuit_));
    }
    ::closedir(proc);
    return copies;
}

}  // namespace lumivane::linux_os
