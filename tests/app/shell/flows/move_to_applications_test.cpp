/*
 * Checks the offer to move the app into the Applications folder, from the question to the new copy
 * taking over. An accepted offer asks a copy running at the destination to quit and waits for it,
 * copies the tree under a temporary name, puts it in place, opens it and ends this app once the
 * opening is reported. The offer's result tells the launch whether to stop: true when this copy is
 * going to close, false when it goes on running. Trees are written to a temporary home, while
 * time, processes and alerts are simulated, so waits can be measured exactly.
 */
#include "app/shell/flows/move_to_applications.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/scripted_alerts.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_texts.h"
#include "platform/sim/sim_processes.h"
#include "tests/support/temporary_home.h"

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryHome;
namespace fs = std::filesystem;

const std::string offerText =
    "The virtual camera can only be installed from the Applications folder. Lumivane will copy itself there and open "
    "again. A copy that is running there is quit first.";
// Appended to offerText when the destination holds a higher version, hence the blank line at its
// start.
const std::string newerText = "\n\nA newer version is already in the Applications folder. Moving this one replaces it.";

// The offer in a temporary home: the app runs from a build tree's install tree and the
// destination is the home's install location. Processes, alerts and the app are simulated; the
// files are real.
class MoveToApplicationsTest : public ::testing::Test {
protected:
    // Comes first because the paths below are built from its root. Being destroyed last, it also
    // outlives what works on those paths.
    TemporaryHome home;
    fs::path running = home.root() / "build" / "Lumivane";
    fs::path destination = home.root() / ".local" / "opt" / "Lumivane";
    fs::path installedExecutable = destination / "bin" / "lumivane";

    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<sim::ScriptedAlerts> alerts = std::make_shared<sim::ScriptedAlerts>();
    // One object serves as both the launcher and the list of running applications, so a copy that
    // is opened or asked to quit shows up in the same records.
    std::shared_ptr<sim::SimProcesses> processes = std::make_shared<sim::SimProcesses>(scheduler, mainQueue);
    // The app itself is the first process.
    int selfIdentifier = processes->start(running / "bin" / "lumivane");
    std::shared_ptr<sim::SimApplication> application = std::make_shared<sim::SimApplication>(scheduler, selfIdentifier);
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::vector<fs::path> registered;
    std::shared_ptr<MoveToApplications> mover;

    void SetUp() override {
        // This app is version 9 throughout. Tests that put 8 or 10 at the destination get an older
        // or a newer copy to replace.
        TemporaryHome::makeInstallTree(running, "9");
        mover = make(running);
    }

    // Takes the tree the app runs from, or nothing when it runs from no install tree. The rest of
    // the setup is shared, so movers made here act on the same alerts, processes and destination.
    std::shared_ptr<MoveToApplications> make(std::optional<fs::path> runningBundle) {
        return MoveToApplications::create({
            .alerts = alerts,
            .application = application,
            .launcher = processes,
            .runningApplications = processes,
            .files = std::make_shared<platform::LocalFileSystem>(),
            .clock = scheduler->hostClock(),
            .mainQueue = mainQueue,
            .texts = sim::simTexts(),
            .log = platform::Logger(log, "app", "shell"),
            .runningBundle = std::move(runningBundle),
            .applicationsDestination = destination,
            .registerWithDesktop =
                [this](const fs::path& tree) {
                    // Records the tree and reports success, so a test can tell whether and for
                    // which tree registration took place.
                    registered.push_back(tree);
                    return platform::Status();
                },
        });
    }

