/*
 * Runs the uninstall flow from its first question to the closing alert, against simulated system
 * services and real files in a temporary home. The fixture installs the camera extension, writes
 * the app's files beside those of other apps and hands its fakes to an Uninstaller. A test scripts
 * the alert answers, calls confirmUninstall, runs the scheduler until idle and reads the effects
 * from the fakes, the recorded hooks and the disk. The tests pin an order: a failed extension
 * removal stops the flow before any file goes, other copies quit before writing stops, and writing
 * stops before the files are deleted.
 */
#include "app/shell/flows/uninstaller.h"

#include <gtest/gtest.h>

#include "platform/desktop/install_tree.h"
#include "platform/linux/freedesktop_trash.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/scripted_alerts.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_extension_manager.h"
#include "platform/sim/sim_login_item_service.h"
#include "platform/sim/sim_processes.h"
#include "platform/sim/sim_texts.h"
#include "tests/support/temporary_home.h"

namespace lumivane::shell {
namespace {

using sim::SimExtensionManager;
using testing::TemporaryHome;
namespace fs = std::filesystem;

const std::string confirmationText =
    "This removes the virtual camera, the login item, your saved camera settings and preferences, and Lumivane's "
    "camera permission, then moves Lumivane to the Trash.\n\nmacOS may ask for your password to remove the virtual "
    "camera.";

// Takes the place of the system's permission reset. It notes the identifier before it returns the
// preset status, so a request that fails is recorded too.
class RecordingPermissions final : public platform::PrivacyPermissions {
public:
    platform::Status reset(const std::string& bundleID) override {
        resets.push_back(bundleID);
        return failure;
    }
    std::vector<std::string> resets;
    // Assigned before the flow starts by the test of a reset that cannot run; the other tests
    // leave the default, which the flow treats as success.
    platform::Status failure;
};

// The real Trash of the temporary home, or one that refuses.
class SwitchableTrash final : public platform::Trash {
public:
    explicit SwitchableTrash(platform::UserDirectories directories) : trash(std::move(directories)) {}
    platform::Status moveToTrash(const fs::path& item) override {
        // Refuses before the real trash is touched, so the item stays where it was. The flow puts
        // this message in brackets in its closing alert, which the refusal test compares word for
        // word.
        if (refuse) return platform::Error{"NSPOSIXErrorDomain", 13, "Permission denied"};
        return trash.moveToTrash(item);
    }
    linux_os::FreedesktopTrash trash;
    bool refuse = false;
};

// The uninstall flow in a temporary home with the app's files in its XDG locations, the simulated
// extension manager behind the real installer, scripted alerts and the home's real Trash.
class UninstallerTest : public ::testing::Test {
protected:
    // Declared first because the fields below take their paths from it in declaration order. It is
    // also destroyed last, after the objects that work on those paths.
    TemporaryHome home;
    platform::UserDirectories directories = home.directories();
    // The copy most tests name as the running one, created in SetUp. The install location below
    // stays empty unless a test builds a tree there, so a flow can find one copy or two.
    fs::path running = home.root() / "Downloads" / "Lumivane";
    fs::path destination = home.root() / ".local" / "opt" / "Lumivane";

    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    // The installer, the processes and the uninstaller share this queue. Its work runs when a test
    // drives the scheduler, so assertions made after runUntilIdle see the finished flow without
    // any real waiting.
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<SimExtensionManager> manager = SimExtensionManager::create([] {}, [] {});
    // The lambda holds its own shared pointer to the manager, so the manager lives at least as
    // long as the installer that submits requests to it.
    std::shared_ptr<ExtensionInstaller> installer = ExtensionInstaller::create(
        [manager = manager](auto request) { manager->submitRequest(std::move(request)); }, mainQueue);
    std::shared_ptr<sim::ScriptedAlerts> alerts = std::make_shared<sim::ScriptedAlerts>();
    // make hands over whatever this field holds at that moment. A test that needs a different
    // application must replace it before calling make.
    std::shared_ptr<sim::SimApplication> application = std::make_shared<sim::SimApplication>(scheduler, 4242);
    std::shared_ptr<sim::SimLoginItemService> loginItems = std::make_shared<sim::SimLoginItemService>();
    std::shared_ptr<RecordingPermissions> permissions = std::make_shared<RecordingPermissions>();
    std::shared_ptr<SwitchableTrash> trash = std::make_shared<SwitchableTrash>(directories);
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::shared_ptr<sim::SimProcesses> processes = std::make_shared<sim::SimProcesses>(scheduler, mainQueue);
    std::vector<std::string> steps;  // what the app's own hooks saw, in order
    std::vector<int> runningWhenStopped;  // the processes that ran when the app stopped writing

