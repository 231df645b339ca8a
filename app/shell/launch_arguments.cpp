/*
 * Turns the process arguments into two independent flags and builds the list that carries the
 * login flag across a restart.
 */
#include "app/shell/launch_arguments.h"

#include "platform/login_items.h"

namespace lumivane::shell {

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments) {
    LaunchArguments launch;
    for (const auto& argument : arguments) {
        if (argument == restartArgument) launch.startedByRestart = true;
        if (argument == platform::loginLaunchArgument) launch.launchedAtLogin = true;
    }
    return launch;
}

std::vector<std::string> LaunchArguments::restartArguments() const {
    std::vector<std::string> arguments{std::string(restartArgument)};
    // After a login launch the list holds two arguments, and parse turns them back into both flags
    // set.
    if (launchedAtLogin) arguments.emplace_back(platform::loginLaunchArgument);
    return arguments;
}

}  // namespace lumivane::shell
