/*
 * Runs an install, open-at-login and uninstall cycle with real files inside a temporary home, and
 * reports whether its checks held. HOME and the XDG variables are redirected first; then a
 * download tree is built, the mover brings it to the install location, the login item is switched
 * on, and the uninstaller runs as if started from that location. Each stage works on what the
 * previous one left on disk, so their order is fixed. Alerts take their answers from a queue
 * filled just before the flow that raises them, and the scheduler is run until idle before the
 * quit flags are read.
 */
#include "demo/install_tour.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "app/shell/flows/extension_installer.h"
#include "app/shell/flows/login_item.h"
#include "app/shell/flows/move_to_applications.h"
#include "app/shell/flows/uninstaller.h"
#include "platform/desktop/install_tree.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/freedesktop_trash.h"
#include "platform/linux/linux_texts.h"
#include "platform/linux/proc_running_applications.h"
#include "platform/linux/sandbox_permissions.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_locations.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_extension_manager.h"
#include "platform/threads/monotonic_host_clock.h"

namespace lumivane::demo {

namespace {

namespace fs = std::filesystem;

void heading(const char* title) {
    std::printf("\n== %s\n", title);
    std::fflush(stdout);
}

// The prefix goes in after each newline, so "a\nb" becomes "    a\n    b", and text ending in a
// newline ends in a line of four spaces.
std::string indented(const std::string& text) {
    std::string result = "    ";
    for (const char c : text) {
        result += c;
        if (c == '\n') result += "    ";
    }
    return result;
}

// A file that can't be opened reads as an empty string, so callers print a blank body instead of
// failing.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Alerts answered by a script, printed as a person would see them.
class PrintedAlerts final : public platform::Alerts {
public:
    // Answers are used first in, first out, one per alert, and must equal a button's label
    // exactly.
    void answer(std::string button) { script_.push_back(std::move(button)); }

    // Takes the next scripted label and returns the index of the button that bears it. With
    // buttons {"A", "B"} and "B" queued the result is 1. With an empty script, or a label no
    // button has, it is the number of buttons, here 2, which is no valid index and stands for a
    // dismissal.
    size_t runModal(const platform::Alert& alert) override {
        std::printf("alert: %s\n%s\n", alert.message.c_str(), indented(alert.informativeText).c_str());
        std::string buttons;
        // The separator goes before each button but the first, giving "[A]  [B]".
        for (const auto& button : alert.buttons) buttons += (buttons.empty() ? "[" : "  [") + button + "]";
        std::string chosen = script_.empty() ? std::string() : script_.front();
        if (!script_.empty()) script_.pop_front();
        std::printf("    %s  → %s\n", buttons.c_str(), chosen.empty() ? "dismissed" : chosen.c_str());
        std::fflush(stdout);
        for (size_t i = 0; i < alert.buttons.size(); ++i) {
            if (alert.buttons[i] == chosen) return i;
        }
        return alert.buttons.size();
    }

private:
    std::deque<std::string> script_;
};

// Quitting only sets a flag and returns, so the tour's process lives on and can check afterwards
// that the flow asked to quit.
class TourApplication final : public platform::Application {
public:
    void activateIgnoringOtherApps() override {}
    void terminate() override {
        terminated = true;
        std::printf("(Lumivane quits)\n");
    }
    void runFor(platform::Nanoseconds duration) override { std::this_thread::sleep_for(duration); }
    void releaseSingleInstance() override {}
    int processIdentifier() const override { return static_cast<int>(::getpid()); }