    // The test tree's executable is a text file with the version in it, such as "lumivane 9", so
    // its content tells which copy is in place.
    std::string installedVersion() const { return TemporaryHome::read(installedExecutable); }
    // Names whatever lies next to the destination. After a move, finished or failed, this has to
    // be empty, or a temporary copy was left behind.
    std::vector<std::string> leftoversBeside() const {
        std::vector<std::string> names;
        // A directory iterator throws on a missing folder, and the folder isn't there before a
        // first installation.
        if (!fs::exists(destination.parent_path())) return names;
        for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
            if (entry.path() != destination) names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(MoveToApplicationsTest, NoOfferWhenRunningFromTheDestinationOrFromNoTree) {
    TemporaryHome::makeInstallTree(destination, "9");
    fs::create_directories(home.root() / "links");
    // The link's path differs from the destination but leads to it, so paths have to be resolved
    // before they are compared.
    fs::create_directory_symlink(destination, home.root() / "links" / "Lumivane");
    for (const auto& where : {std::optional<fs::path>(destination), std::optional<fs::path>(home.root() / "links" / "Lumivane"),
                              std::optional<fs::path>()}) {
        EXPECT_FALSE(make(where)->offerMoveToApplications());
    }
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_EQ(application->activations(), 0);
}

TEST_F(MoveToApplicationsTest, OfferFromABuildTreeWithNoCopyInstallsOpensTheNewCopyAndQuits) {
    alerts->answer("Move to Applications");
    EXPECT_TRUE(mover->offerMoveToApplications());

    ASSERT_EQ(alerts->shown().size(), 1u);
    // The last number is 1 here and 0 in the alert about a newer copy: in both it is the position
    // of Not Now among the buttons.
    EXPECT_EQ(alerts->shown()[0], (platform::Alert{"Move Lumivane to the Applications folder?", offerText,
                                                   {"Move to Applications", "Not Now"}, std::nullopt, 1}));
    EXPECT_EQ(application->activations(), 1);
    EXPECT_EQ(installedVersion(), "lumivane 9\n");
    EXPECT_TRUE(fs::exists(destination / "share" / "lumivane" / "version"));
    EXPECT_TRUE(leftoversBeside().empty());
    EXPECT_EQ(registered, std::vector<fs::path>{destination});
    ASSERT_EQ(processes->opened().size(), 1u);
    EXPECT_EQ(processes->opened()[0]->executable, installedExecutable);
    EXPECT_TRUE(processes->opened()[0]->arguments.empty());
    // Given up before this app quits, since the new copy starts while this one is still running.
    EXPECT_TRUE(application->releasedSingleInstance());

    EXPECT_FALSE(application->terminated());  // not before the new copy was reported open
    scheduler->runUntilIdle();
    EXPECT_TRUE(application->terminated());
    EXPECT_EQ(alerts->shown().size(), 1u);
}

TEST_F(MoveToApplicationsTest, TheAppQuitsOnceTheNewCopyOpensEvenWhenNobodyKeepsTheOffer) {
    // The launch asks once and lets go of the offer: the report still ends this copy.
    alerts->answer("Move to Applications");
    EXPECT_TRUE(make(running)->offerMoveToApplications());
    scheduler->runUntilIdle();
    EXPECT_TRUE(application->terminated());
}

TEST_F(MoveToApplicationsTest, AnOlderCopyIsReplacedWholeAfterTheOrdinaryOffer) {
    TemporaryHome::makeInstallTree(destination, "8");
    // A file that version 9 doesn't have. Copying over the old tree would leave it there; only
    // replacing the tree as a whole removes it.
    TemporaryHome::write(destination / "only-in-the-old-copy", "old");
    alerts->answer("Move to Applications");
    EXPECT_TRUE(mover->offerMoveToApplications());
    EXPECT_EQ(alerts->shown()[0].buttons, (std::vector<std::string>{"Move to Applications", "Not Now"}));
    EXPECT_EQ(installedVersion(), "lumivane 9\n");
    EXPECT_FALSE(fs::exists(destination / "only-in-the-old-copy"));
    EXPECT_TRUE(leftoversBeside().empty());
}

TEST_F(MoveToApplicationsTest, ANewerCopyMakesNotNowTheDefaultAndReplacingItStillWorks) {
    // As text "10" sorts before "9", so this also depends on versions being compared as numbers.
    TemporaryHome::makeInstallTree(destination, "10");
    alerts->answer("Not Now");
    EXPECT_FALSE(mover->offerMoveToApplications());
    EXPECT_EQ(alerts->shown()[0], (platform::Alert{"Move Lumivane to the Applications folder?", offerText + newerText,
                                                   {"Not Now", "Replace with This Version"}, std::nullopt, 0}));
    EXPECT_EQ(installedVersion(), "lumivane 10\n");
    EXPECT_TRUE(processes->opened().empty());

    alerts->answer("Replace with This Version");
    EXPECT_TRUE(mover->offerMoveToApplications());
    EXPECT_EQ(installedVersion(), "lumivane 9\n");
}

TEST_F(MoveToApplicationsTest, TheCancelPathsChangeNothing) {
    TemporaryHome::makeInstallTree(destination, "8");
    alerts->answer("Not Now");
    EXPECT_FALSE(mover->offerMoveToApplications());
    // A scripted answer serves one alert. This second one finds none left, and the offer treats
    // that like a refusal.
    EXPECT_FALSE(mover->offerMoveToApplications());  // dismissed without a button
    EXPECT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(installedVersion(), "lumivane 8\n");
    EXPECT_TRUE(processes->opened().empty());
    EXPECT_FALSE(application->terminated());
    // The first process is the app itself, started by the fixture.
    EXPECT_FALSE(processes->processes()[0]->quitRequested);
}

TEST_F(MoveToApplicationsTest, ACopyThatFailsHalfWayLeavesTheDestinationAsItWasAndNoTemporaryItem) {
    TemporaryHome::makeInstallTree(destination, "8");
    // Something no copy can take along, part of the way through the tree.
    ASSERT_EQ(::mkfifo((running / "share" / "lumivane" / "pipe").c_str(), 0600), 0);
    alerts->answer("Move to Applications");
    EXPECT_FALSE(mover->offerMoveToApplications());

    ASSERT_EQ(alerts->shown().size(), 2u);
    const auto& failure = alerts->shown()[1];
    EXPECT_EQ(failure.message, "Couldn't copy Lumivane to the Applications folder.");
    EXPECT_TRUE(failure.informativeText.ends_with(
        "\n\nDrag Lumivane into the Applications folder yourself and open it from there."));
    // No copy was running at the destination, so the message must not claim that one was reopened.
    EXPECT_EQ(failure.informativeText.find("running again"), std::string::npos);
    EXPECT_EQ(installedVersion(), "lumivane 8\n");
    EXPECT_TRUE(leftoversBeside().empty());
    EXPECT_TRUE(processes->opened().empty());
    EXPECT_FALSE(application->terminated());
}

TEST_F(MoveToApplicationsTest, ARunningCopyIsAskedToQuitFirstAndOthersAreLeftAlone) {
    TemporaryHome::makeInstallTree(destination, "8");
    // This process takes 200 ms of simulated time to go after being asked to quit.
    const int installed = processes->start(installedExecutable, 200ms);
    processes->start(home.root() / "elsewhere" / "bin" / "lumivane");
    alerts->answer("Move to Applications");
    const uint64_t startNs = scheduler->nowNs();
    EXPECT_TRUE(mover->offerMoveToApplications());

    for (const auto& process : processes->processes()) {
        // Holds for each process in both directions: the installed copy was asked, while this app
        // and the copy elsewhere weren't.
        EXPECT_EQ(process->quitRequested, process->processIdentifier == installed) << process->executable;
    }
    // The wait lasts at least as long as the process needs and ends within 100 ms after it, well
    // before the three-second limit.
    EXPECT_GE(scheduler->nowNs() - startNs, 200'000'000u);
    EXPECT_LT(scheduler->nowNs() - startNs, 300'000'000u);
    EXPECT_EQ(installedVersion(), "lumivane 9\n");
}

TEST_F(MoveToApplicationsTest, OnlyTheAppItselfRunningThereIsNeverAskedToQuit) {
    // Here the app's own process has the destination's executable. The path alone would make it
    // look like another copy; its process identifier is what sets it apart.
    const auto self = std::make_shared<sim::SimApplication>(scheduler, processes->start(installedExecutable));
    auto environmentMover = MoveToApplications::create({
        .alerts = alerts, .application = self, .launcher = processes, .runningApplications = processes,
        .files = std::make_shared<platform::LocalFileSystem>(), .clock = scheduler->hostClock(),
        .mainQueue = mainQueue, .texts = sim::simTexts(), .log = platform::Logger(log, "app", "shell"),
        .runningBundle = running, .applicationsDestination = destination, .registerWithDesktop = nullptr,
    });
    EXPECT_FALSE(environmentMover->quitOtherCopies());
    for (const auto& process : processes->processes()) EXPECT_FALSE(process->quitRequested);
}

TEST_F(MoveToApplicationsTest, ACopyThatDoesNotQuitIsWaitedForThreeSecondsThenTheCopyGoesAhead) {
    TemporaryHome::makeInstallTree(destination, "8");
    // Without a duration the process never quits, so the wait can only end at its limit.
    processes->start(installedExecutable, std::nullopt);
    alerts->answer("Move to Applications");
    const uint64_t startNs = scheduler->nowNs();
    EXPECT_TRUE(mover->offerMoveToApplications());
    // Exact, because the clock is simulated. Reaching the limit is no failure: the copy is
    // replaced and no further alert is shown.
    EXPECT_EQ(scheduler->nowNs() - startNs, 3'000'000'000u);
    EXPECT_EQ(installedVersion(), "lumivane 9\n");
    EXPECT_EQ(alerts->shown().size(), 1u);
}

// Differs from the earlier failed copy in that a running copy was quit first. That one is opened
// again, and the offer returns true because this app closes in its favour. The checks follow
// without another run of the scheduler, so all of this is done when the offer returns.
TEST_F(MoveToApplicationsTest, AFailedCopyAfterQuittingTheInstalledCopyReopensItAndThisOneCloses) {
    TemporaryHome::makeInstallTree(destination, "8");
    processes->start(installedExecutable);
    ASSERT_EQ(::mkfifo((running / "pipe").c_str(), 0600), 0);
    alerts->answer("Move to Applications");
    EXPECT_TRUE(mover->offerMoveToApplications());

    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_TRUE(alerts->shown()[1].informativeText.ends_with(
        "\n\nDrag Lumivane into the Applications folder yourself and open it from there.\n\nThe copy that was running "
        "there is running again; this one closes."));
    ASSERT_EQ(processes->opened().size(), 1u);
    EXPECT_EQ(processes->opened()[0]->executable, installedExecutable);
    EXPECT_TRUE(application->terminated());
    EXPECT_EQ(installedVersion(), "lumivane 8\n");
    EXPECT_TRUE(leftoversBeside().empty());
}

TEST_F(MoveToApplicationsTest, ANewCopyThatDoesNotOpenIsReportedAndThisOneStillQuits) {
    // The copying succeeds and only the opening fails, so the installed copy stays, and the alert
    // passes on the launcher's reason and asks the user to open it.
    processes->failNextOpening({"NSPOSIXErrorDomain", 8, "exec format error"});
    alerts->answer("Move to Applications");
    EXPECT_TRUE(mover->offerMoveToApplications());
    scheduler->runUntilIdle();
    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown()[1], (platform::Alert{"Lumivane was copied to the Applications folder, but it didn't open.",
                                                   "exec format error\n\nOpen it from the Applications folder yourself.",
                                                   {"OK"}, std::nullopt, std::nullopt}));
    EXPECT_TRUE(application->terminated());
}

TEST_F(MoveToApplicationsTest, ACopyOntoItselfIsRefusedComparingResolvedPaths) {
    fs::create_directories(destination.parent_path());
    // The destination is a link to the running tree. Replacing it would mean copying the tree onto
    // its own source, although the two paths differ as text.
    fs::create_directory_symlink(running, destination);
    platform::LocalFileSystem files;
    const auto refused = MoveToApplications::installCopy(running, destination, files);
    // installCopy gives back the error, so a true value means that it refused.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->localizedDescription, "“Lumivane” can't be copied onto itself.");
    // A destination inside the source is refused as well; the copy would otherwise become part of
    // what is being copied.
    EXPECT_TRUE(MoveToApplications::installCopy(running, running / "share" / "Lumivane", files));
    EXPECT_EQ(TemporaryHome::read(running / "bin" / "lumivane"), "lumivane 9\n");
    EXPECT_FALSE(fs::exists(running / "share" / "Lumivane"));
}

// Covers a folder that is no install tree and a proper install tree with another app's identifier.
// Both are refused before anything is written, so the user's file and the surroundings stay as
// they were.
TEST_F(MoveToApplicationsTest, SomethingElseAtTheDestinationIsNeverReplaced) {
    TemporaryHome::write(destination / "notes.txt", "the user's");
    TemporaryHome::makeInstallTree(home.root() / "other", "1", "org.example.Other");
    platform::LocalFileSystem files;
    for (const auto& there : {destination, home.root() / "other"}) {
        const auto refused = MoveToApplications::installCopy(running, there, files);
        ASSERT_TRUE(refused) << there;
        EXPECT_EQ(refused->localizedDescription, "“" + there.string() + "” already holds something that isn't Lumivane.");
    }
    EXPECT_EQ(TemporaryHome::read(destination / "notes.txt"), "the user's");
    EXPECT_TRUE(leftoversBeside().empty());
}

// A sibling of the destination can be moved into place by renaming, and the leading dot hides it
// meanwhile. The pattern is a random (version 4) UUID in capitals, so two attempts don't meet
// under one name.
TEST_F(MoveToApplicationsTest, TheTemporaryCopyHasAHiddenNameBesideTheDestination) {
    const auto temporary = MoveToApplications::temporaryLocation(destination);
    EXPECT_EQ(temporary.parent_path(), destination.parent_path());
    EXPECT_TRUE(std::regex_match(temporary.filename().string(),
                                 std::regex(R"(\.Lumivane\.installing-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
        << temporary;
    EXPECT_NE(temporary, MoveToApplications::temporaryLocation(destination));
}

// Runs of digits count as numbers: in "1.10" against "1.9" the 10 beats the 9, and "007" equals
// "7". Letters compare as text, and when one version is the beginning of the other, the longer one
// is higher, so an empty version is below "1".
TEST_F(MoveToApplicationsTest, VersionsCompareNumerically) {
    struct Case {
        std::string a, b;
        int order;
    };
    for (const auto& [a, b, order] : std::vector<Case>{{"10", "9", 1},
                                                       {"9", "10", -1},
                                                       {"1.10", "1.9", 1},
                                                       {"1.2", "1.2", 0},
                                                       {"007", "7", 0},
                                                       {"1.2.1", "1.2", 1},
                                                       {"1.2b", "1.2a", 1},
                                                       {"", "1", -1}}) {
        EXPECT_EQ(MoveToApplications::compareNumerically(a, b), order) << a << " vs " << b;
    }
}

// Anything that can't be established counts as not newer, which leads to the ordinary offer
// without the warning.
TEST_F(MoveToApplicationsTest, NewerNeedsBothVersionsOfThisApp) {
    const auto other = home.root() / "other";
    TemporaryHome::makeInstallTree(destination, "10");
    EXPECT_TRUE(MoveToApplications::isNewerVersion(destination, running));
    EXPECT_FALSE(MoveToApplications::isNewerVersion(running, destination));
    EXPECT_FALSE(MoveToApplications::isNewerVersion(destination, destination));
    // Nothing exists at this path yet. The tree made next has the higher version 99 but another
    // app's identifier, and still doesn't count.
    EXPECT_FALSE(MoveToApplications::isNewerVersion(other, running));
    TemporaryHome::makeInstallTree(other, "99", "org.example.Other");
    EXPECT_FALSE(MoveToApplications::isNewerVersion(other, running));
    // The file now names the right app but gives no version to compare.
    TemporaryHome::write(destination / "share" / "lumivane" / "version", "[Lumivane Install]\nIdentifier=app.lumivane.Lumivane\n");
    EXPECT_FALSE(MoveToApplications::isNewerVersion(destination, running));
}

}  // namespace
}  // namespace lumivane::shell
