// The app on the real Linux system, on this machine: built in process with its data in a temp
// directory, and `lumivane` itself started under the offscreen platform with a temp HOME and
// runtime directory. Every process the test starts is stopped by its id, also when the test fails.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/composition/linux/linux_system.h"
#include "app/shell/flows/launch_arguments.h"
#include "app/shell/qt/qt_main_queue.h"
#include "app/shell/qt/single_instance.h"
#include "platform/linux/linux_texts.h"
#include "platform/linux/pkexec_loopback_device.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/scripted_alerts.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_workspace.h"

namespace lumivane::shell {
namespace {

// Stops a process the test started, by its id.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Whether the machine has any video4linux node at all (then it may list cameras).
bool machineHasVideoNodes() {
    std::error_code error;
    return std::filesystem::exists("/sys/class/video4linux", error) &&
           !std::filesystem::is_empty("/sys/class/video4linux", error);
}

// Sets an environment variable for the scope, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The running test as the uninstall flow sees the app: waiting keeps Qt's events going, and
// terminating is only recorded.
class WaitingApplication final : public platform::Application {
public:
    void activateIgnoringOtherApps() override {}
    void terminate() override { terminated = true; }
    void runFor(platform::Nanoseconds duration) override {
        QTest::qWait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
    }
    void releaseSingleInstance() override {}
    int processIdentifier() const override { return static_cast<int>(::getpid()); }

