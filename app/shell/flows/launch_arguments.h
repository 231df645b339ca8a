#pragma once

#include <string>
#include <vector>

namespace lumivane::shell {

// What the process arguments say about this launch. Only exact arguments count; anything else
// the process was given is ignored.
struct LaunchArguments {
    bool startedByRestart = false;
    bool launchedAtLogin = false;

    // `arguments` without the program's own name.
    static LaunchArguments parse(const std::vector<std::string>& arguments);

    friend bool operator==(const LaunchArguments&, const LaunchArguments&) = default;
};

}  // namespace lumivane::shell
