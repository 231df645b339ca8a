#include "app/shell/flows/launch_arguments.h"

#include "app/model/proxy_model.h"
#include "platform/desktop/login_items.h"

namespace lumivane::shell {

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments) {
    LaunchArguments launch;
    for (const auto& argument : arguments) {
        if (argument == model::ProxyModel::restartArgument) launch.startedByRestart = true;
        if (argument == platform::loginLaunchArgument) launch.launchedAtLogin = true;
    }
    return launch;
}

}  // namespace lumivane::shell