    bool terminated = false;
};

class LinuxSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        const QString root = home.path();
        QDir().mkpath(root + QStringLiteral("/runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
    }

    void TearDown() override { stop(app); }

    // The staged install tree copied to ~/.local/opt/Lumivane of the home, its `lumivane` started
    // there and listening on its channel; the tree.
    std::filesystem::path startInstalledCopy() {
        namespace fs = std::filesystem;
        const fs::path installed = fs::path(home.path().toStdString()) / ".local" / "opt" / "Lumivane";
        std::error_code error;
        fs::create_directories(installed.parent_path(), error);
        fs::copy(LUMIVANE_STAGED_TREE, installed, fs::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        const QString executable = QString::fromStdString((installed / "bin" / "lumivane").string());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        app.start(executable, {});
        EXPECT_TRUE(app.waitForStarted(5000));
        channel = SingleInstance::nameFor(QFileInfo(executable).canonicalFilePath());
        QElapsedTimer waiting;
        waiting.start();
        while (!QFile::exists(runtime() + "/" + channel + ".socket") && waiting.elapsed() < 20000 &&
               app.state() == QProcess::Running) {
            QTest::qWait(50);
        }
        return installed;
    }

    QString runtime() const { return home.path() + QStringLiteral("/runtime"); }

    QTemporaryDir home;
    QProcessEnvironment environment;
    QProcess app;
    // The name of the installed copy's channel.
    QString channel;
};

TEST_F(LinuxSystemTest, BuildsFromTheRealPiecesWithLinuxWordingAndListsTheMachinesCameras) {
    ScopedVariable runtime("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toStdString());
    auto made = LinuxSystem::create(std::make_shared<QtMainQueue>(), home.path().toStdString());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxSystem>>(made)) << std::get<std::string>(made);
    auto& system = *std::get<std::unique_ptr<LinuxSystem>>(made);
    if (!machineHasVideoNodes()) {
        EXPECT_TRUE(system.captureSystem()->devices().empty());
    }

    const AppDelegate::Setup setup = system.setup({QStringLiteral("lumivane")});
    const auto& collaborators = setup.collaborators;
    EXPECT_TRUE(collaborators.capture && collaborators.sender && collaborators.installer && collaborators.authorization &&
                collaborators.openChannel && collaborators.workspace && collaborators.captureSystem);
    EXPECT_FALSE(collaborators.startedByRestart);
    if (!machineHasVideoNodes()) {
        EXPECT_TRUE(collaborators.discoverCameras().empty());
        EXPECT_EQ(collaborators.authorization->status(), platform::CameraAuthorization::Status::authorized);
    }
    EXPECT_EQ(collaborators.texts.cameraAccessOff, linux_os::texts::cameraAccessOff);
    EXPECT_EQ(collaborators.texts.virtualCameraNotLoaded.find("macOS"), std::string::npos);
    EXPECT_EQ(setup.windowTexts.settingsTitle.find("macOS"), std::string::npos);
}

TEST_F(LinuxSystemTest, ACopyOutsideTheInstallLocationOffersNothingCannotInstallTheCameraButCanOpenAtLogin) {
    const std::string root = home.path().toStdString();
    ScopedVariable runtime("XDG_RUNTIME_DIR", root + "/runtime");
    ScopedVariable homeVariable("HOME", root);
    ScopedVariable config("XDG_CONFIG_HOME", root + "/config");
    ScopedVariable data("XDG_DATA_HOME", root + "/data");
    auto made = LinuxSystem::create(std::make_shared<QtMainQueue>(), root);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxSystem>>(made)) << std::get<std::string>(made);
    auto alerts = std::make_shared<sim::ScriptedAlerts>();
    auto application = std::make_shared<sim::SimApplication>(sim::Scheduler::create(), 4242);
    AppDelegate::Setup setup = std::get<std::unique_ptr<LinuxSystem>>(made)->setup(
        {QStringLiteral("lumivane")}, {.alerts = alerts, .application = application, .askToQuit = nullptr, .workspace = nullptr});

    // The test runs from no install tree of the app's: there is nothing to move, no question, and
    // its window offers neither the virtual camera nor an install.
    EXPECT_FALSE(setup.offerMoveToApplications);
    EXPECT_FALSE(setup.installsVirtualCamera);
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_TRUE(setup.makeUninstaller);

    // Only the installed copy may install the virtual camera.
    setup.installer->activate();
    for (int i = 0; i < 100 && setup.installer->state() != ExtensionInstaller::State::failed; ++i) QTest::qWait(20);
    EXPECT_EQ(setup.installer->state(), ExtensionInstaller::State::failed);
    EXPECT_NE(setup.installer->status().find(".local/opt/Lumivane"), std::string::npos) << setup.installer->status();

    // Opening at login writes the user's autostart entry.
    ASSERT_TRUE(setup.loginItems);
    EXPECT_EQ(setup.loginItems->status(), platform::LoginItemStatus::notFound);  // the app is not installed
}

// A program the test writes: a shell script, executable.
void writeScript(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LinuxSystemTest, ThePackagedAppIsAnInstalledAppThatLeavesItsRemovalToThePackageManager) {
    namespace fs = std::filesystem;
    const std::string home_ = home.path().toStdString();
    // The package laid out in a root of the test's: its extension a stand-in that says how it was
    // started and ends.
    const fs::path root = fs::path(home_) / "root";
    const fs::path usr = root / "usr";
    writeScript(usr / "bin" / "lumivane", "exit 0\n");
    writeScript(usr / "libexec" / "lumivane" / "lumivane-extension",
                "echo \"$@\" > '" + home_ + "/extension-arguments'\necho 'lumivane-extension: a stand-in' >&2\nexit 1\n");
    writeScript(usr / "libexec" / "lumivane" / "lumivane-loopback-setup", "exit 0\n");
    std::filesystem::create_directories(usr / "share" / "doc" / "lumivane");
    std::ofstream(usr / "share" / "doc" / "lumivane" / "copyright") << "Format: copyright\n";
    std::filesystem::create_directories(usr / "lib" / "systemd" / "user");
    std::ofstream(usr / "lib" / "systemd" / "user" / "lumivane-extension.service") << "[Unit]\n";
    ScopedVariable runtime("XDG_RUNTIME_DIR", home_ + "/runtime");
    ScopedVariable homeVariable("HOME", home_);
    ScopedVariable config("XDG_CONFIG_HOME", home_ + "/config");
    ScopedVariable data("XDG_DATA_HOME", home_ + "/data");
    ScopedVariable cache("XDG_CACHE_HOME", home_ + "/cache");
    // Never the user's own systemd: the extension runs in the background.
    ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/no-bus");
    auto made = LinuxSystem::create(std::make_shared<QtMainQueue>(), std::nullopt,
                                    {.executable = usr / "bin" / "lumivane", .root = root});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxSystem>>(made)) << std::get<std::string>(made);
    auto& system = *std::get<std::unique_ptr<LinuxSystem>>(made);
    ASSERT_TRUE(system.packaged());
    auto alerts = std::make_shared<sim::ScriptedAlerts>();
    auto application = std::make_shared<WaitingApplication>();
    AppDelegate::Setup setup = system.setup(
        {QStringLiteral("lumivane")}, {.alerts = alerts, .application = application, .askToQuit = nullptr, .workspace = nullptr});

