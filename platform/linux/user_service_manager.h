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
// manager lives. Where the package installed the extension's unit, that unit is the service: it is
// enabled for the user, and no unit of the manager's own is written (one it wrote earlier, which
// would override the package's, is removed). Deactivating stops and removes whichever it is (of
// the package's unit only the user's enabling); with neither installed it fails as "not found".
// There is no approval step; a failure carries the system's own error text, or the reason the
// extension gave when it could not start. Requests are worked off on `workQueue` one after
// another; answers come on each request's answer queue.
//
// Any thread: `lock` guards the supervised process and what it last said.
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
        // The unit the package installed for every user ("/usr/lib/systemd/user/…"); none for an
        // app that installs its own.
        std::optional<std::filesystem::path> packagedUnit;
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
    // Writes the manager's own unit for the extension.
    std::optional<platform::Error> writeUnit();
    // Whether the user's unit directory holds a unit this manager wrote.
    bool ownUnitExists() const;
    Outcome startBackground();
    Outcome stopBackground();
    bool extensionAnswers() const;
    bool extensionAnswersWithin(std::chrono::milliseconds timeout) const;
    // A started extension and the read end of its standard error.
    struct Spawned {
        pid_t pid;
        int errorOutput;
    };
    std::optional<Spawned> spawnExtension(std::string& failure) const;
    // Passes the extension's standard error on to the app's until it ends, and gives its last line
    // (without the program's name), the reason it gives when it cannot start.
    static std::string passOnErrorOutput(int fd);
    void supervise(Spawned spawned);

    const Settings settings_;

    mutable std::mutex lock;
    std::condition_variable exited;
    std::optional<pid_t> child;
    bool stopping = false;
    // The last line the extension wrote before it last ended.
    std::string lastWords;
    std::thread supervisor;
};

}  // namespace lumivane::linux_os