    // The order matters: the stopWriting hook looks at entry 0, and a later test picks out entries
    // 6 and 7. The first six lie in folders that belong to the app and go as a whole, while the
    // last two are single files in folders shared with other apps. Each entry needs a removal of
    // its own, so a full run reports eight removed items.
    std::vector<fs::path> leftovers = {
        directories.dataHome / "Lumivane" / "profiles.json",
        directories.configHome / "Lumivane" / "preferences.json",
        directories.cacheHome / "Lumivane" / "thumbnails" / "a",
        directories.cacheHome / "app.lumivane.Lumivane" / "x",
        directories.stateHome / "Lumivane" / "log",
        directories.stateHome / "app.lumivane.Lumivane" / "y",
        directories.dataHome / "applications" / "app.lumivane.Lumivane.desktop",
        directories.configHome / "systemd" / "user" / "lumivane-extension.service",
    };
    // Files beside them that belong to other apps.
    std::vector<fs::path> others = {
        directories.dataHome / "OtherApp" / "data",
        directories.configHome / "Lumivane2" / "keep",
        directories.dataHome / "applications" / "org.example.Other.desktop",
        home.root() / "Documents" / "letter.txt",
    };

    // Brings the fixture to the state of an installed app. The activation must run to its end
    // first, because the tests count it as the manager's first request and script their results
    // for the removal that follows. The login item starts enabled so that its removal shows as a
    // change of status.
    void SetUp() override {
        installer->activate();  // the virtual camera is installed
        scheduler->runUntilIdle();
        ASSERT_TRUE(manager->isActive());
        loginItems->setStatus(platform::LoginItemStatus::enabled);
        TemporaryHome::makeInstallTree(running, "9");
        for (const auto& path : leftovers) TemporaryHome::write(path, "ours");
        for (const auto& path : others) TemporaryHome::write(path, "theirs");
    }

    // Builds an uninstaller over the fixture's fakes. A packaged executable leaves the install
    // location empty, so the flow gets no copy there to consider. The hooks capture the fixture,
    // which must therefore outlive the flow.
    std::shared_ptr<Uninstaller> make(std::optional<fs::path> runningBundle, std::string bundleID = "app.lumivane.Lumivane",
                                      std::optional<fs::path> packagedExecutable = std::nullopt) {
        auto texts = sim::simTexts();
        texts.packagedUninstallInformative = "The package manager removes the app.";
        texts.packagedUninstalled = "Remove the package yourself.";
        return Uninstaller::create({
            .alerts = alerts,
            .application = application,
            .loginItems = loginItems,
            .privacyPermissions = permissions,
            .trash = trash,
            .runningApplications = processes,
            .clock = scheduler->hostClock(),
            .mainQueue = mainQueue,
            .texts = texts,
            .log = platform::Logger(log, "app", "shell"),
            .bundleID = std::move(bundleID),
            .directories = directories,
            .runningBundle = std::move(runningBundle),
            .applicationsDestination = packagedExecutable ? fs::path() : destination,
            .packagedExecutable = std::move(packagedExecutable),
            .stopWriting =
                [this] {
                    // Takes its snapshot at the moment the flow stops the app's writing. A copy
                    // that was asked to quit but still ran would appear here, which is how a test
                    // proves that the flow waited.
                    for (const auto& process : processes->processes()) {
                        if (processes->isRunning(*process)) runningWhenStopped.push_back(process->processIdentifier);
                    }
                    // The first leftover serves as a probe. If it is already gone, the hook
                    // records a different text and the comparison of steps fails, so deleting
                    // files before writing stops cannot pass unnoticed.
                    steps.push_back(fs::exists(leftovers[0]) ? "stop writing (files still there)" : "stop writing late");
                },
            .removePreferences = [this] { steps.push_back("remove preferences"); },
        });
    }

