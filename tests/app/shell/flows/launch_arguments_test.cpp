/*
 * Checks how LaunchArguments::parse turns a list of arguments into flags, a request and an
 * optional problem text. The app's own options, the questions for help or version, and the options
 * Qt reads for itself are told apart by exact name. A mistake is reported in the result, with the
 * request left at run, and what was recognized beside it is kept.
 */
#include "app/shell/flows/launch_arguments.h"

#include <gtest/gtest.h>

namespace lumivane::shell {
namespace {

using Request = LaunchArguments::Request;

// Whole results are compared, and fields a row doesn't name keep their defaults, so a row also
// proves that nothing else was set.
TEST(LaunchArgumentsTest, TheAppsOwnArgumentsCountOnlyWhenExact) {
    struct Case {
        std::vector<std::string> arguments;
        LaunchArguments expected;
    };
    // The first character picks the wording: with a leading dash the text is an unrecognized
    // option, otherwise an unexpected argument. That is why the row starting with a space gets the
    // second wording.
    for (const auto& [arguments, expected] : std::vector<Case>{
             {{}, {}},
             {{"--launched-at-login"}, {.launchedAtLogin = true}},
             {{"--restarted-to-find-the-virtual-camera"}, {.startedByRestart = true}},
             {{"--simulated", "--restarted-to-find-the-virtual-camera", "--launched-at-login"},
              {.startedByRestart = true, .launchedAtLogin = true, .simulated = true}},
             {{"--launched-at-login=1"}, {.problem = "unrecognized option '--launched-at-login=1'"}},
             {{"--LAUNCHED-AT-LOGIN"}, {.problem = "unrecognized option '--LAUNCHED-AT-LOGIN'"}},
             {{"-launched-at-login"}, {.problem = "unrecognized option '-launched-at-login'"}},
             {{" --launched-at-login"}, {.problem = "unexpected argument ' --launched-at-login'"}},
             {{"--restarted-to-find-the-virtual-camera\n--launched-at-login"},
              {.problem = "unrecognized option '--restarted-to-find-the-virtual-camera\n--launched-at-login'"}},
             // Given the program's name too, as Qt lists the arguments, they still count.
             {{"/usr/bin/lumivane", "--launched-at-login", "--restarted-to-find-the-virtual-camera"},
              {.startedByRestart = true, .launchedAtLogin = true, .problem = "unexpected argument '/usr/bin/lumivane'"}},
         }) {
        EXPECT_EQ(LaunchArguments::parse(arguments), expected) << testing::PrintToString(arguments);
    }
}

// Order matters between a request and a mistake: --help before an unknown option is answered
// without a problem, but after one the request stays run and the problem stands. An empty argument
// and a bare -- count as mistakes.
TEST(LaunchArgumentsTest, HelpAndVersionAreAnsweredAndTheFirstRequestOrMistakeDecides) {
    struct Case {
        std::vector<std::string> arguments;
        Request request;
        bool problem;
    };
    for (const auto& [arguments, request, problem] : std::vector<Case>{
             {{"--help"}, Request::help, false},
             {{"-h"}, Request::help, false},
             {{"--version"}, Request::version, false},
             {{"--simulated", "--version", "--help"}, Request::version, false},
             {{"--help", "--no-such-option"}, Request::help, false},
             {{"--no-such-option", "--help"}, Request::run, true},
             {{"-v"}, Request::run, true},
             {{"--"}, Request::run, true},
             {{"camera.mp4"}, Request::run, true},
             {{""}, Request::run, true},
         }) {
        const auto launch = LaunchArguments::parse(arguments);
        EXPECT_EQ(launch.request, request) << testing::PrintToString(arguments);
        EXPECT_EQ(launch.problem.has_value(), problem) << testing::PrintToString(arguments);
    }
}

// Each list ends with --simulated, which is found only if the parser skipped exactly the right
// number of arguments: one more after -platform, none after -style=fusion or -reverse.
TEST(LaunchArgumentsTest, QtsStandardOptionsPassThroughWithTheirValues) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"-platform", "offscreen", "--simulated"},
             {"--platform", "xcb", "--simulated"},
             {"-style=fusion", "-reverse", "--simulated"},
             {"-display", ":1", "-qwindowgeometry", "800x600+0+0", "--simulated"},
             {"-session", "1018f3a1", "--simulated"},
         }) {
        EXPECT_EQ(LaunchArguments::parse(arguments), LaunchArguments{.simulated = true})
            << testing::PrintToString(arguments);
    }
    // An option's value is never read as an option of the app.
    EXPECT_EQ(LaunchArguments::parse({"-qwindowtitle", "--help"}), LaunchArguments{});
    // The value would be the next argument, and the list ends first.
    EXPECT_EQ(LaunchArguments::parse({"--simulated", "-platform"}).problem, "option '-platform' needs a value");
    // Names match as a whole; starting with a known option isn't enough.
    EXPECT_EQ(LaunchArguments::parse({"-platformx", "offscreen"}).problem, "unrecognized option '-platformx'");
}

}  // namespace
}  // namespace lumivane::shell
