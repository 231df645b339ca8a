#include "app/shell/flows/launch_arguments.h"

#include <gtest/gtest.h>

namespace lumivane::shell {
namespace {

TEST(LaunchArgumentsTest, OnlyExactArgumentsCount) {
    struct Case {
        std::vector<std::string> arguments;
        LaunchArguments expected;
    };
    for (const auto& [arguments, expected] : std::vector<Case>{
             {{}, {false, false}},
             {{"--launched-at-login"}, {false, true}},
             {{"--restarted-to-find-the-virtual-camera"}, {true, false}},
             {{"--simulated", "--restarted-to-find-the-virtual-camera", "--launched-at-login"}, {true, true}},
             {{"--launched-at-login=1", "--LAUNCHED-AT-LOGIN", " --launched-at-login", "-launched-at-login"}, {false, false}},
             {{"--restarted-to-find-the-virtual-camera\n--launched-at-login"}, {false, false}},
         }) {
        EXPECT_EQ(LaunchArguments::parse(arguments), expected);
    }
}

}  // namespace
}  // namespace lumivane::shell
