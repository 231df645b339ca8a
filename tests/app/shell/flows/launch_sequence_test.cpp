#include "app/shell/flows/launch_sequence.h"

#include <gtest/gtest.h>

#include "app/model/proxy_model.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_workspace.h"

namespace lumivane::shell {
namespace {

class LaunchSequenceTest : public ::testing::Test {
protected:
    std::vector<std::string> steps;
    // The offer step's answer, read when the step runs; true means that this copy is about to be
    // replaced and the launch must stop there.
    bool relocating = false;

    void launch(const std::vector<std::string>& arguments) {
        // Lets one test launch several times, each starting from an empty list.
        steps.clear();
        finishLaunching(LaunchArguments::parse(arguments),
                        {[this] {
                             steps.push_back("offer");
                             return relocating;
                         },
                         [this] { steps.push_back("start model"); }, [this] { steps.push_back("show window"); }});
    }
};

TEST_F(LaunchSequenceTest, AnOrdinaryLaunchOffersTheMoveStartsTheModelAndShowsTheWindow) {
    launch({});
    EXPECT_EQ(steps, (std::vector<std::string>{"offer", "start model", "show window"}));
}

TEST_F(LaunchSequenceTest, ALoginLaunchMakesNoOfferAndShowsNoWindowButStartsTheModel) {
    launch({"--launched-at-login"});
    EXPECT_EQ(steps, std::vector<std::string>{"start model"});
}

TEST_F(LaunchSequenceTest, WhileRelocatingNeitherTheModelStartsNorTheWindowShows) {
    relocating = true;
    launch({});
    EXPECT_EQ(steps, std::vector<std::string>{"offer"});
}

TEST_F(LaunchSequenceTest, TheRestartOfALoginLaunchIsALoginLaunchAgain) {
    const auto scheduler = sim::Scheduler::create();
    const auto mainQueue = scheduler->makeSerialQueue("main");
    const auto workspace = sim::SimWorkspace::create();
    for (const bool atLogin : {false, true}) {
        std::vector<std::string> arguments;
        if (atLogin) arguments.emplace_back("--launched-at-login");
        const auto launched = LaunchArguments::parse(arguments);
        // The call returns the restart as a function, which the second pair of parentheses runs at
        // once. The new instance is recorded only when the scheduler runs.
        model::ProxyModel::restartToFindVirtualCamera(workspace, mainQueue, launched.launchedAtLogin)();
        scheduler->runUntilIdle();
        const auto restarted = LaunchArguments::parse(workspace->newInstances().back());
        // The first field is startedByRestart, the second launchedAtLogin.
        EXPECT_EQ(restarted, (LaunchArguments{true, atLogin}));
        launch(workspace->newInstances().back());
        const std::vector<std::string> expected =
            atLogin ? std::vector<std::string>{"start model"}
                    : std::vector<std::string>{"offer", "start model", "show window"};
        EXPECT_EQ(steps, expected);
    }
}

}  // namespace
}  // namespace lumivane::shell
