/*
 * Puts the Linux app together in two stages. `create` settles which executable is running, looks
 * for a packaged install and makes the virtual camera's backends, returning a message instead of
 * an object when the path or the backends cannot be had. `setup` then joins those backends with
 * the capture, clock and queue objects the instance keeps, and turns them into the delegate's
 * set-up. Whether the running copy is packaged, sits in the install location or lies elsewhere
 * decides which install, uninstall and login flows it receives. Those flows are added last, and
 * only when the user's directories are known.
 */
#include "app/shell/composition/linux/linux_system.h"

#include <cstdio>
#include <map>

#include "app/shell/composition/app_composition.h"
#include "app/shell/composition/linux/linux_workspace.h"
#include "app/shell/flows/launch_arguments.h"
#include "app/shell/flows/move_to_applications.h"
#include "platform/desktop/contained_removal.h"
#include "platform/desktop/file_preferences.h"
#include "platform/desktop/install_tree.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/freedesktop_trash.h"
#include "platform/linux/install_location_gate.h"
#include "platform/linux/kernel_system_calls.h"
#include "platform/linux/linux_camera_authorization.h"
#include "platform/linux/linux_texts.h"
#include "platform/linux/pkexec_loopback_device.h"
#include "platform/linux/proc_running_applications.h"
#include "platform/linux/sandbox_permissions.h"
#include "platform/linux/spawn_launcher.h"
#include "platform/linux/stderr_log.h"
#include "platform/linux/uvc_v4l2_transport.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_locations.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace lumivane::shell {