    // No offer, and the virtual camera may be installed: from the package's extension, which
    // admits /usr/bin/lumivane, and never through a unit of the app's own.
    EXPECT_FALSE(setup.offerMoveToApplications);
    EXPECT_TRUE(setup.installsVirtualCamera);
    setup.installer->activate();
    QTRY_VERIFY_WITH_TIMEOUT(setup.installer->state() == ExtensionInstaller::State::failed, 20000);
    EXPECT_EQ(setup.installer->status(), "Virtual camera request failed: The virtual camera did not start: a stand-in. "
                                         "(lumivane.linux.UserServiceManager 5)");
    const fs::path prefix = fs::canonical(usr);
    EXPECT_EQ(readText(fs::path(home_) / "extension-arguments"), "--app " + (prefix / "bin" / "lumivane").string() + "\n");
    EXPECT_FALSE(fs::exists(fs::path(home_) / "config" / "systemd" / "user" / "lumivane-extension.service"));

    // The package's helper, and its copyright as the licence.
    const auto* device = dynamic_cast<linux_os::PkexecLoopbackDevice*>(setup.loopbackDevice.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->helper(), prefix / "libexec" / "lumivane" / "lumivane-loopback-setup");
    EXPECT_EQ(setup.licenseFiles, QStringList{QString::fromStdString((prefix / "share/doc/lumivane/copyright").string())});

    // At login /usr/bin/lumivane opens, with the icon the package installed in the theme.
    ASSERT_TRUE(setup.loginItems);
    EXPECT_EQ(setup.loginItems->registerItem(), std::nullopt);
    const std::string entry = readText(fs::path(home_) / "config" / "autostart" / "lumivane.desktop");
    EXPECT_NE(entry.find("\nExec=" + (prefix / "bin" / "lumivane").string() + " --launched-at-login\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nIcon=app.lumivane.Lumivane\n"), std::string::npos) << entry;

    // Uninstalling says that the package manager removes the app, and removes only the user's own
    // files.
    std::filesystem::create_directories(fs::path(home_) / "config" / "Lumivane");
    std::ofstream(fs::path(home_) / "config" / "Lumivane" / "preferences.json") << "{}";
    alerts->answer("Remove Settings");
    alerts->answer("OK");
    auto uninstaller = setup.makeUninstaller([] {});
    uninstaller->confirmUninstall(setup.installer);
    QTRY_VERIFY_WITH_TIMEOUT(application->terminated, 20000);
    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown()[0].informativeText, linux_os::texts::platformTexts().packagedUninstallInformative);
    EXPECT_NE(alerts->shown()[0].informativeText.find("sudo apt remove lumivane"), std::string::npos);
    EXPECT_EQ(alerts->shown()[1].message, "Lumivane’s settings were removed.");
    EXPECT_FALSE(fs::exists(fs::path(home_) / "config" / "Lumivane"));
    EXPECT_FALSE(fs::exists(fs::path(home_) / "config" / "autostart" / "lumivane.desktop"));
    EXPECT_TRUE(uninstaller->trashedItems().empty());
    for (const auto& file : {usr / "bin" / "lumivane", usr / "libexec" / "lumivane" / "lumivane-extension",
                             usr / "share" / "doc" / "lumivane" / "copyright"}) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
}