    // Plays a consenting user. Both answers are queued before the flow starts, the first for the
    // question and the second for the closing alert, since nobody can answer while the scheduler
    // runs.
    void uninstall(const std::shared_ptr<Uninstaller>& uninstaller) {
        alerts->answer("Uninstall");
        alerts->answer("OK");
        uninstaller->confirmUninstall(installer);
        scheduler->runUntilIdle();
    }

    std::vector<std::string> trashedNames() const {
        std::vector<std::string> names;
        const auto files = directories.dataHome / "Trash" / "files";
        // The folder is absent until something has been trashed, and iterating a missing directory
        // would throw. An empty list lets a test state that nothing went to the Trash.
        if (!fs::exists(files)) return names;
        for (const auto& entry : fs::directory_iterator(files)) names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    void expectOthersKept() const {
        // Compares the content, not just the existence, so a file that was replaced or emptied
        // fails as well.
        for (const auto& path : others) EXPECT_EQ(TemporaryHome::read(path), "theirs") << path;
    }
};

TEST_F(UninstallerTest, CancelChangesNothing) {
    alerts->answer("Cancel");
    make(running)->confirmUninstall(installer);
    scheduler->runUntilIdle();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0], (platform::Alert{"Uninstall Lumivane?", confirmationText, {"Uninstall", "Cancel"}, 0, 1}));
    EXPECT_EQ(manager->submittedCount(), 1u);  // the activation only
    EXPECT_TRUE(steps.empty());
    for (const auto& path : leftovers) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(loginItems->unregisterCount(), 0);
    EXPECT_FALSE(application->terminated());
}

TEST_F(UninstallerTest, AFailedRemovalOfTheVirtualCameraRemovesNothingElse) {
    // Scripts the result of the next request, which is the removal, since the activation from
    // SetUp has already finished.
    manager->expect(SimExtensionManager::Fail{SimExtensionManager::error(1, "The operation couldn't be completed.")});
    uninstall(make(running));
    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown()[1].message, "Couldn't remove the virtual camera.");
    EXPECT_EQ(alerts->shown()[1].informativeText,
              "Couldn't remove the virtual camera: The operation couldn't be completed. (OSSystemExtensionErrorDomain "
              "1)\n\nNothing else was removed, so Lumivane is still installed.");
    // No step was recorded, so the failure ended the flow before the app was even told to stop
    // writing. That is what lets the alert say truthfully that nothing else was removed.
    EXPECT_TRUE(steps.empty());
    for (const auto& path : leftovers) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(loginItems->unregisterCount(), 0);
    EXPECT_TRUE(permissions->resets.empty());
    EXPECT_TRUE(fs::exists(running));
    EXPECT_FALSE(application->terminated());
}

TEST_F(UninstallerTest, SuccessRemovesEverythingInOrderAndTrashesTheApp) {
    // Kept in a variable because its lists of trashed and removed items are read after the flow
    // has ended.
    const auto uninstaller = make(running);
    uninstall(uninstaller);

    EXPECT_EQ(steps, (std::vector<std::string>{"stop writing (files still there)", "remove preferences"}));
    EXPECT_EQ(loginItems->unregisterCount(), 1);
    EXPECT_EQ(loginItems->status(), platform::LoginItemStatus::notRegistered);
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    // The folder itself must go, not only profiles.json inside it.
    EXPECT_FALSE(fs::exists(directories.dataHome / "Lumivane"));
    expectOthersKept();
    EXPECT_EQ(permissions->resets, std::vector<std::string>{"app.lumivane.Lumivane"});
    EXPECT_FALSE(fs::exists(running));
    EXPECT_EQ(trashedNames(), std::vector<std::string>{"Lumivane"});
    // The trashed path no longer exists, so only its parent can be resolved. The name is appended
    // afterwards to match the resolved path that the flow reports.
    EXPECT_EQ(uninstaller->trashedItems(), std::vector<fs::path>{fs::canonical(running.parent_path()) / "Lumivane"});
    EXPECT_EQ(uninstaller->removedItems().size(), leftovers.size());

    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown()[1], (platform::Alert{"Lumivane was uninstalled.",
                                                   "The virtual camera is gone and the app is in the Trash.", {"OK"},
                                                   std::nullopt, std::nullopt}));
    EXPECT_TRUE(application->terminated());
}