namespace {

using linux_os::InstallLocationGate;

// Preferences that keep nothing, for a user without a configuration directory.
class UnsavedPreferences final : public platform::Preferences {
public:
    // An absent key gives nullopt rather than a default value, so a caller can tell "never set"
    // from a stored value. A found value is returned as a copy.
    std::optional<platform::PreferenceValue> object(const std::string& key) const override {
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    // A second write to the same key replaces the first. The value can be read back for as long as
    // this object lives, and is gone at the next start.
    void setObject(const std::string& key, platform::PreferenceValue value) override { values_[key] = std::move(value); }
    void removeObject(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, platform::PreferenceValue> values_;
};

}  // namespace

std::variant<std::unique_ptr<LinuxSystem>, std::string> LinuxSystem::create(
    std::shared_ptr<platform::SerialQueue> mainQueue, std::optional<std::filesystem::path> dataDirectory) {
    // Where a default `Origin` carries no executable, the overload below looks up the running one.
    return create(std::move(mainQueue), std::move(dataDirectory), Origin{});
}

// The caller may name the executable and the root, which then decide the package lookup and the
// helper's path in place of the real process's own. The string alternative of the result is the
// failure message.
std::variant<std::unique_ptr<LinuxSystem>, std::string> LinuxSystem::create(
    std::shared_ptr<platform::SerialQueue> mainQueue, std::optional<std::filesystem::path> dataDirectory, Origin origin) {
    if (!origin.executable) origin.executable = linux_os::xdg::runningExecutable();
    if (!origin.executable) return std::string("cannot tell this program's path");
    // Empty when the executable belongs to no package under this root; `setup` and
    // `addInstallFlows` branch on that later.
    auto packaged = linux_os::PackagedInstall::find(*origin.executable, origin.root);
    auto queues = std::make_shared<threads::ThreadQueueFactory>();
    // The backends' queue comes from the same factory that the new object keeps for its other
    // queues. This call has to come before the return below, which moves `origin` and `packaged`
    // away.
    auto backends =
        linux_os::makeLinuxAppSystem(queues->makeSerialQueue("lumivane.extension-manager"), *origin.executable, packaged);
    if (auto* failure = std::get_if<std::string>(&backends)) return "the virtual camera is unavailable: " + *failure;
    return std::unique_ptr<LinuxSystem>(new LinuxSystem(std::move(mainQueue), std::move(dataDirectory), queues,
                                                        std::get<linux_os::LinuxAppSystem>(std::move(backends)),
                                                        std::move(origin), std::move(packaged)));
}

// The capture system is built from the members `calls_`, `queues_` and `clock_`, not from the
// parameters, which are moved from by then. Members are initialised in the order the class
// declares them, so those three must stay declared before `captureSystem_`.
LinuxSystem::LinuxSystem(std::shared_ptr<platform::SerialQueue> mainQueue,
                         std::optional<std::filesystem::path> dataDirectory,
                         std::shared_ptr<platform::QueueFactory> queues, linux_os::LinuxAppSystem backends, Origin origin,
                         std::optional<linux_os::PackagedInstall> packaged)
    : mainQueue_(std::move(mainQueue)),
      dataDirectory_(std::move(dataDirectory)),
      queues_(std::move(queues)),
      backends_(std::move(backends)),
      origin_(std::move(origin)),
      packaged_(std::move(packaged)),
      clock_(std::make_shared<threads::MonotonicHostClock>()),
      calls_(linux_os::KernelSystemCalls::create()),
      captureSystem_(linux_os::V4L2CaptureSystem::create(calls_, queues_, clock_)) {}

LinuxSystem::~LinuxSystem() = default;

// Gives the helper's path, or nullopt when neither place holds a regular file. The package's copy
// is tried first even when the running app is not the packaged one; the running tree comes second.
std::optional<std::filesystem::path> LinuxSystem::loopbackHelper(
    const std::optional<std::filesystem::path>& runningTree) const {
    // The package's helper, root's own, whenever the package is installed.
    auto helper = linux_os::PackagedInstall::below(origin_.root).loopbackHelper();
    // With an error code the file checks do not throw: a missing or unreadable path simply counts
    // as no file, and the search goes on.
    std::error_code error;
    if (std::filesystem::is_regular_file(helper, error)) return helper;
    if (!runningTree) return std::nullopt;
    // For a tree at /a/b this looks for /a/b/bin/lumivane-loopback-setup.
    helper = *runningTree / "bin" / "lumivane-loopback-setup";
    if (std::filesystem::is_regular_file(helper, error)) return helper;
    return std::nullopt;
}

// Fills in the parts of `setup` that depend on the user's directories. It reads the texts from
// `setup.collaborators`, so the composition must have filled those in before. The closures stored
// here run long after this call returns, which is why they hold copies of the arguments.
void LinuxSystem::addInstallFlows(AppDelegate::Setup& setup, const platform::UserDirectories& directories,
                                  const std::optional<std::filesystem::path>& runningTree,
                                  const std::optional<std::filesystem::path>& preferencesFile,
                                  const std::shared_ptr<platform::FileSystem>& files,
                                  const std::shared_ptr<platform::Log>& log, Desktop desktop) {
    const auto installed = linux_os::xdg::installLocation(directories);
    const auto texts = setup.collaborators.texts;
    // The login item opens the installed app: the package's, else the one in the install location.
    auto autostart = packaged_ ? std::make_shared<linux_os::XdgAutostart>(directories, packaged_->executable(),
                                                                        LUMIVANE_APP_BUNDLE_ID, files)
                               : std::make_shared<linux_os::XdgAutostart>(
                                     directories, installed / platform::installTree::executable,
                                     (installed / platform::installTree::icon).string(), files);
    setup.loginItems = autostart;
    // The login item is already set at this point. Without alerts or an application there is no
    // install offer and no uninstaller, and the delegate then leaves its uninstall action
    // disabled.
    if (!desktop.alerts || !desktop.application) return;

    auto running = std::make_shared<linux_os::ProcRunningApplications>(desktop.askToQuit);
    // Only a copy in a tree of the app's own elsewhere has something to install; the packaged app
    // is installed.
    if (!packaged_ && runningTree && !InstallLocationGate::isSameFile(*runningTree, installed)) {
        // Each call builds a new mover, both for the offer at launch and for the window's install
        // button. The closure reads `clock_` through `this`, so this object must outlive the
        // set-up that holds it.
        setup.offerMoveToApplications = [=, this, mainQueue = mainQueue_] {
            const auto mover = MoveToApplications::create({
                .alerts = desktop.alerts,
                .application = desktop.application,
                .launcher = std::make_shared<linux_os::SpawnLauncher>(),
                .runningApplications = running,
                .files = files,
                .clock = clock_,
                .mainQueue = mainQueue,
                .texts = texts,
                .log = platform::Logger(log, "Lumivane", "app"),
                .runningBundle = runningTree,
                .applicationsDestination = installed,
                .registerWithDesktop =
                    [directories, files](const std::filesystem::path& tree) {
                        return linux_os::desktopEntry::writeLauncherEntry(
                            linux_os::xdg::applicationsDirectory(directories), tree, LUMIVANE_APP_BUNDLE_ID, *files);
                    },
            });
            return mover->offerMoveToApplications();
        };
    }
    // The package manager removes a packaged app: only what the app keeps for the user goes, and no
    // other copy is trashed with it.
    const auto packagedExecutable =
        packaged_ ? std::optional<std::filesystem::path>(packaged_->executable()) : std::nullopt;
    // The queue and the clock are captured by value, so unlike the install offer this closure does
    // not need `this`. It shares `autostart` with the window's login switch, so both act on the
    // same login item. For a packaged app `runningBundle` is nullopt and `applicationsDestination`
    // is an empty path; otherwise they are the running tree and the install location.
    setup.makeUninstaller = [=, mainQueue = mainQueue_, clock = clock_](std::function<void()> stopWriting) {
        return Uninstaller::create({
            .alerts = desktop.alerts,
            .application = desktop.application,
            .loginItems = autostart,
            .privacyPermissions = std::make_shared<linux_os::SandboxPermissions>(),
            .trash = std::make_shared<linux_os::FreedesktopTrash>(directories),
            .runningApplications = running,
            .clock = clock,
            .mainQueue = mainQueue,
            .texts = texts,
            .log = platform::Logger(log, "Lumivane", "app"),
            .directories = directories,
            .runningBundle = packagedExecutable ? std::nullopt : runningTree,
            .applicationsDestination = packagedExecutable ? std::filesystem::path() : installed,
            .packagedExecutable = packagedExecutable,
            .stopWriting = std::move(stopWriting),
            // The preferences are one file, removed whole, wherever it lives.
            .removePreferences =
                [preferencesFile] {
                    // There is no path when the user has no configuration directory and no data
                    // directory was given; nothing was written then, so nothing is removed.
                    if (preferencesFile) {
                        platform::removeItemInside(preferencesFile->parent_path(), preferencesFile->filename());
                    }
                },
        });
    };
}

AppDelegate::Setup LinuxSystem::setup(const QStringList& arguments, Desktop desktop) {
    std::shared_ptr<platform::Log> log = std::make_shared<linux_os::StderrLog>();
    const auto directories = linux_os::xdg::userDirectories();
    // `create` returns an error when no executable is known, so the optional holds a value here.
    const auto& runningExecutable = *origin_.executable;
    const auto runningTree = platform::installTree::containing(runningExecutable, LUMIVANE_APP_BUNDLE_ID);
    // The virtual camera is installed only for an installed copy: the package's, or the one in the
    // install location.
    std::shared_ptr<platform::sysext::ExtensionManager> extensionManager = backends_.extensionManager;
    // Stays true for a packaged copy, and also when the user's directories are unknown, since no
    // install location can be worked out to compare with. In both cases the extension manager is
    // used without the gate.
    bool installsVirtualCamera = true;
    if (directories && !packaged_) {
        const auto installed = linux_os::xdg::installLocation(*directories) / platform::installTree::executable;
        // The gate replaces only the local pointer, so the installer made below sends its requests
        // through it while `backends_` keeps the plain manager. This must happen before the
        // installer is created.
        extensionManager = std::make_shared<InstallLocationGate>(extensionManager, runningExecutable, installed);
        // A copy started from another folder gives false here; the delegate then drops the
        // window's action for installing the virtual camera and offers to install the app, if that
        // offer exists.
        installsVirtualCamera = InstallLocationGate::isSameFile(runningExecutable, installed);
    }
    const auto texts = directories ? linux_os::linuxTexts(*directories) : linux_os::texts::platformTexts();
    // The closure holds its own share of the manager, gated or not, and so keeps it alive as long
    // as the installer can submit requests.
    auto installer = ExtensionInstaller::create(
        [manager = extensionManager](auto request) { manager->submitRequest(std::move(request)); }, mainQueue_,
        LUMIVANE_APP_BUNDLE_ID, texts.installLocationRequired);
    // The desktop's own workspace wins when one is handed in. The same object serves the app and
    // the restart closure below.
    std::shared_ptr<platform::Workspace> workspace = desktop.workspace;
    if (!workspace) workspace = std::make_shared<LinuxWorkspace>();
    std::vector<std::string> processArguments;
    for (const auto& argument : arguments) processArguments.push_back(argument.toStdString());
    const auto launch = LaunchArguments::parse(processArguments);
    AppComposition composition{
        .installer = installer,
        .deviceInterface = backends_.deviceInterface,
        .captureSystem = captureSystem_,
        .usb = std::make_shared<linux_os::UvcV4l2Transport>(calls_),
        .authorization = std::make_shared<linux_os::LinuxCameraAuthorization>(calls_),
        .workspace = workspace,
        .queues = queues_,
        .mainQueue = mainQueue_,
        .clock = clock_,
        .wallClock = std::make_shared<threads::SystemWallClock>(),
        .log = log,
        .texts = texts,
        .sinkOffMainQueue = true,
        .canvasBuffers = backends_.canvasBuffers,
        .startedByRestart = launch.startedByRestart,
        // The restarted copy is the same kind of launch: a login launch stays without its window.
        .restartApp = model::ProxyModel::restartToFindVirtualCamera(workspace, mainQueue_, launch.launchedAtLogin),
        .dataDirectory = dataDirectory_,
        .subfolder = {},
        .unsavedPreferences = std::make_shared<UnsavedPreferences>(),
    };
    // The composition gives the base values; the assignments after this line replace or add to
    // them, so they cannot be moved above it.
    AppDelegate::Setup setup = composition.setup();
    setup.launchedAtLogin = launch.launchedAtLogin;
    setup.installsVirtualCamera = installsVirtualCamera;
    // Set whether or not the user's directories are known. The helper's path may be empty, and the
    // delegate asks `canMake` before it offers the action.
    setup.loopbackDevice = std::make_shared<linux_os::PkexecLoopbackDevice>(calls_, loopbackHelper(runningTree));
    // Replaces the list from the composition with the package's one file; other copies keep that
    // list.
    if (packaged_) setup.licenseFiles = {QString::fromStdString(packaged_->license().string())};
    if (directories) {
        // `desktop` is moved here, so its workspace had to be read earlier. The preferences path
        // is passed on so that an uninstall removes the file in the data directory when one was
        // given.
        addInstallFlows(setup, *directories, runningTree, composition.preferencesFile(),
                        std::make_shared<platform::LocalFileSystem>(), log, std::move(desktop));
    }
    setup.windowTexts.settingsTitle = "What Linux reports for the source camera (read-only)";
    setup.windowTexts.installAppButton = "Install Lumivane…";
    return setup;
}

}  // namespace lumivane::shell
