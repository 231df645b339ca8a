#include "platform/linux/user_service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/linux/sink_socket.h"

extern char** environ;

namespace lumivane::linux_os {

namespace {

using namespace std::chrono_literals;

constexpr int maximumQuickRestarts = 5;
constexpr auto quickEnd = 10s;
constexpr auto restartDelay = 1s;
constexpr auto stopTimeout = 3s;

platform::Error managerError(int64_t code, std::string text) {
    return platform::Error{std::string(UserServiceManager::errorDomain), code, std::move(text)};
}

struct CommandResult {
    int exitStatus = -1;
    std::string output;
};

// Runs a program with fixed arguments (no shell) and collects what it prints.
CommandResult runCommand(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, std::string("cannot make a pipe: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    CommandResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        return {-1, arguments[0] + ": " + std::strerror(spawned)};
    }
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        if (result.output.size() < 16384) result.output.append(buffer, static_cast<size_t>(count));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == ' ')) result.output.pop_back();
    return result;
}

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
    if (!settings_.unitDirectory.empty() && std::filesystem::exists(settings_.unitDirectory / settings_.unitName, error)) {
        return deactivateService();
    }
    return platform::Error{std::string(platform::sysext::errorDomain), platform::sysext::extensionNotFound,
                           "The virtual camera is neither a user service nor running."};
}

bool UserServiceManager::userServiceReachable() const {
    if (access(settings_.systemctl.c_str(), X_OK) != 0) return false;
    return runCommand({settings_.systemctl.string(), "--user", "show-environment"}).exitStatus == 0;
}

UserServiceManager::Outcome UserServiceManager::activateService() {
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
        file << "[Unit]\nDescription=Lumivane virtual camera\nAfter=pipewire.service\n\n"
             << "[Service]\nExecStart=" << execStart << "\nRestart=on-failure\n\n"
             << "[Install]\nWantedBy=default.target\n";
        if (!file.flush()) return managerError(3, "Cannot write " + partial.string());
    }
    std::filesystem::rename(partial, unit, error);
    if (error) return managerError(3, "Cannot write " + unit.string() + ": " + error.message());
    const std::string systemctl = settings_.systemctl.string();
    for (const auto& command : std::vector<std::vector<std::string>>{
             {systemctl, "--user", "daemon-reload"}, {systemctl, "--user", "enable", "--now", settings_.unitName}}) {
        auto result = runCommand(command);
        if (result.exitStatus != 0) return managerError(result.exitStatus, result.output);
    }
    return platform::sysext::completed;
}

void UserServiceManager::removeService() {
    const std::string systemctl = settings_.systemctl.string();
    runCommand({systemctl, "--user", "disable", "--now", settings_.unitName});
    std::error_code error;
    std::filesystem::remove(settings_.unitDirectory / settings_.unitName, error);
    runCommand({systemctl, "--user", "daemon-reload"});
}

UserServiceManager::Outcome UserServiceManager::deactivateService() {
    const std::string systemctl = settings_.systemctl.string();
    auto stopped = runCommand({systemctl, "--user", "disable", "--now", settings_.unitName});
    std::error_code error;
    std::filesystem::remove(settings_.unitDirectory / settings_.unitName, error);
    if (error) return managerError(3, "Cannot remove the unit: " + error.message());
    runCommand({systemctl, "--user", "daemon-reload"});
    if (stopped.exitStatus != 0) return managerError(stopped.exitStatus, stopped.output);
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

std::optional<pid_t> UserServiceManager::spawnExtension(std::string& failure) const {
    std::vector<std::string> arguments{settings_.extensionExecutable.string()};
    arguments.insert(arguments.end(), settings_.extensionArguments.begin(), settings_.extensionArguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        failure = settings_.extensionExecutable.string() + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    return pid;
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
    auto pid = spawnExtension(failure);
    if (!pid) return managerError(4, failure);
    {
        std::lock_guard guard(lock);
        child = *pid;
        stopping = false;
    }
    supervisor = std::thread([this, pid = *pid] { supervise(pid); });
    const auto deadline = std::chrono::steady_clock::now() + settings_.startTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (extensionAnswers()) return platform::sysext::completed;
        {
            std::lock_guard guard(lock);
            if (child != pid) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    stopBackground();
    return managerError(5, "The virtual camera did not start; see its log for the reason.");
}

// Waits for the extension to end; restarts it when it ended on its own, unless it keeps ending
// soon after each start.
void UserServiceManager::supervise(pid_t pid) {
    int quickRestarts = 0;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            // The pid is free for reuse from here on: nobody may signal it any more.
            std::lock_guard guard(lock);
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
                child = pid = *next;
                continue;
            }
        }
        kill(*next, SIGTERM);
        while (waitpid(*next, &status, 0) < 0 && errno == EINTR) {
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
