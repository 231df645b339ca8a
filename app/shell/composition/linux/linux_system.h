#pragma once

#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/shell/composition/app_delegate.h"
#include "platform/desktop/alerts.h"
#include "platform/desktop/application.h"
#include "platform/desktop/file_system.h"
#include "platform/base/host_clock.h"
#include "platform/base/log.h"
#include "platform/desktop/user_directories.h"
#include "platform/desktop/workspace.h"
#include "platform/linux/linux_app_system.h"
#include "platform/linux/packaged_install.h"
#include "platform/base/serial_queue.h"

namespace lumivane::linux_os {
class KernelSystemCalls;
class V4L2CaptureSystem;
}  // namespace lumivane::linux_os

namespace lumivane::shell {

// The app on the real Linux system: the machine's V4L2 cameras, their UVC controls through the
// kernel's camera driver, camera access from the device nodes' permissions, the PipeWire virtual
// camera run as the user's service by `lumivane-extension` beside the app (or the package's, for
// the packaged app), the v4l2loopback device "Lumivane" for the apps that read only V4L2 devices,
// and the user's preferences and saved settings. A packaged app (/usr/bin/lumivane) is an installed
// app: it makes no offer to install itself and may install the virtual camera; its package manager
// removes it. Main queue: the GUI thread.
class LinuxSystem final {
public:
    // Where this copy of the app runs from.
    struct Origin {
        // The running executable; this process's own when none.
        std::optional<std::filesystem::path> executable;
        // The system's root, below which the package installs into /usr; another folder only in
        // tests, which lay out a packaged install there.
        std::filesystem::path root = "/";
    };

    // Builds the system; fails with a reason when an essential piece cannot be had (no user
    // runtime directory for the virtual camera's socket). `mainQueue` is the Qt event loop. With
    // `dataDirectory` the preferences and saved settings live there instead of in the user's
    // directories.
    static std::variant<std::unique_ptr<LinuxSystem>, std::string> create(
        std::shared_ptr<platform::SerialQueue> mainQueue,
        std::optional<std::filesystem::path> dataDirectory = std::nullopt);
    static std::variant<std::unique_ptr<LinuxSystem>, std::string> create(
        std::shared_ptr<platform::SerialQueue> mainQueue, std::optional<std::filesystem::path> dataDirectory,
        Origin origin);
    ~LinuxSystem();

    // What the app's own side lends the install, login and uninstall flows.
    struct Desktop {
        std::shared_ptr<platform::Alerts> alerts;
        std::shared_ptr<platform::Application> application;
        // Asks the process with this identifier, a running copy of `executable`, to quit over the
        // app's own channel; false when it cannot be reached that way.
        std::function<bool(const std::filesystem::path& executable, int processIdentifier)> askToQuit;
        // The desktop session (wakes from sleep, starting the app anew); the real one when none.
        std::shared_ptr<platform::Workspace> workspace;
    };

    // The delegate's set-up for this system; `arguments` are the process's (they tell a restart and
    // a login launch).
    // Without `desktop.alerts` there is no offer to install and no uninstall.
    AppDelegate::Setup setup(const QStringList& arguments, Desktop desktop = {});

    const std::shared_ptr<linux_os::V4L2CaptureSystem>& captureSystem() const { return captureSystem_; }
    // The package's install this copy runs from; none for any other copy.
    const std::optional<linux_os::PackagedInstall>& packaged() const { return packaged_; }

private:
    // The offer to install, the login switch and the uninstall flow, for a user with the usual
    // directories.
    void addInstallFlows(AppDelegate::Setup& setup, const platform::UserDirectories& directories,
                         const std::optional<std::filesystem::path>& runningTree,
                         const std::optional<std::filesystem::path>& preferencesFile,
                         const std::shared_ptr<platform::FileSystem>& files, const std::shared_ptr<platform::Log>& log,
                         Desktop desktop);
    // Where lumivane-loopback-setup is: the package's when it is installed, else the running
    // install tree's; none without either.
    std::optional<std::filesystem::path> loopbackHelper(const std::optional<std::filesystem::path>& runningTree) const;

    LinuxSystem(std::shared_ptr<platform::SerialQueue> mainQueue, std::optional<std::filesystem::path> dataDirectory,
                std::shared_ptr<platform::QueueFactory> queues, linux_os::LinuxAppSystem backends, Origin origin,
                std::optional<linux_os::PackagedInstall> packaged);

    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    const std::optional<std::filesystem::path> dataDirectory_;
    const std::shared_ptr<platform::QueueFactory> queues_;
    const linux_os::LinuxAppSystem backends_;
    const Origin origin_;
    const std::optional<linux_os::PackagedInstall> packaged_;
    std::shared_ptr<platform::HostClock> clock_;
    std::shared_ptr<linux_os::KernelSystemCalls> calls_;
    std::shared_ptr<linux_os::V4L2CaptureSystem> captureSystem_;
};

}  // namespace lumivane::shell
