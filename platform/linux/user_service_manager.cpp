#include "platform/linux/user_service_manager.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/linux/run_program.h"
#include "platform/linux/sink_socket.h"

extern char** environ;

namespace lumivane::linux_os {

namespace {

using namespace std::chrono_literals;

constexpr int maximumQuickRestarts = 5;
constexpr auto quickEnd = 10s;
constexpr auto restartDelay = 1s;
constexpr auto stopTimeout = 3s;
// The most of the extension's last line of output that a failure quotes.
constexpr size_t maximumReasonLength = 512;

platform::Error managerError(int64_t code, std::string text) {
    return platform::Error{std::string(UserServiceManager::errorDomain), code, std::move(text)};
}

// How every unit the manager writes begins; the package's own unit begins otherwise.
// How a unit this app wrote begins; a unit starting with `ownUnitMark` was written by some version
// of it (earlier ones did not yet name PipeWire as wanted).
constexpr std::string_view ownUnitHead =
    "[Unit]\nDescription=Lumivane virtual camera\nWants=pipewire.service\nAfter=pipewire.service\n\n";
constexpr std::string_view ownUnitMark = "[Unit]\nDescription=Lumivane virtual camera\n";

// One word of an ExecStart line: quoted, with systemd's specifier character doubled. None for a
// word that cannot be written safely.
std::optional<std::string> unitWord(const std::string& word) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

}  // namespace

std::optional<std::filesystem::path> UserServiceManager::defaultUnitDirectory() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::filesystem::path(config) / "systemd" / "user";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / "systemd" / "user";
    }
    return std::nullopt;
}

std::shared_ptr<UserServiceManager> UserServiceManager::create(Settings settings) {
    return std::shared_ptr<UserServiceManager>(new UserServiceManager(std::move(settings)));
}

UserServiceManager::~UserServiceManager() { stopBackground(); }

void UserServiceManager::submitRequest(std::shared_ptr<platform::sysext::Request> request) {
    settings_.workQueue->async([weak = weak_from_this(), request] {
        auto self = weak.lock();
        Outcome outcome = !self ? Outcome(managerError(1, "The extension manager is gone."))
                          : request->kind() == platform::sysext::RequestKind::activation ? self->activate()
                                                                                          : self->deactivate();
        request->answerQueue()->async([request, outcome = std::move(outcome)] {
            auto delegate = request->delegate();
            if (!delegate) return;
            if (const auto* result = std::get_if<int64_t>(&outcome)) {
                delegate->requestDidFinish(*request, *result);
            } else {
                delegate->requestDidFail(*request, std::get<platform::Error>(outcome));
            }
        });
    });
}

std::optional<pid_t> UserServiceManager::backgroundProcess() const {
    std::lock_guard guard(lock);
    return child;
}

// The user service is used only when it really runs the extension: a systemctl that cannot reach
// the user's manager (a chroot, a container, a session without systemd) may still answer some
// commands, or fail any of them, and a unit may be refused. Whatever keeps the service from
// answering, the unit goes again and the extension runs in the background instead.
UserServiceManager::Outcome UserServiceManager::activate() {
    if (userServiceReachable()) {
        if (std::holds_alternative<int64_t>(activateService()) && extensionAnswersWithin(settings_.startTimeout)) {
            return platform::sysext::completed;
        }
        removeService();
    }
    return startBackground();
}

UserServiceManager::Outcome UserServiceManager::deactivate() {
    if (backgroundProcess() || supervisor.joinable()) return stopBackground();
    std::error_code error;
    // The package's unit is the user's service while the user's systemd has it enabled.
    const auto installed = settings_.packagedUnit
                               ? settings_.unitDirectory / "default.target.wants" / settings_.unitName
                               : settings_.unitDirectory / settings_.unitName;
    if (!settings_.unitDirectory.empty() &&
        (std::filesystem::exists(std::filesystem::symlink_status(installed, error)) || ownUnitExists())) {
        return deactivateService();
    }
    return platform::Error{std::string(platform::sysext::errorDomain), platform::sysext::extensionNotFound,
                           "The virtual camera is neither a user service nor running."};
}

bool UserServiceManager::userServiceReachable() const {
    if (access(settings_.systemctl.c_str(), X_OK) != 0) return false;
    return runProgram({settings_.systemctl.string(), "--user", "show-environment"}, true).exitStatus == 0;
}

