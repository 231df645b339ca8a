#pragma once

#include <functional>

#include "app/shell/flows/launch_arguments.h"

namespace lumivane::shell {

// The steps of the launch once the toolkit is up.
struct LaunchSteps {
    // True when the app is relocating or quitting (the launch stops there).
    std::function<bool()> offerMoveToApplications;
    std::function<void()> startModel;
    std::function<void()> showWindow;
};

// Runs the steps by the kind of launch: an ordinary launch offers the move to the install
// location, starts the model and shows the window; a login launch starts the model only and stays
// in the tray. Main queue only.
void finishLaunching(const LaunchArguments& arguments, const LaunchSteps& steps);

}  // namespace lumivane::shell