TEST_F(UninstallerTest, TheOtherRunningCopiesOfTheAppQuitBeforeAnythingIsRemoved) {
    TemporaryHome::makeInstallTree(destination, "9");
    const auto installedExecutable = fs::weakly_canonical(destination / "bin" / "lumivane");
    const auto runningExecutable = fs::weakly_canonical(running / "bin" / "lumivane");
    processes->start(installedExecutable);
    // This copy takes 900 milliseconds over its quit, so a flow that asked without waiting would
    // find it still running when writing stops.
    processes->start(runningExecutable, std::chrono::milliseconds(900));
    // Has the same file name but lies in neither the running tree nor the install location, so it
    // must be left alone. Copies are matched by full path, not by name.
    const int elsewhere = processes->start(home.root() / "Other" / "bin" / "lumivane");
    // This process itself runs the running copy: it is never asked.
    auto self = std::make_shared<sim::SimApplication>(scheduler, processes->start(runningExecutable));
    application = self;
    uninstall(make(running));

    EXPECT_EQ(steps, (std::vector<std::string>{"stop writing (files still there)", "remove preferences"}));
    // Both other copies are gone by now, the slow one included. What remains is the unrelated
    // process and this one, in the order they were started.
    EXPECT_EQ(runningWhenStopped, (std::vector<int>{elsewhere, self->processIdentifier()}));
    for (const auto& process : processes->processes()) {
        // True for exactly the two processes started first, from the install location and from the
        // running tree.
        const bool other = process->processIdentifier != elsewhere && process->processIdentifier != self->processIdentifier();
        EXPECT_EQ(process->quitRequested, other) << process->executable;
    }
    // The running tree and the install location each went to the Trash.
    EXPECT_EQ(trashedNames().size(), 2u);
    EXPECT_TRUE(self->terminated());
}