TEST_F(LinuxSystemTest, ACopyInAnInstallTreeRunsItsOwnLoopbackHelperUnlessThePackagesIsInstalled) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(home.path().toStdString()) / "root";
    fs::create_directories(root);
    ScopedVariable runtime("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toStdString());
    const fs::path staged = fs::canonical(LUMIVANE_STAGED_TREE);
    auto helperOf = [&] {
        auto made = LinuxSystem::create(std::make_shared<QtMainQueue>(), home.path().toStdString(),
                                        {.executable = staged / "bin" / "lumivane", .root = root});
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<LinuxSystem>>(made));
        auto& system = *std::get<std::unique_ptr<LinuxSystem>>(made);
        EXPECT_FALSE(system.packaged());
        const auto setup = system.setup({QStringLiteral("lumivane")});
        return dynamic_cast<linux_os::PkexecLoopbackDevice&>(*setup.loopbackDevice).helper();
    };
    EXPECT_EQ(helperOf(), staged / "bin" / "lumivane-loopback-setup");
    // root's own helper is the one to run as root whenever the package is there.
    writeScript(root / "usr" / "libexec" / "lumivane" / "lumivane-loopback-setup", "exit 0\n");
    EXPECT_EQ(helperOf(), root / "usr" / "libexec" / "lumivane" / "lumivane-loopback-setup");
}

TEST_F(LinuxSystemTest, ALoginLaunchRestartsAsALoginLaunch) {
    ScopedVariable runtime("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toStdString());
    auto made = LinuxSystem::create(std::make_shared<QtMainQueue>(), home.path().toStdString());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxSystem>>(made)) << std::get<std::string>(made);
    auto& system = *std::get<std::unique_ptr<LinuxSystem>>(made);
    for (const bool atLogin : {true, false}) {
        auto workspace = sim::SimWorkspace::create();
        QStringList arguments{QStringLiteral("lumivane")};
        if (atLogin) arguments << QStringLiteral("--launched-at-login");
        const AppDelegate::Setup setup = system.setup(arguments, {.alerts = nullptr, .application = nullptr, .askToQuit = nullptr, .workspace = workspace});
        EXPECT_EQ(setup.launchedAtLogin, atLogin);

        // The model restarts the app to find the virtual camera: the new copy is told both.
        setup.collaborators.restartApp();
        ASSERT_EQ(workspace->newInstances().size(), 1u);
        const auto launch = LaunchArguments::parse(workspace->newInstances()[0]);
        EXPECT_TRUE(launch.startedByRestart);
        EXPECT_EQ(launch.launchedAtLogin, atLogin);
        QTRY_COMPARE(workspace->terminations(), size_t{1});
    }
}

TEST_F(LinuxSystemTest, UninstallingFromAnotherCopyQuitsTheInstalledOneAndTrashesIt) {
    namespace fs = std::filesystem;
    const std::string root = home.path().toStdString();
    const fs::path installed = startInstalledCopy();
    ASSERT_EQ(app.state(), QProcess::Running) << "lumivane ended";

    // This copy (the test, from no install tree) uninstalls in the same home.
    ScopedVariable runtime("XDG_RUNTIME_DIR", root + "/runtime");
    ScopedVariable homeVariable("HOME", root);
    ScopedVariable config("XDG_CONFIG_HOME", root + "/config");
    ScopedVariable data("XDG_DATA_HOME", root + "/data");
    ScopedVariable cache("XDG_CACHE_HOME", root + "/cache");
    auto made = LinuxSystem::create(std::make_shared<QtMainQueue>(), root);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxSystem>>(made)) << std::get<std::string>(made);
    auto alerts = std::make_shared<sim::ScriptedAlerts>();
    auto application = std::make_shared<WaitingApplication>();
    AppDelegate::Setup setup = std::get<std::unique_ptr<LinuxSystem>>(made)->setup(
        {QStringLiteral("lumivane")},
        {.alerts = alerts, .application = application, .askToQuit = &SingleInstance::askCopyToQuit, .workspace = nullptr});
    alerts->answer("Uninstall");
    alerts->answer("OK");
    auto uninstaller = setup.makeUninstaller([] {});
    uninstaller->confirmUninstall(setup.installer);
    QTRY_VERIFY_WITH_TIMEOUT(application->terminated, 20000);

    // The installed copy was asked over its channel and quit on its own, before its tree went.
    EXPECT_EQ(app.state(), QProcess::NotRunning);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(uninstaller->trashedItems(), std::vector<fs::path>{installed});
    QTest::qWait(500);
    EXPECT_FALSE(fs::exists(fs::path(root) / "config" / "Lumivane"));
    EXPECT_FALSE(fs::exists(fs::path(root) / "data" / "Lumivane"));
}