    bool terminated = false;
};

// Prints what it would open: the tour does not start the installed app.
class PrintedLauncher final : public platform::AppLauncher {
public:
    void openApplication(const fs::path& executable, const std::vector<std::string>& arguments,
                         Completion completion) override {
        std::string line = executable.string();
        for (const auto& argument : arguments) line += " " + argument;
        std::printf("opens a new copy: %s\n", line.c_str());
        // The completion runs before openApplication returns, with no value in its argument, so
        // the mover carries on as it would after a launch that reported nothing wrong.
        completion(std::nullopt);
    }
};

// HOME and the XDG variables pointing into a fresh temporary folder for the tour's length.
class TemporaryHome {
public:
    TemporaryHome() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string. On failure root stays empty, which is what runInstallTour tests for.
        std::string pattern = (fs::temp_directory_path() / "lumivane-tour.XXXXXX").string();
        if (::mkdtemp(pattern.data())) root = pattern;
        set("HOME", root);
        // The XDG variables need redirecting as well as HOME, since values inherited from the
        // user's session would otherwise still point at the real folders. With root /tmp/t,
        // XDG_DATA_HOME becomes /tmp/t/.local/share.
        for (const auto& [name, relative] : std::map<std::string, fs::path>{{"XDG_DATA_HOME", ".local/share"},
                                                                           {"XDG_CONFIG_HOME", ".config"},
                                                                           {"XDG_CACHE_HOME", ".cache"},
                                                                           {"XDG_STATE_HOME", ".local/state"}}) {
            set(name, root / relative);
        }
    }
    ~TemporaryHome() {
        // A variable that was unset before is removed again rather than set to an empty string,
        // because the two states can be told apart.
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root;

private:
    void set(const std::string& name, const fs::path& value) {
        const char* old = ::getenv(name.c_str());
        // The old value is copied before setenv runs, as the pointer from getenv may not survive
        // the change. emplace keeps the first value saved under a name, so the original is what
        // gets restored.
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// The download: the staged tree, with a stand-in where an executable is not built.
bool makeDownload(const fs::path& stagedBundle, const fs::path& download) {
    std::error_code error;
    fs::create_directories(download, error);
    // Links are copied as links, not as the files they point to. A missing staged tree is no
    // error: the steps below fill in what is needed.
    if (fs::exists(stagedBundle)) {
        fs::copy(stagedBundle, download, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    }
    fs::create_directories(download / "bin", error);
    for (const auto& executable : {platform::installTree::executable, platform::installTree::extensionExecutable}) {
        const auto path = download / executable;
        // An executable that came with the staged tree is kept; only a missing one gets the
        // script.
        if (fs::exists(path)) continue;
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before its permissions change. Without the execute bit set next, the script
        // could not be run as a program.
        std::ofstream(path) << "#!/bin/sh\n# stands in for " << fs::path(executable).filename().string() << "\nexit 0\n";
        fs::permissions(path, fs::perms::owner_all, error);
    }
    // A version file is written only when the tree can't already be read as an install tree, so a
    // staged one keeps its own version.
    if (!platform::installTree::read(download)) {
        std::ofstream(download / platform::installTree::versionFile)
            << platform::installTree::versionFileHeader << "\nIdentifier=" << LUMIVANE_APP_BUNDLE_ID
            << "\nCFBundleVersion=1\nCFBundleShortVersionString=0.1.0\n";
    }
    return platform::installTree::isInstallTree(download, LUMIVANE_APP_BUNDLE_ID);
}

// Prints the files by path relative to the tree. Directories are left out, so an empty one doesn't
// show. The tree must exist, since this form of the iterator throws when it can't open it.
void listTree(const fs::path& tree, const fs::path& home) {
    std::printf("%s:\n", linux_os::displayPath(tree, home).c_str());
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_directory()) entries.push_back(fs::relative(entry.path(), tree).string());
    }
    // Directory iteration has no defined order; sorting makes the listing the same from run to
    // run.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) std::printf("    %s\n", entry.c_str());
}

}  // namespace

// Failed checks are gathered in `ok` with &=, which doesn't short-circuit, so later stages still
// run and print after one fails. Only the lack of a temporary home or of user directories returns
// early.
bool runInstallTour() {
    // The build stages the install tree beside the demo's folder.
    const auto executable = linux_os::xdg::runningExecutable();
    const fs::path stagedBundle = executable ? executable->parent_path().parent_path() / "Lumivane" : fs::path();
    bool ok = true;
    // Must come before userDirectories(), so that the environment already points at the temporary
    // folder when the paths are worked out. Being declared ahead of the objects that use those
    // paths, it is also destroyed after them.
    TemporaryHome home;
    const auto directories = linux_os::xdg::userDirectories();
    if (home.root.empty() || !directories) {
        std::printf("no temporary home could be made\n");
        return false;
    }
    const fs::path destination = linux_os::xdg::installLocation(*directories);
    const fs::path download = home.root / "Downloads" / "Lumivane";
    const auto texts = linux_os::linuxTexts(*directories);
    const auto files = std::make_shared<platform::LocalFileSystem>();
    const auto log = std::make_shared<sim::RecordingLog>();
    log->setObserver([](const sim::RecordingLog::Line& line) { std::printf("%s\n", line.text.c_str()); });
    const auto scheduler = sim::Scheduler::create();
    const auto mainQueue = scheduler->makeSerialQueue("main");
    const auto alerts = std::make_shared<PrintedAlerts>();

    heading("Installing: Lumivane is opened from a download in a fresh home");
    std::printf("home %s\n", home.root.c_str());
    ok &= makeDownload(stagedBundle, download);
    {
        const auto application = std::make_shared<TourApplication>();
        const auto mover = shell::MoveToApplications::create({
            .alerts = alerts,
            .application = application,
            .launcher = std::make_shared<PrintedLauncher>(),
            .runningApplications = std::make_shared<linux_os::ProcRunningApplications>(),
            .files = files,
            .clock = std::make_shared<threads::MonotonicHostClock>(),
            .mainQueue = mainQueue,
            .texts = texts,
            .log = platform::Logger(log, "app", "shell"),
            .runningBundle = download,
            .applicationsDestination = destination,
            .registerWithDesktop =
                [&](const fs::path& tree) {
                    // The lambda holds `directories` and `files` by reference, so it may be called
                    // only while this function is running.
                    return linux_os::desktopEntry::writeLauncherEntry(linux_os::xdg::applicationsDirectory(*directories),
                                                                   tree, LUMIVANE_APP_BUNDLE_ID, *files);
                },
        });
        // Queued before the offer, because the alert takes its answer at the moment it is shown.
        alerts->answer(texts.moveButton);
        ok &= mover->offerMoveToApplications();
        // Work left on the main queue runs here, on this thread; the quit is checked only after it
        // has drained.
        scheduler->runUntilIdle();
        ok &= application->terminated;
    }
    // Looks at the disk itself, apart from what the mover returned.
    ok &= platform::installTree::isInstallTree(destination, LUMIVANE_APP_BUNDLE_ID);
    listTree(destination, home.root);
    const auto launcherEntry =
        linux_os::xdg::applicationsDirectory(*directories) / (std::string(LUMIVANE_APP_BUNDLE_ID) + ".desktop");
    std::printf("%s:\n%s\n", linux_os::displayPath(launcherEntry, home.root).c_str(), indented(readText(launcherEntry)).c_str());

    heading("Opening at login: the switch is turned on");
    // The same object later serves the uninstaller as its login items, and its entry path is
    // checked again at the end.
    const auto autostart = std::make_shared<linux_os::XdgAutostart>(
        *directories, destination / platform::installTree::executable, (destination / platform::installTree::icon).string(),
        files);
    {
        shell::LoginItem loginItem(autostart, texts);
        std::printf("before: %s\n", loginItem.isOn() ? "on" : "off");
        loginItem.setOn(true);
        std::printf("after: %s%s\n", loginItem.isOn() ? "on" : "off",
                    loginItem.message().empty() ? "" : (" — " + loginItem.message()).c_str());
        ok &= loginItem.status() == platform::LoginItemStatus::enabled;
    }
    std::printf("%s:\n%s\n", linux_os::displayPath(autostart->entryPath(), home.root).c_str(),
                indented(readText(autostart->entryPath())).c_str());

    heading("Uninstalling: the virtual camera, the login item, the saved files, then the app to the Trash");
    // Puts a saved file in both the data and the configuration folder, so the uninstaller has
    // something to remove.
    fs::create_directories(directories->dataHome / "Lumivane");
    std::ofstream(directories->dataHome / "Lumivane" / "profiles.json") << "{}";
    fs::create_directories(directories->configHome / "Lumivane");
    std::ofstream(directories->configHome / "Lumivane" / "preferences.json") << "{}";
    {
        const auto manager = sim::SimExtensionManager::create([] {}, [] {});
        const auto installer = shell::ExtensionInstaller::create(
            [manager](auto request) { manager->submitRequest(std::move(request)); }, mainQueue);
        // The activation is run to idle first, so that the uninstaller starts with its request
        // already handled.
        installer->activate();
        scheduler->runUntilIdle();
        const auto application = std::make_shared<TourApplication>();
        // The running bundle and the destination are the same path, so this flow acts as the
        // installed copy, not as the download.
        const auto uninstaller = shell::Uninstaller::create({
            .alerts = alerts,
            .application = application,
            .loginItems = autostart,
            .privacyPermissions = std::make_shared<linux_os::SandboxPermissions>(),
            .trash = std::make_shared<linux_os::FreedesktopTrash>(*directories),
            .runningApplications = nullptr,
            .clock = nullptr,
            .mainQueue = mainQueue,
            .texts = texts,
            .log = platform::Logger(log, "app", "shell"),
            .directories = *directories,
            .runningBundle = destination,
            .applicationsDestination = destination,
            .packagedExecutable = std::nullopt,
            .stopWriting = [] { std::printf("the model stops; nothing writes the app's files any more\n"); },
            .removePreferences = [] { std::printf("the preferences are removed\n"); },
        });
        // Two answers for two alerts, in this order. They are literal labels, so a button with
        // different wording would make the alert count as dismissed.
        alerts->answer("Uninstall");
        alerts->answer("OK");
        uninstaller->confirmUninstall(installer);
        scheduler->runUntilIdle();
        std::printf("virtual camera: %s\n", installer->status().c_str());
        for (const auto& item : uninstaller->removedItems()) {
            std::printf("removed %s\n", linux_os::displayPath(item, home.root).c_str());
        }
        for (const auto& item : uninstaller->trashedItems()) {
            std::printf("moved to the Trash: %s\n", linux_os::displayPath(item, home.root).c_str());
        }
        // Exactly one item may reach the Trash; none or two fails the tour.
        ok &= application->terminated && uninstaller->trashedItems().size() == 1;
    }
    // symlink_status doesn't follow links, so a dangling link left at the entry's path is reported
    // as still there.
    std::printf("login item %s: %s\n", linux_os::displayPath(autostart->entryPath(), home.root).c_str(),
                fs::exists(fs::symlink_status(autostart->entryPath())) ? "still there" : "removed");
    // Success needs the app tree, the autostart entry and the launcher entry all to be gone.
    ok &= !fs::exists(destination) && !fs::exists(autostart->entryPath()) && !fs::exists(launcherEntry);
    // Printed for the reader only: a missing record shows as a blank body and leaves `ok` as it
    // was.
    const auto trashInfo = directories->dataHome / "Trash" / "info" / "Lumivane.trashinfo";
    std::printf("%s:\n%s\n", linux_os::displayPath(trashInfo, home.root).c_str(), indented(readText(trashInfo)).c_str());
    std::printf("install tour %s\n", ok ? "ok" : "FAILED");
    return ok;
}

}  // namespace lumivane::demo