TEST_F(UninstallerTest, APackagedAppLeavesItselfToThePackageManagerAndRemovesOnlyTheUsersFiles) {
    // The package's files in a root of the test's, and a copy of the app's own in the install
    // location beside it.
    const auto usr = home.root() / "root" / "usr";
    for (const auto& file : {usr / "bin" / "lumivane", usr / "libexec" / "lumivane" / "lumivane-extension",
                             usr / "lib" / "systemd" / "user" / "lumivane-extension.service"}) {
        TemporaryHome::write(file, "package");
    }
    TemporaryHome::makeInstallTree(destination, "9");
    const auto enabled = directories.configHome / "systemd" / "user" / "default.target.wants" / "lumivane-extension.service";
    // Imitates a service the user has enabled: a link in the user's configuration that points at
    // the package's unit file. The link is the user's and must go, while its target is the
    // package's and must stay.
    fs::create_directories(enabled.parent_path());
    fs::create_symlink(usr / "lib" / "systemd" / "user" / "lumivane-extension.service", enabled);
    const int otherPackaged = processes->start(fs::weakly_canonical(usr / "bin" / "lumivane"));
    // Runs from the install location, which a packaged uninstall does not handle, so the loop over
    // the processes below expects no quit request for it.
    processes->start(fs::weakly_canonical(destination / "bin" / "lumivane"));

    // The first round declines, to check the packaged wording of the question and that nothing
    // changes. The second round uses a new uninstaller on the same fixture, which is still
    // untouched by then.
    alerts->answer("Cancel");
    make(std::nullopt, "app.lumivane.Lumivane", usr / "bin" / "lumivane")->confirmUninstall(installer);
    scheduler->runUntilIdle();
    EXPECT_EQ(alerts->shown().back(), (platform::Alert{"Remove Lumivane’s settings?", "The package manager removes the app.",
                                                       {"Remove Settings", "Cancel"}, 0, 1}));
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(manager->isActive());

    alerts->answer("Remove Settings");
    alerts->answer("OK");
    const auto uninstaller = make(std::nullopt, "app.lumivane.Lumivane", usr / "bin" / "lumivane");
    uninstaller->confirmUninstall(installer);
    scheduler->runUntilIdle();
    EXPECT_FALSE(manager->isActive());
    EXPECT_EQ(steps, (std::vector<std::string>{"stop writing (files still there)", "remove preferences"}));
    EXPECT_EQ(loginItems->unregisterCount(), 1);
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    // Asks about the link itself. Following it would answer for the package's file, which is still
    // there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(enabled)));
    expectOthersKept();
    // Nothing of the package's, nor the other copy, went anywhere; only the package's other
    // running copy was asked to quit.
    for (const auto& file : {usr / "bin" / "lumivane", usr / "libexec" / "lumivane" / "lumivane-extension",
                             usr / "lib" / "systemd" / "user" / "lumivane-extension.service"}) {
        EXPECT_EQ(TemporaryHome::read(file), "package") << file;
    }
    EXPECT_TRUE(fs::exists(destination / "bin" / "lumivane"));
    EXPECT_TRUE(trashedNames().empty());
    EXPECT_TRUE(uninstaller->trashedItems().empty());
    for (const auto& process : processes->processes()) {
        EXPECT_EQ(process->quitRequested, process->processIdentifier == otherPackaged) << process->executable;
    }
    EXPECT_EQ(alerts->shown().back(), (platform::Alert{"Lumivane’s settings were removed.", "Remove the package yourself.",
                                                       {"OK"}, std::nullopt, std::nullopt}));
    EXPECT_TRUE(application->terminated());
}

TEST_F(UninstallerTest, ARemovalThatCompletesAfterARestartStillRemovesEverythingAndSaysSo) {
    // The manager accepts the removal but finishes it at the next restart. The flow goes on as
    // after a full success, and only the text of the closing alert differs.
    manager->expect(SimExtensionManager::Finish{platform::sysext::willCompleteAfterReboot});
    uninstall(make(running));
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(alerts->shown().back().informativeText,
              "The virtual camera disappears after you restart your Mac. The app is in the Trash.");
    EXPECT_TRUE(application->terminated());
}

TEST_F(UninstallerTest, AnExtensionThatWasNotInstalledCountsAsRemoved) {
    // Of the errors a removal can return, this one means there is nothing to remove, so the flow
    // continues where another error, such as code 1 in the failure test above, ends it.
    manager->expect(SimExtensionManager::Fail{SimExtensionManager::error(platform::sysext::extensionNotFound, "Not found.")});
    // Scripting a result submits nothing; the count still holds only the activation.
    EXPECT_EQ(manager->submittedCount(), 1u);
    uninstall(make(running));
    EXPECT_EQ(alerts->shown().back().message, "Lumivane was uninstalled.");
    EXPECT_FALSE(fs::exists(running));
}

TEST_F(UninstallerTest, BothCopiesGoToTheTrashWhenTheyDifferAndOneWhenTheAppRunsFromTheInstallLocation) {
    TemporaryHome::makeInstallTree(destination, "8");
    uninstall(make(running));
    EXPECT_FALSE(fs::exists(running));
    EXPECT_FALSE(fs::exists(destination));
    // Both trees are named Lumivane, so the second one needs a new name in the Trash and becomes
    // Lumivane.2.
    EXPECT_EQ(trashedNames(), (std::vector<std::string>{"Lumivane", "Lumivane.2"}));
    // The Trash pairs each item with an info file of the same name, which a file manager needs to
    // restore it. The renamed item must have one under its new name.
    for (const auto& info : {"Lumivane.trashinfo", "Lumivane.2.trashinfo"}) {
        EXPECT_TRUE(fs::exists(directories.dataHome / "Trash" / "info" / info)) << info;
    }
}

