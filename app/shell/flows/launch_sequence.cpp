/*
 * Picks the launch steps to run; when the offer answers true, neither the model nor the window
 * follows.
 */
#include "app/shell/flows/launch_sequence.h"

namespace lumivane::shell {

void finishLaunching(const LaunchArguments& arguments, const LaunchSteps& steps) {
    if (!arguments.launchedAtLogin && steps.offerMoveToApplications()) return;
    steps.startModel();
    if (!arguments.launchedAtLogin) steps.showWindow();
}

}  // namespace lumivane::shell
