#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/base/serial_queue.h"
#include "platform/camera_extension/system_extensions.h"

namespace lumivane::linux_os {

// The system-extension manager on Linux. Activating installs the extension as a systemd user
// service and starts it when the user's systemd instance answers and the service then runs the
// extension; otherwise (no systemd for the user, a systemctl that cannot reach it, a unit it
// refuses, a service that never answers) it starts the extension as a background process of the
// user, which this manager supervises (restarted when it ends on its own) for as long as the
// manager lives. Deactivating stops and removes whichever it is; with
// neither installed it fails as "not found". There is no approval step; a failure carries the
// system's own error text. Requests are worked off on `workQueue` one after another; answers come
// on each request's answer queue.
//
// Any thread: `lock` guards the supervised process.
class UserServiceManager final : public platform::sysext::ExtensionManager,
                                 public std::enable_shared_from_this<UserServiceManager> {
public:
    struct Settings {
        std::filesystem::path extensionExecutable;
        std::vector<std::string> extensionArguments;
        // The extension's socket: it answers once the extension runs.
        std::filesystem::path socketPath;
        std::filesystem::path systemctl = "/usr/bin/systemctl";
        // Where the unit goes: "systemd/user" in the user's configuration directory.
        std::filesystem::path unitDirectory;
        std::string unitName = "lumivane-extension.service";
        std::shared_ptr<platform::SerialQueue> workQueue;
        std::chrono::milliseconds startTimeout{5000};
    };

    static constexpr std::string_view errorDomain = "lumivane.linux.UserServiceManager";

    // The user's unit directory from XDG_CONFIG_HOME or HOME; none without either.
    static std::optional<std::filesystem::path> defaultUnitDirectory();

    static std::shared_ptr<UserServiceManager> create(Settings settings);
    ~UserServiceManager() override;

    void submitRequest(std::shared_ptr<platform::sysext::Request> request) override;

    // The supervised background process, if one runs.
    std::optional<pid_t> backgroundProcess() const;

private:
    explicit UserServiceManager(Settings settings) : settings_(std::move(settings)) {}

    using Outcome = std::variant<int64_t, platform::Error>;
    Outcome activate();
    Outcome deactivate();
    bool userServiceReachable() const;
    Outcome activateService();
    // Undoes a service that cannot be used, as far as systemctl lets it; never fails.
    void removeService();
    Outcome deactivateService();
    Outcome startBackground();
    Outcome stopBackground();
    bool extensionAnswers() const;
    bool extensionAnswersWithin(std::chrono::milliseconds timeout) const;
    std::optional<pid_t> spawnExtension(std::string& failure) const;
    void supervise(pid_t pid);

    const Settings settings_;

    mutable std::mutex lock;
    std::condition_variable exited;
    std::optional<pid_t> child;
    bool stopping = false;
    std::thread supervisor;
};

}  // namespace lumivane::linux_os