TEST_F(UninstallerTest, RunningFromTheInstallLocationTrashesItOnce) {
    TemporaryHome::makeInstallTree(destination, "9");
    // The running copy and the install location are now the same path. It must be handled once, as
    // a second attempt would find nothing there and could spoil the closing message.
    uninstall(make(destination));
    EXPECT_FALSE(fs::exists(destination));
    // The tree from SetUp is neither the running copy nor the install location in this test, so it
    // stays.
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(trashedNames(), std::vector<std::string>{"Lumivane"});
    EXPECT_EQ(alerts->shown().back().message, "Lumivane was uninstalled.");
}

TEST_F(UninstallerTest, LeftoversThatDoNotExistAreSkipped) {
    // Removes six whole folders but only two single files, because the applications and systemd
    // folders are shared and the other app's desktop file must survive for the last check.
    for (const auto& path : {directories.dataHome / "Lumivane", directories.configHome / "Lumivane",
                             directories.cacheHome / "Lumivane", directories.cacheHome / "app.lumivane.Lumivane",
                             directories.stateHome / "Lumivane", directories.stateHome / "app.lumivane.Lumivane",
                             leftovers[6], leftovers[7]}) {
        fs::remove_all(path);
    }
    uninstall(make(running));
    EXPECT_EQ(alerts->shown().back().message, "Lumivane was uninstalled.");
    expectOthersKept();
}

TEST_F(UninstallerTest, ALinkPlantedInALeftoverLocationIsRemovedAsALinkAndNeverFollowed) {
    // The cache folder is a link to the user's documents; the desktop's applications folder is a
    // link to a folder of someone else's with a file of our name in it.
    fs::remove_all(directories.cacheHome / "Lumivane");
    // The target holds letter.txt, one of the files that must be kept. A removal that followed the
    // link would delete it.
    fs::create_directory_symlink(home.root() / "Documents", directories.cacheHome / "Lumivane");
    const auto shared = home.root() / "shared-applications";
    TemporaryHome::write(shared / "app.lumivane.Lumivane.desktop", "theirs");
    TemporaryHome::write(shared / "org.example.Other.desktop", "theirs");
    fs::remove_all(directories.dataHome / "applications");
    // Here the link is a parent folder of the leftover. Deleting the desktop file by its plain
    // path would pass through the link and remove a file from the shared folder.
    fs::create_directory_symlink(shared, directories.dataHome / "applications");

    uninstall(make(running));
    EXPECT_FALSE(fs::exists(fs::symlink_status(directories.cacheHome / "Lumivane")));
    // SetUp's copy of the other app's desktop file went with the applications folder. This check
    // now reads the one in the shared folder, through the link.
    expectOthersKept();
    EXPECT_EQ(TemporaryHome::read(shared / "app.lumivane.Lumivane.desktop"), "theirs");
    EXPECT_TRUE(fs::is_symlink(directories.dataHome / "applications"));
}

TEST_F(UninstallerTest, OnlyTheAppsOwnMarkedTreeGoesToTheTrash) {
    // The executable runs from a folder that merely holds it, such as ~/.local/bin.
    const auto bin = home.root() / ".local" / "bin";
    TemporaryHome::write(bin / "lumivane", "lumivane");
    TemporaryHome::write(bin / "other-tool", "theirs");
    // Another app's tree where this one installs.
    TemporaryHome::makeInstallTree(destination, "9", "org.example.Other");
    // Neither candidate qualifies: the running folder carries no marker of an install tree, and
    // the tree at the install location is marked with another app's identifier. The app's data is
    // still removed, and the user is asked to move the app by hand.
    uninstall(make(bin));
    EXPECT_TRUE(fs::exists(bin / "other-tool"));
    EXPECT_TRUE(fs::exists(destination / "bin" / "lumivane"));
    EXPECT_TRUE(trashedNames().empty());
    EXPECT_EQ(alerts->shown().back(),
              (platform::Alert{"Lumivane was removed, but the app is still there.",
                               "Drag it to the Trash yourself. (Lumivane doesn't run from an install folder of its own.)",
                               {"OK"},
                               std::nullopt, std::nullopt}));
    EXPECT_TRUE(application->terminated());
}

