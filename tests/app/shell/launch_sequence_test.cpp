/*
 * Tests what the app does at launch and how it restarts itself. The three launch steps are
 * replaced by functions that write their names to a list, so a test can compare which ones ran and
 * in what order. The arguments decide whether the launch counts as one at login, and the first
 * step's answer decides whether the later ones run. Restarts go through simulated processes, which
 * record the executable and arguments of each opened copy.
 */
#include "app/shell/launch_sequence.h"

#include <gtest/gtest.h>

#include "platform/sim/scheduler.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_processes.h"

namespace lumivane::shell {
namespace {

class LaunchSequenceTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<sim::SimApplication> application = std::make_shared<sim::SimApplication>(scheduler, 1);
    std::shared_ptr<sim::SimProcesses> processes = std::make_shared<sim::SimProcesses>(scheduler, mainQueue);
    std::vector<std::string> steps;
    // The answer of the offer step. True means the app is moving itself, and the launch must stop
    // there.
    bool relocating = false;

    // The functions capture the fixture and read relocating when they run, so a test may set it at
    // any time before finishLaunching.
    LaunchSequence::Steps recorded() {
        return {[this] {
                    steps.push_back("offer");
                    return relocating;
                },
                [this] { steps.push_back("start model"); }, [this] { steps.push_back("show window"); }};
    }
    std::shared_ptr<LaunchSequence> launch(std::vector<std::string> arguments) {
        return LaunchSequence::create(LaunchArguments::parse(arguments), application, processes, mainQueue,
                                      "/opt/Lumivane/bin/lumivane");
    }
};

TEST_F(LaunchSequenceTest, AnOrdinaryLaunchOffersTheMoveStartsTheModelAndShowsTheWindow) {
    // The steps run during the call itself, so the list can be compared without running the
    // scheduler.
    launch({})->finishLaunching(recorded());
    EXPECT_EQ(steps, (std::vector<std::string>{"offer", "start model", "show window"}));
}

TEST_F(LaunchSequenceTest, ALoginLaunchMakesNoOfferAndShowsNoWindowButStartsTheModel) {
    launch({"--launched-at-login"})->finishLaunching(recorded());
    EXPECT_EQ(steps, std::vector<std::string>{"start model"});
}

TEST_F(LaunchSequenceTest, WhileRelocatingNeitherTheModelStartsNorTheWindowShows) {
    // The copy that is about to be replaced must neither start the model nor show a window.
    relocating = true;
    launch({})->finishLaunching(recorded());
    EXPECT_EQ(steps, std::vector<std::string>{"offer"});
}

TEST_F(LaunchSequenceTest, TheRestartRunsTheOwnExecutableAgainAndKeepsTheLoginMarker) {
    struct Case {
        std::vector<std::string> launchedWith;
        std::vector<std::string> restartedWith;
    };
    // In the second case the login marker is carried over behind the restart marker. Without it, a
    // copy started quietly at login would come back with a window.
    for (const auto& [launchedWith, restartedWith] : std::vector<Case>{
             {{}, {"--restarted-to-find-the-virtual-camera"}},
             {{"--launched-at-login"}, {"--restarted-to-find-the-virtual-camera", "--launched-at-login"}},
         }) {
        // The list of opened processes grows over both cases, so each one compares against the
        // count from before its own restart.
        const size_t before = processes->opened().size();
        auto sequence = launch(launchedWith);
        sequence->restartToFindVirtualCamera();
        scheduler->runUntilIdle();
        ASSERT_EQ(processes->opened().size(), before + 1);
        EXPECT_EQ(processes->opened().back()->executable, "/opt/Lumivane/bin/lumivane");
        EXPECT_EQ(processes->opened().back()->arguments, restartedWith);
        EXPECT_TRUE(application->releasedSingleInstance());
        EXPECT_TRUE(application->terminated());
        // The restarted copy is a login launch again: no offer, no window.
        steps.clear();
        // Feeds the recorded arguments into a new launch, which proves that they are parsed back
        // to the same kind of launch and not merely spelled as expected.
        launch(processes->opened().back()->arguments)->finishLaunching(recorded());
        const std::vector<std::string> expected =
            launchedWith.empty() ? std::vector<std::string>{"offer", "start model", "show window"}
                                 : std::vector<std::string>{"start model"};
        EXPECT_EQ(steps, expected);
    }
}

TEST_F(LaunchSequenceTest, ARestartThatCannotStartLeavesThisCopyRunning) {
    // Makes the next opening fail, so no new copy exists. Quitting now would leave the user with
    // no running app, so this one must stay.
    processes->failNextOpening({"NSPOSIXErrorDomain", 2, "No such file or directory"});
    launch({})->restartToFindVirtualCamera();
    scheduler->runUntilIdle();
    EXPECT_FALSE(application->terminated());
}

}  // namespace
}  // namespace lumivane::shell
