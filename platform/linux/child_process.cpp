/*
 * Starts a program with fork and execve, then follows it by pid until waitpid has collected its
 * status. `running` is the one place that reaps: `wait` polls it, `signal` asks it before sending,
 * and `stop` is built from those two. Once `status_` is set the pid is neither waited for nor
 * signalled again, because the kernel may give a reaped pid to another process. Moving sets the
 * old object's pid to -1, so one object at a time stops the child.
 */
#include "platform/linux/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace lumivane::linux_os {

namespace {

// The program's path: as given when it has a slash, else the first executable of that name in PATH.
std::optional<std::string> resolve(const std::string& program) {
    // Not checked here: if such a path can't be run, execve fails and the child exits with 127.
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= directories.size()) {
        const size_t end = std::min(directories.find(':', begin), directories.size());
        const std::string candidate = directories.substr(begin, end - begin) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// The child is killed with this process's thread that started it, so that nothing is left running
// even when the test or the demo dies without tidying up.
std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments, Output output,
                                                const std::filesystem::path& outputFile) {
    if (arguments.empty()) return std::nullopt;
    auto program = resolve(arguments.front());
    if (!program) return std::nullopt;
    std::vector<char*> argv;
    // Built before the fork, because allocating in the child could hang on a lock that another
    // thread held. The pointers borrow from `arguments`.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    UniqueFd target;
    int pipeFds[2] = {-1, -1};
    if (output == Output::file) {
        target.reset(open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!target) return std::nullopt;
    } else if (output == Output::pipe) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
        target.reset(pipeFds[1]);
    }
    UniqueFd readEnd(pipeFds[0]);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no death signal would ever come; a changed
        // parent pid shows that.
        if (getppid() != parent) _exit(127);
        if (target) {
            // dup2 leaves close-on-exec off on the copy, so the copy outlives execve while the
            // original descriptor does not.
            dup2(target.get(), STDOUT_FILENO);
            if (output == Output::file) dup2(target.get(), STDERR_FILENO);
        }
        execve(program->c_str(), argv.data(), environ);
        // Reached when execve fails. Unlike exit, _exit doesn't flush the stdio buffers copied
        // from the parent.
        _exit(127);
    }
    return ChildProcess(pid, std::move(readEnd));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_), output_(std::move(other.output_)) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far would otherwise lose its owner and stay unreaped. This can block
        // for the grace period.
        if (pid_ > 0) stop();
        pid_ = other.pid_;
        status_ = other.status_;
        output_ = std::move(other.output_);
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) stop();
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    // Gives 0 while the child runs and -1 on error; an error counts as not running and leaves
    // `status_` empty.
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
        // Exit code 3 gives 3; death by SIGKILL gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return reaped == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Asked before the deadline is checked, so even a zero timeout collects a child that has
    // already ended.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void ChildProcess::signal(int number) {
    if (running()) kill(pid_, number);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    signal(SIGTERM);
    if (auto status = wait(grace)) return *status;
    signal(SIGKILL);
    // -1 means that no status could be collected, even after SIGKILL.
    return wait(std::chrono::milliseconds(60000)).value_or(-1);
}

}  // namespace lumivane::linux_os
