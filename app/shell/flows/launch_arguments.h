#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::shell {

// What the process arguments say about this launch. The app's own arguments count only when
// given exactly, wherever they stand; Qt's standard options (-platform, -style, -display, …) pass
// through to Qt; any other argument makes the launch a usage error.
struct LaunchArguments {
    enum class Request { run, help, version };

    bool startedByRestart = false;
    bool launchedAtLogin = false;
    bool simulated = false;
    // Help and version are answered without starting the app; the first of them given wins.
    Request request = Request::run;
    // What is wrong with the arguments, when anything is (one line, without the program's name).
    std::optional<std::string> problem = std::nullopt;

    static constexpr std::string_view simulatedArgument = "--simulated";
    // The short usage line shown under a usage error.
    static constexpr std::string_view usage =
        "Usage: lumivane [--simulated] [--launched-at-login] [--help] [--version]";
    // What `--help` prints.
    static const std::string_view help;

    // `arguments` without the program's own name.
    static LaunchArguments parse(const std::vector<std::string>& arguments);

    friend bool operator==(const LaunchArguments&, const LaunchArguments&) = default;
};

}  // namespace lumivane::shell