TEST_F(UninstallerTest, AMarkedFolderThatHoldsTheUsersOwnFoldersIsNeverTrashed) {
    // The app's marker planted in the user's config folder, and the app run from its bin: the
    // tree would be the whole folder; the same for the home itself.
    for (const auto& folder : {directories.configHome, home.root()}) {
        TemporaryHome::makeInstallTree(folder, "9");
        // Shows that the marker alone would let this folder pass, so the refusal below must come
        // from a further check on what the folder contains.
        ASSERT_TRUE(platform::installTree::isInstallTree(folder, "app.lumivane.Lumivane"));
        const auto uninstaller = make(folder);
        uninstall(uninstaller);
        EXPECT_TRUE(uninstaller->trashedItems().empty()) << folder;
        EXPECT_TRUE(fs::exists(folder / "bin" / "lumivane")) << folder;
        EXPECT_EQ(alerts->shown().back().message, "Lumivane was removed, but the app is still there.");
        // The round has removed the extension, so it is installed again and the next folder meets
        // the same starting state.
        installer->activate();
        scheduler->runUntilIdle();
    }
    EXPECT_TRUE(trashedNames().empty());
}

TEST_F(UninstallerTest, ATrashThatRefusesIsReportedAndTheAppStillQuits) {
    trash->refuse = true;
    uninstall(make(running));
    // The Trash comes last, so its refusal does not bring back or spare the app's files. The app
    // quits all the same, since its settings are already gone.
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(alerts->shown().back().informativeText, "Drag it to the Trash yourself. (Permission denied)");
    EXPECT_TRUE(application->terminated());
}

TEST_F(UninstallerTest, APermissionResetThatCannotRunIsLoggedAndTheFlowGoesOn) {
    // The failure ends up in the log and not in an alert, and the closing message still reports a
    // complete uninstall.
    permissions->failure = platform::Error{"NSPOSIXErrorDomain", 2, "No such file or directory"};
    uninstall(make(running));
    EXPECT_EQ(log->texts("shell"),
              std::vector<std::string>{"Lumivane: couldn't reset the camera permission: No such file or directory"});
    EXPECT_EQ(alerts->shown().back().message, "Lumivane was uninstalled.");
}

TEST_F(UninstallerTest, AHostileIdentifierRemovesNoFilesAtAll) {
    // The identifier becomes part of paths to delete, so empty, relative, absolute and nested
    // forms are refused. So are a doubled dot, a name without any dot and a trailing line break.
    for (const std::string bundleID : {"", "..", "../Documents", "app.lumivane.Lumivane/../../Documents", ".", "/",
                                       "app..Lumivane", "Lumivane", "app.lumivane.Lumivane\n"}) {
        EXPECT_FALSE(Uninstaller::isValidBundleIdentifier(bundleID)) << bundleID;
        EXPECT_TRUE(Uninstaller::leftoverLocations(bundleID, directories).empty()) << bundleID;
    }
    uninstall(make(running, "../Documents"));
    expectOthersKept();
    // This path does not contain the identifier at all, yet it stays: a bad identifier drops the
    // whole list, not just the rows built from it.
    EXPECT_TRUE(fs::exists(directories.dataHome / "Lumivane" / "profiles.json"));
    EXPECT_TRUE(permissions->resets.empty());
    EXPECT_TRUE(Uninstaller::isValidBundleIdentifier("app.lumivane.Lumivane"));
}

TEST_F(UninstallerTest, EveryLeftoverLiesStrictlyInsideItsUsersDirectory) {
    const auto rows = Uninstaller::leftoverLocations("app.lumivane.Lumivane", directories);
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        EXPECT_TRUE(row.relative.is_relative());
        // Walks the path part by part, since a parent step in the middle would leave the base
        // directory even though the path is relative.
        for (const auto& part : row.relative) EXPECT_NE(part, "..");
        EXPECT_TRUE(row.base == directories.dataHome || row.base == directories.configHome ||
                    row.base == directories.cacheHome || row.base == directories.stateHome)
            << row.base;
    }
}

}  // namespace
}  // namespace lumivane::shell
