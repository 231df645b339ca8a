#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumivane::shell {

// The argument the app passes to itself when it restarts to find the virtual camera.
inline constexpr std::string_view restartArgument = "--restarted-to-find-the-virtual-camera";

// What the process arguments say about this launch. Only exact arguments count; anything else
// the process was given is ignored.
struct LaunchArguments {
    bool startedByRestart = false;
    bool launchedAtLogin = false;

    // `arguments` without the program's own name.
    static LaunchArguments parse(const std::vector<std::string>& arguments);

    // The arguments of the app's restart: the restart's own, and the login marker when this launch
    // was a login launch, so that the restarted app still opens no window and offers no move.
    std::vector<std::string> restartArguments() const;

    friend bool operator==(const LaunchArguments&, const LaunchArguments&) = default;
};

}  // namespace lumivane::shell
