#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/shell/launch_arguments.h"
#include "platform/app_launcher.h"
#include "platform/application.h"
#include "platform/serial_queue.h"

namespace lumivane::shell {

// What the app does once the toolkit is up, by the kind of launch: an ordinary launch offers the
// move to the install location, starts the model and shows the window; a login launch starts the
// model only and stays in the tray. Also the app's one restart, which keeps a login launch one.
// Main queue only.
class LaunchSequence : public std::enable_shared_from_this<LaunchSequence> {
public:
    struct Steps {
        // True when the app is relocating or quitting (the launch stops there).
        std::function<bool()> offerMoveToApplications;
        std::function<void()> startModel;
        std::function<void()> showWindow;
    };

    // `executable` is the app's own executable, run again by the restart.
    static std::shared_ptr<LaunchSequence> create(LaunchArguments arguments,
                                                  std::shared_ptr<platform::Application> application,
                                                  std::shared_ptr<platform::AppLauncher> launcher,
                                                  std::shared_ptr<platform::SerialQueue> mainQueue,
                                                  std::filesystem::path executable);

    const LaunchArguments& arguments() const { return arguments_; }
    bool launchedAtLogin() const { return arguments_.launchedAtLogin; }

    void finishLaunching(const Steps& steps);

    // Opens a new copy of the app's own executable with the restart argument (and the login marker
    // after a login launch), as an argument list that no shell reads; once it has started, this copy
    // quits. When it cannot start, this copy keeps running.
    void restartToFindVirtualCamera();

private:
    LaunchSequence(LaunchArguments arguments, std::shared_ptr<platform::Application> application,
                   std::shared_ptr<platform::AppLauncher> launcher, std::shared_ptr<platform::SerialQueue> mainQueue,
                   std::filesystem::path executable)
        : arguments_(arguments),
          application_(std::move(application)),
          launcher_(std::move(launcher)),
          mainQueue_(std::move(mainQueue)),
          executable_(std::move(executable)) {}

    const LaunchArguments arguments_;
    const std::shared_ptr<platform::Application> application_;
    const std::shared_ptr<platform::AppLauncher> launcher_;
    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    const std::filesystem::path executable_;
};

}  // namespace lumivane::shell