std::optional<platform::Error> UserServiceManager::writeUnit() {
    std::string execStart;
    std::vector<std::string> words{settings_.extensionExecutable.string()};
    words.insert(words.end(), settings_.extensionArguments.begin(), settings_.extensionArguments.end());
    for (const auto& word : words) {
        auto quoted = unitWord(word);
        if (!quoted) return managerError(2, "The extension's path cannot be written into a unit: " + word);
        execStart += (execStart.empty() ? "" : " ") + *quoted;
    }
    std::error_code error;
    std::filesystem::create_directories(settings_.unitDirectory, error);
    if (error) return managerError(3, "Cannot make " + settings_.unitDirectory.string() + ": " + error.message());
    const auto unit = settings_.unitDirectory / settings_.unitName;
    const auto partial = settings_.unitDirectory / (settings_.unitName + ".partial");
    {
        std::ofstream file(partial, std::ios::trunc);
        file << ownUnitHead << "[Service]\nExecStart=" << execStart << "\nRestart=on-failure\n\n"
             << "[Install]\nWantedBy=default.target\n";
        if (!file.flush()) return managerError(3, "Cannot write " + partial.string());
    }
    std::filesystem::rename(partial, unit, error);
    if (error) return managerError(3, "Cannot write " + unit.string() + ": " + error.message());
    return std::nullopt;
}

bool UserServiceManager::ownUnitExists() const {
    std::ifstream file(settings_.unitDirectory / settings_.unitName);
    std::string head(ownUnitMark.size(), '\0');
    return file.read(head.data(), static_cast<std::streamsize>(head.size())) && head == ownUnitMark;
}

UserServiceManager::Outcome UserServiceManager::activateService() {
    if (!settings_.packagedUnit) {
        if (auto failure = writeUnit()) return *failure;
    } else if (ownUnitExists()) {
        std::error_code error;
        std::filesystem::remove(settings_.unitDirectory / settings_.unitName, error);
        if (error) return managerError(3, "Cannot remove the earlier unit: " + error.message());
    }
    const std::string systemctl = settings_.systemctl.string();
    for (const auto& command : std::vector<std::vector<std::string>>{
             {systemctl, "--user", "daemon-reload"}, {systemctl, "--user", "enable", "--now", settings_.unitName}}) {
        auto result = runProgram(command, true);
        if (result.exitStatus != 0) return managerError(result.exitStatus, result.output);
    }
    return platform::sysext::completed;
}

void UserServiceManager::removeService() {
    const std::string systemctl = settings_.systemctl.string();
    runProgram({systemctl, "--user", "disable", "--now", settings_.unitName}, true);
    std::error_code error;
    // Only a unit of the manager's own: the package's stays where the package put it.
    if (ownUnitExists()) std::filesystem::remove(settings_.unitDirectory / settings_.unitName, error);
    runProgram({systemctl, "--user", "daemon-reload"}, true);
}

UserServiceManager::Outcome UserServiceManager::deactivateService() {
    const std::string systemctl = settings_.systemctl.string();
    // A service that could not be stopped stays installed whole: its unit is kept, so that what the
    // user is told ("nothing else was removed") holds and a later attempt finds it again.
    auto stopped = runProgram({systemctl, "--user", "disable", "--now", settings_.unitName}, true);
    if (stopped.exitStatus != 0) return managerError(stopped.exitStatus, stopped.output);
    std::error_code error;
    // Of the package's unit the user has only the enabling, which disabling removed.
    if (!settings_.packagedUnit || ownUnitExists()) std::filesystem::remove(settings_.unitDirectory / settings_.unitName, error);
    if (error) return managerError(3, "Cannot remove the unit: " + error.message());
    runProgram({systemctl, "--user", "daemon-reload"}, true);
    return platform::sysext::completed;
}

bool UserServiceManager::extensionAnswers() const {
    return static_cast<bool>(connectSinkSocket(settings_.socketPath));
}