TEST_F(LinuxSystemTest, TheInstalledAppQuitsWhenACopyBeingInstalledAsksOverItsChannel) {
    startInstalledCopy();
    ASSERT_EQ(app.state(), QProcess::Running) << "lumivane ended";
    // Only the process named is asked; a wrong one is never told.
    EXPECT_FALSE(SingleInstance::askToQuit(runtime(), channel, static_cast<int>(app.processId()) + 100000));
    ASSERT_TRUE(SingleInstance::askToQuit(runtime(), channel, static_cast<int>(app.processId())));
    ASSERT_TRUE(app.waitForFinished(10000)) << "lumivane did not quit";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(LinuxSystemTest, TheAppRunsOnTheRealSystemHandsASecondLaunchOverAndQuitsWhenAsked) {
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    app.start(QStringLiteral(LUMIVANE_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    // It keeps running: the window is up and the model has started.
    EXPECT_FALSE(app.waitForFinished(3000)) << "lumivane ended: " << app.readAllStandardError().toStdString();
    ASSERT_EQ(app.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(LUMIVANE_EXECUTABLE), {});
    const bool ended = second.waitForFinished(20000);
    if (!ended) stop(second);
    EXPECT_TRUE(ended);
    EXPECT_EQ(second.exitCode(), 0);

    // Asked to quit (as the session's end asks), it ends on its own way out.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000)) << "lumivane did not quit";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const std::string errors = app.readAllStandardError().toStdString();
    EXPECT_EQ(errors.find("Lumivane: cannot start on this system"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

TEST_F(LinuxSystemTest, WithoutARuntimeDirectoryTheAppSaysWhyAndEnds) {
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(LUMIVANE_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForFinished(20000)) << "lumivane did not end";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_NE(app.readAllStandardError().indexOf("Lumivane: cannot start on this system"), -1);
}

// On the extension's socket, a listener that takes no connection, as a stopped (SIGSTOP) extension
// is, with its backlog full, so that any connect to it waits in the kernel. The app (opened at
// login: no window, no offer to install, the model running at once) keeps trying the virtual
// camera in the background, and still answers at once.
TEST_F(LinuxSystemTest, AStoppedExtensionNeverHoldsUpTheApp) {
    const QString bin = QStringLiteral(LUMIVANE_STAGED_TREE "/bin/");
    QDir().mkpath(runtime() + QStringLiteral("/lumivane"));
    QFile::setPermissions(runtime() + QStringLiteral("/lumivane"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string socketPath = (runtime() + QStringLiteral("/lumivane/sink.socket")).toStdString();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> backlog{listener};
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        backlog.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    }
    ASSERT_EQ(errno, EAGAIN);

    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    app.start(bin + QStringLiteral("lumivane"), {QStringLiteral("--launched-at-login")});
    ASSERT_TRUE(app.waitForStarted(5000));
    const QString name = SingleInstance::nameFor(QFileInfo(bin + QStringLiteral("lumivane")).canonicalFilePath());
    QElapsedTimer waiting;
    waiting.start();
    while (!QFile::exists(runtime() + "/" + name + ".socket") && waiting.elapsed() < 20000 &&
           app.state() == QProcess::Running) {
        QTest::qWait(50);
    }
    ASSERT_EQ(app.state(), QProcess::Running) << "lumivane ended";
    QTest::qWait(6000);  // a refresh meanwhile tries the virtual camera

    ASSERT_TRUE(SingleInstance::askToQuit(runtime(), name, static_cast<int>(app.processId())));
    EXPECT_TRUE(app.waitForFinished(5000)) << "lumivane did not answer while its extension was stopped";
    for (int fd : backlog) ::close(fd);
}

}  // namespace
}  // namespace lumivane::shell
