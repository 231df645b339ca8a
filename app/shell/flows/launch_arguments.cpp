/*
 * Sorts the process arguments into the app's own switches, options meant for Qt and mistakes.
 * `parse` makes one pass, testing each argument against the app's exact switch names first and
 * then the Qt tables; what is left becomes a help or version request or a problem. The first
 * request or problem settles the outcome: later arguments can still set the switches but can't
 * replace it.
 */
#include "app/shell/flows/launch_arguments.h"

#include <algorithm>
#include <array>

#include "app/model/proxy_model.h"
#include "platform/desktop/login_items.h"

namespace lumivane::shell {

namespace {

// Qt's documented command-line options, which QApplication takes out of the arguments itself.
// Qt also accepts each with two dashes.
constexpr std::array<std::string_view, 12> qtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin",  "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-session",       "-display",       "-geometry", "-style",           "-stylesheet"};
// Here the value is part of the same argument, as in `-style=fusion`, so the next argument isn't
// skipped.
constexpr std::array<std::string_view, 5> qtOptionsWithJoinedValue = {"-style=", "-stylesheet=", "-qmljsdebugger=",
                                                                      "-dialogs=", "-fontengine="};
constexpr std::array<std::string_view, 2> qtFlags = {"-reverse", "-widgetcount"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view option) {
    return std::find(table.begin(), table.end(), option) != table.end();
}

bool hasJoinedValue(std::string_view option) {
    return std::any_of(qtOptionsWithJoinedValue.begin(), qtOptionsWithJoinedValue.end(),
                       [option](std::string_view prefix) { return option.starts_with(prefix); });
}

}  // namespace

// The option names are written out here rather than taken from the constants `parse` compares
// with, so a renamed option has to be changed in both places.
const std::string_view LaunchArguments::help =
    "Usage: lumivane [OPTION]...\n"
    "Lumivane re-publishes a real camera as the virtual camera \"Lumivane\": other apps get its\n"
    "video but can no longer change the camera's settings. It runs in the tray; launching it again\n"
    "shows its window.\n"
    "\n"
    "Options:\n"
    "      --simulated          run on a simulated system (synthetic cameras, no device touched)\n"
    "      --launched-at-login  start in the tray without a window, as at login\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Qt's standard options (-platform, -display, -style, ...) are accepted too.\n";

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments) {
    LaunchArguments launch;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Once true, neither a request nor a problem is recorded, so a result holds at most one of
        // them: `--help --bogus` is help, `--bogus --help` is a usage error.
        const bool decided = launch.request != Request::run || launch.problem;
        // Qt's options may also be written with two dashes.
        const std::string_view qtForm =
            argument.starts_with("--") ? std::string_view(argument).substr(1) : std::string_view(argument);
        if (argument == model::ProxyModel::restartArgument) {
            launch.startedByRestart = true;
        } else if (argument == platform::loginLaunchArgument) {
            launch.launchedAtLogin = true;
        } else if (argument == simulatedArgument) {
            launch.simulated = true;
        } else if (contains(qtOptionsWithValue, qtForm)) {
            // The increment comes first so that the value is skipped even when the outcome is
            // settled. In `-style --help` the second word is the value of `-style` and asks for no
            // help. `argument` still names the option after the step.
            if (++i == arguments.size() && !decided) launch.problem = "option '" + argument + "' needs a value";
        } else if (decided || contains(qtFlags, qtForm) || hasJoinedValue(qtForm)) {
            continue;
        } else if (argument == "--help" || argument == "-h") {
            launch.request = Request::help;
        } else if (argument == "--version") {
            launch.request = Request::version;
        } else if (argument.starts_with("-")) {
            launch.problem = "unrecognized option '" + argument + "'";
        } else {
            launch.problem = "unexpected argument '" + argument + "'";
        }
    }
    return launch;
}

}  // namespace lumivane::shell