bool UserServiceManager::extensionAnswersWithin(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!extensionAnswers()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::optional<UserServiceManager::Spawned> UserServiceManager::spawnExtension(std::string& failure) const {
    std::vector<std::string> arguments{settings_.extensionExecutable.string()};
    arguments.insert(arguments.end(), settings_.extensionArguments.begin(), settings_.extensionArguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Its standard error comes through the supervisor, which passes it on and keeps its last line.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // The extension starts with no signal blocked, whichever thread starts it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        failure = settings_.extensionExecutable.string() + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    return Spawned{pid, pipeFds[0]};
}

std::string UserServiceManager::passOnErrorOutput(int fd) {
    std::string pending;
    std::string lastLine;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t written = 0; written < count;) {
            const ssize_t now = write(STDERR_FILENO, buffer + written, static_cast<size_t>(count - written));
            if (now <= 0 && errno != EINTR) break;
            if (now > 0) written += now;
        }
        pending.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            if (end > 0) lastLine = pending.substr(0, std::min<size_t>(end, maximumReasonLength));
        }
        if (pending.size() > maximumReasonLength) pending.erase(0, pending.size() - maximumReasonLength);
    }
    close(fd);
    if (!pending.empty()) lastLine = pending;
    constexpr std::string_view prefix = "lumivane-extension: ";
    if (lastLine.starts_with(prefix)) lastLine.erase(0, prefix.size());
    return lastLine;
}

// The extension may already run (started by hand, or left by an earlier app): then there is
// nothing to start.
UserServiceManager::Outcome UserServiceManager::startBackground() {
    {
        std::lock_guard guard(lock);
        if (child) return platform::sysext::completed;
    }
    if (extensionAnswers()) return platform::sysext::completed;
    if (supervisor.joinable()) supervisor.join();
    std::string failure;
    auto spawned = spawnExtension(failure);
    if (!spawned) return managerError(4, failure);
    {
        std::lock_guard guard(lock);
        child = spawned->pid;
        stopping = false;
        lastWords.clear();
    }
    supervisor = std::thread([this, first = *spawned] { supervise(first); });
    const auto deadline = std::chrono::steady_clock::now() + settings_.startTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (extensionAnswers()) return platform::sysext::completed;
        {
            std::lock_guard guard(lock);
            if (child != spawned->pid) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    stopBackground();
    std::string reason;
    {
        std::lock_guard guard(lock);
        reason = lastWords;
    }
    if (reason.empty()) return managerError(5, "The virtual camera did not start in time.");
    return managerError(5, "The virtual camera did not start: " + reason + ".");
}

// Waits for the extension to end; restarts it when it ended on its own, unless it keeps ending
// soon after each start.
void UserServiceManager::supervise(Spawned spawned) {
    // Passing the extension's output on must never end the app when its own standard error is gone:
    // a SIGPIPE raised by this thread stays pending here and is dropped with the thread.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    pid_t pid = spawned.pid;
    int errorOutput = spawned.errorOutput;
    int quickRestarts = 0;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        std::string words = passOnErrorOutput(errorOutput);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            // The pid is free for reuse from here on: nobody may signal it any more.
            std::lock_guard guard(lock);
            if (!words.empty()) lastWords = std::move(words);
            child.reset();
            exited.notify_all();
            if (stopping) return;
        }
        quickRestarts = std::chrono::steady_clock::now() - started < quickEnd ? quickRestarts + 1 : 0;
        if (quickRestarts > maximumQuickRestarts) return;
        std::this_thread::sleep_for(restartDelay);
        std::string failure;
        auto next = spawnExtension(failure);
        if (!next) return;
        {
            std::lock_guard guard(lock);
            if (!stopping) {
                child = pid = next->pid;
                errorOutput = next->errorOutput;
                continue;
            }
        }
        kill(next->pid, SIGTERM);
        passOnErrorOutput(next->errorOutput);
        while (waitpid(next->pid, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
}

UserServiceManager::Outcome UserServiceManager::stopBackground() {
    std::optional<pid_t> pid;
    const bool supervising = supervisor.joinable();
    {
        std::unique_lock guard(lock);
        pid = child;
        stopping = true;
        if (pid) {
            kill(*pid, SIGTERM);
            if (!exited.wait_for(guard, stopTimeout, [this] { return !child; })) {
                kill(*pid, SIGKILL);
                exited.wait(guard, [this] { return !child; });
            }
        }
    }
    if (supervisor.joinable()) supervisor.join();
    if (!pid && !supervising) {
        return platform::Error{std::string(platform::sysext::errorDomain), platform::sysext::extensionNotFound,
                               "The virtual camera is not running."};
    }
    return platform::sysext::completed;
}

}  // namespace lumivane::linux_os
