// The extension manager on Linux: as a systemd user service through a stand-in `systemctl`, and as
// a supervised background process running the real extension on a private PipeWire.

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/shell/flows/extension_installer.h"
#include "platform/linux/user_service_manager.h"
#include "platform/threads/thread_queue.h"
#include "tests/platform/linux/real_system_fixture.h"

namespace lumivane::linux_test {
namespace {

using platform::sysext::Request;
using platform::sysext::RequestKind;

// Records the one answer a request gets.
class AnswerRecorder final : public platform::sysext::RequestDelegate {
public:
    platform::sysext::ReplacementAction actionForReplacingExtension(const Request&, const platform::sysext::ExtensionProperties&,
                                                                    const platform::sysext::ExtensionProperties&) override {
        return platform::sysext::ReplacementAction::replace;
    }
    // Recorded like a final answer, so a manager that asks for approval can be told from one that
    // simply finishes. A later answer overwrites it.
    void requestNeedsUserApproval(const Request&) override { record("approval"); }
    void requestDidFinish(const Request&, int64_t result) override { record("finished " + std::to_string(result)); }
    void requestDidFail(const Request&, const platform::Error& error) override {
        record("failed " + error.domain + " " + std::to_string(error.code) + ": " + error.localizedDescription);
    }

    // The condition is checked before sleeping, so an answer that came before this call is not
    // missed. After 30 seconds, longer than makeManager()'s default start time-out, the text "no
    // answer" fails the caller's comparison instead of hanging it.
    std::string wait() {
        std::unique_lock guard(lock);
        changed.wait_for(guard, 30s, [this] { return answer.has_value(); });
        return answer.value_or("no answer");
    }

private:
    void record(std::string text) {
        std::lock_guard guard(lock);
        answer = std::move(text);
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::string> answer;
};

// The tests steer the manager through the systemctl path they give it: a path that does not exist,
// or a shell script written into the test's own directory. The extension it starts is the real
// one, except where a test names another.
class UserServiceManagerTest : public RealSystemTest {
protected:
    bool withSessionManager() const override { return false; }

    void TearDown() override {
        // Comes before the fixture's own clean-up because it still needs the directory with the
        // pid file and the session's socket path.
        stopStartedService();
        RealSystemTest::TearDown();
    }

    // What the systemctl stand-in started, stopped by its id while it is still the extension, and
    // waited for until its socket no longer answers.
    void stopStartedService() {
        std::ifstream pidFile(servicePidPath());
        std::error_code error;
        // Without a pid file, or with an unreadable one, nothing is killed. The /proc link has to
        // name the extension because the id may have passed to another process since. For a
        // process that has ended, the link cannot be read, the path comes back empty and the
        // comparison fails without throwing.
        if (pid_t pid = 0; pidFile >> pid && pid > 0 &&
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == extensionExecutable) {
            kill(pid, SIGKILL);
        }
        // Waits at most 250 × 20 ms = 5 seconds. The session is checked first because one test
        // ends it early, and the socket path is not asked for after that.
        for (int attempt = 0; session && attempt < 250 && linux_os::connectSinkSocket(socketPath()); ++attempt) {
            std::this_thread::sleep_for(20ms);
        }
    }

    // A `systemctl` that does not exist stands for a system without systemd. Tests where the
    // service never comes up pass a short startTimeout, since the manager waits that long before
    // it falls back to the background. `packagedUnit` left empty means that no package brought a
    // unit.
    std::shared_ptr<linux_os::UserServiceManager> makeManager(std::filesystem::path systemctl,
                                                                  std::filesystem::path extension = extensionExecutable,
                                                                  std::chrono::milliseconds startTimeout = 20s,
                                                                  std::optional<std::filesystem::path> packagedUnit = std::nullopt) {
        return linux_os::UserServiceManager::create({
            .extensionExecutable = std::move(extension),
            .extensionArguments = {"--app", sinkClientExecutable.string()},
            .socketPath = socketPath(),
            .systemctl = std::move(systemctl),
            .unitDirectory = unitDirectory(),
            .packagedUnit = std::move(packagedUnit),
            .workQueue = work,
            .startTimeout = startTimeout,
        });
    }

    std::filesystem::path unitPath() const { return directory / "config" / "systemd" / "user" / "lumivane-extension.service"; }
    std::filesystem::path servicePidPath() const { return directory / "service.pid"; }

    // Turns the asynchronous request into one line of text: "finished 0", or "failed" with domain,
    // code and message. It blocks until the answer is in, so requests made through it never
    // overlap.
    std::string submit(linux_os::UserServiceManager& manager, RequestKind kind) {
        auto recorder = std::make_shared<AnswerRecorder>();
        manager.submitRequest(Request::make(kind, "app.lumivane.Lumivane.Extension", answers, recorder));
        return recorder->wait();
    }

    // A stand-in for systemctl that logs its arguments and answers as the script says.
    std::filesystem::path fakeSystemctl(const std::string& body) {
        // The path is the same on each call, so a new script replaces the one before it, while the
        // log next to it is only appended to. Each call of the script adds one line, which lets
        // tests compare the whole sequence of commands.
        const auto path = directory / "systemctl";
        // The stream is a temporary and closes at the end of this statement. A script still open
        // for writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> " << (directory / "systemctl.log").string() << "\n" << body;
        chmod(path.c_str(), 0700);
        return path;
    }

    // A stand-in for a user's systemd that works: `enable --now` links the user's own unit (or else
    // `packaged`) into default.target.wants and runs its ExecStart line; `disable --now` removes the
    // link and stops what it started. `first` may answer before it.
    std::filesystem::path serviceSystemctl(const std::filesystem::path& packaged = {}, const std::string& first = {}) {
        const auto link = unitDirectory() / "default.target.wants" / "lumivane-extension.service";
        // The user's own unit wins if it exists, as in systemd. On `enable --now`, sed takes the
        // command out of ExecStart and eval resolves its quotes. `exec` makes the background shell
        // become the extension, so the id in `$!` is the extension's own, which
        // stopStartedService() checks and `disable --now` kills. Its output goes to /dev/null so
        // that it does not hold the manager's pipes open. Other commands just succeed.
        return fakeSystemctl(first + "unit='" + unitPath().string() + "'; [ -e \"$unit\" ] || unit='" + packaged.string() +
                             "'\ncase \"$*\" in\n"
                             "  *'enable --now'*) mkdir -p '" + link.parent_path().string() + "' && ln -sf \"$unit\" '" +
                             link.string() + "'\n"
                             "    eval \"exec $(sed -n 's/^ExecStart=//p' \"$unit\")\" >/dev/null 2>&1 &\n"
                             "    echo $! > '" + servicePidPath().string() + "';;\n"
                             "  *'disable --now'*) rm -f '" + link.string() + "'; kill $(cat '" + servicePidPath().string() +
                             "') 2>/dev/null;;\n"
                             "esac\nexit 0\n");
    }

    // A file that is missing reads as an empty string, so the comparisons fail with the expected
    // text shown.
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path unitDirectory() const { return directory / "config" / "systemd" / "user"; }
    // The manager's work and its answers have a queue each, apart from the test's thread. That
    // thread blocks in submit() and could run neither.
    std::shared_ptr<platform::SerialQueue> work = threads::ThreadSerialQueue::create("lumivane.test.work");
    std::shared_ptr<platform::SerialQueue> answers = threads::ThreadSerialQueue::create("lumivane.test.main");
};

TEST_F(UserServiceManagerTest, WithoutAUserSystemdTheExtensionRunsAsASupervisedBackgroundProcess) {
    // There is no file at this path, so no service can be tried and the manager has to run the
    // extension itself.
    auto manager = makeManager(directory / "no-systemctl");
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    ASSERT_TRUE(manager->backgroundProcess());
    EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));

    // It ends on its own: the manager starts it again.
    const pid_t first = *manager->backgroundProcess();
    kill(first, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Three stages have to pass: the killed process is forgotten, a process with another id takes
    // its place, and that one opens the socket. Checking the id alone would be too early for the
    // connection expected below.
    while ((!manager->backgroundProcess() || manager->backgroundProcess() == first ||
            !linux_os::connectSinkSocket(socketPath())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));

    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    EXPECT_FALSE(manager->backgroundProcess());
    EXPECT_FALSE(linux_os::connectSinkSocket(socketPath()));
    // The first deactivation left nothing behind, so a second one is an error and not a quiet
    // success.
    EXPECT_EQ(submit(*manager, RequestKind::deactivation),
              "failed OSSystemExtensionErrorDomain 4: The virtual camera is neither a user service nor running.");
}

TEST_F(UserServiceManagerTest, AnExtensionThatCannotStartFailsWithTheSystemsText) {
    auto manager = makeManager(directory / "no-systemctl", directory / "missing" / "lumivane-extension");
    const std::string answer = submit(*manager, RequestKind::activation);
    // The message is the path followed by the system's own text for a missing file.
    EXPECT_EQ(answer, "failed lumivane.linux.UserServiceManager 4: " + (directory / "missing" / "lumivane-extension").string() +
                          ": No such file or directory");
    EXPECT_FALSE(manager->backgroundProcess());
}

TEST_F(UserServiceManagerTest, AnExtensionThatEndsAtOnceFailsWithTheReasonItGave) {
    // The real extension with PipeWire gone, and a stand-in that says something else on its way out.
    const auto socket = socketPath();
    const auto standIn = directory / "ends-at-once";
    // Two lines go to stderr, and the expected answer below holds just the last one, without its
    // "lumivane-extension: " prefix. "starting" must not show up as the reason.
    std::ofstream(standIn) << "#!/bin/sh\necho 'starting' >&2\necho 'lumivane-extension: the disk is full' >&2\nexit 1\n";
    chmod(standIn.c_str(), 0700);
    auto manager = makeManager(directory / "no-systemctl");
    auto ending = makeManager(directory / "no-systemctl", standIn);
    // Ends the private PipeWire, so that the real extension gives up with its own reason.
    session.reset();
    EXPECT_EQ(submit(*manager, RequestKind::activation),
              "failed lumivane.linux.UserServiceManager 5: The virtual camera did not start: PipeWire is not running.");
    EXPECT_FALSE(manager->backgroundProcess());

    EXPECT_EQ(submit(*ending, RequestKind::activation),
              "failed lumivane.linux.UserServiceManager 5: The virtual camera did not start: the disk is full.");
    EXPECT_FALSE(linux_os::connectSinkSocket(socket));
}

TEST_F(UserServiceManagerTest, AServiceThatCannotBeStoppedKeepsItsUnit) {
    // The extra line answers each `disable` with exit code 1 before the rest of the script is
    // reached, so link and process both stay. TearDown() then stops the process by its id.
    auto manager = makeManager(
        serviceSystemctl({}, "case \"$*\" in *disable*) echo 'Failed to disable unit: Access denied' >&2; exit 1;; esac\n"));
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    const auto unit = unitDirectory() / "lumivane-extension.service";
    EXPECT_EQ(submit(*manager, RequestKind::deactivation),
              "failed lumivane.linux.UserServiceManager 1: Failed to disable unit: Access denied");
    // Removing the unit here would leave a service running with no unit file on disk to manage it
    // by.
    EXPECT_TRUE(std::filesystem::exists(unit));
}

TEST_F(UserServiceManagerTest, WithAUserSystemdTheExtensionIsInstalledAsAServiceAndRemovedAgain) {
    auto manager = makeManager(serviceSystemctl());
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    const std::string text = read(unitPath());
    // Each argument stands in quotes of its own, so a path with spaces stays one argument.
    EXPECT_NE(text.find("ExecStart=\"" + extensionExecutable.string() + "\" \"--app\" \"" + sinkClientExecutable.string() +
                        "\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=default.target"), std::string::npos);
    // The process belongs to the service manager here, so the extension answers on its socket
    // while the manager has no child of its own.
    EXPECT_FALSE(manager->backgroundProcess());
    EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));

    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    EXPECT_FALSE(std::filesystem::exists(unitPath()));
    // The order matters: show-environment asks whether a user manager answers, daemon-reload makes
    // it read the new unit, and only then can the unit be enabled. On removal the service is
    // disabled while its unit still exists, and the reload follows.
    EXPECT_EQ(read(directory / "systemctl.log"),
              "--user show-environment\n--user daemon-reload\n--user enable --now lumivane-extension.service\n"
              "--user disable --now lumivane-extension.service\n--user daemon-reload\n");
}

TEST_F(UserServiceManagerTest, ThePackagesUnitIsEnabledForTheUserAndNoUnitOfTheAppsOwnIsWritten) {
    const auto packaged = directory / "usr" / "lib" / "systemd" / "user" / "lumivane-extension.service";
    std::filesystem::create_directories(packaged.parent_path());
    std::ofstream(packaged) << "[Unit]\nDescription=Lumivane virtual camera\n[Service]\nExecStart=\"" << extensionExecutable.string()
                            << "\" \"--app\" \"" << sinkClientExecutable.string() << "\"\n";
    const auto link = unitDirectory() / "default.target.wants" / "lumivane-extension.service";
    const auto systemctl = serviceSystemctl(packaged);
    // A unit the app wrote before the package came would override the package's: it goes.
    EXPECT_EQ(submit(*makeManager(systemctl), RequestKind::activation), "finished 0");
    const auto own = unitDirectory() / "lumivane-extension.service";
    ASSERT_TRUE(std::filesystem::exists(own));
    // The first service has to be off the socket, or it could answer for the one the next manager
    // starts. The log is cleared so that the comparison below covers the second manager alone.
    stopStartedService();
    std::filesystem::remove(directory / "systemctl.log");

    auto manager = makeManager(systemctl, extensionExecutable, 20s, packaged);
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    // symlink_status looks at the link itself. Following it would also report a link as absent
    // when only its target is missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_EQ(read(directory / "systemctl.log"),
              "--user show-environment\n--user daemon-reload\n--user enable --now lumivane-extension.service\n"
              "--user disable --now lumivane-extension.service\n--user daemon-reload\n");
    // Not enabled any more: there is nothing to remove.
    EXPECT_EQ(submit(*manager, RequestKind::deactivation),
              "failed OSSystemExtensionErrorDomain 4: The virtual camera is neither a user service nor running.");

    // A unit the user wrote to override the package's stays the user's, even when it does not run
    // the virtual camera and the manager runs it in the background instead.
    std::ofstream(own) << "[Unit]\nDescription=My own Lumivane\n[Service]\nExecStart=/bin/true\n";
    auto overridden = makeManager(systemctl, extensionExecutable, 2s, packaged);
    EXPECT_EQ(submit(*overridden, RequestKind::activation), "finished 0");
    EXPECT_EQ(submit(*overridden, RequestKind::deactivation), "finished 0");
    // Compared whole, so that neither the fallback nor the deactivation may have rewritten or
    // removed the user's file.
    EXPECT_EQ(read(own), "[Unit]\nDescription=My own Lumivane\n[Service]\nExecStart=/bin/true\n");
}

// A systemctl that answers without a user manager behind it (in a chroot it ignores every command
// and succeeds; elsewhere it cannot reach the bus), or a manager that refuses the unit: the unit
// goes again and the extension runs as the manager's own background process.
TEST_F(UserServiceManagerTest, WheneverTheUserServiceCannotBeUsedTheExtensionRunsInTheBackground) {
    // Each pair is a name and a script body. All three let show-environment succeed, so the
    // trouble shows only later: in the chroot enabling succeeds but nothing starts, and in the
    // other two it fails with a message.
    const std::vector<std::pair<std::string, std::string>> systemctls{
        {"in a chroot", "echo \"Running in chroot, ignoring command '$2'\" >&2\nexit 0\n"},
        {"without a bus",
         "case \"$*\" in *enable*|*disable*) echo 'Failed to connect to bus: No medium found' >&2; exit 1;; esac\nexit 0\n"},
        {"refusing the unit",
         "case \"$*\" in *enable*) echo 'Failed to enable unit: Unit file lumivane-extension.service is masked.' >&2; "
         "exit 1;; esac\nexit 0\n"},
    };
    for (const auto& [name, body] : systemctls) {
        SCOPED_TRACE(name);
        // The three seconds are spent in the chroot case, where the enable reports success and
        // only the silent socket tells that no service came up.
        auto manager = makeManager(fakeSystemctl(body), extensionExecutable, 3s);
        EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
        EXPECT_TRUE(manager->backgroundProcess());
        EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));
        // A unit left behind could start a second extension later, beside the one in the
        // background.
        EXPECT_FALSE(std::filesystem::exists(unitPath()));

        EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
        EXPECT_FALSE(manager->backgroundProcess());
        EXPECT_FALSE(linux_os::connectSinkSocket(socketPath()));
    }
}

TEST_F(UserServiceManagerTest, TheInstallerReachesInstalledAndRemovedWithoutAnApprovalStep) {
    auto manager = makeManager(directory / "no-systemctl");
    // The lambda holds the manager by shared pointer, so the manager lives as long as the
    // installer can submit requests. Requests go to it directly and the answers come back on the
    // `answers` queue.
    auto installer = shell::ExtensionInstaller::create(
        [manager](auto request) { manager->submitRequest(std::move(request)); }, answers);
    // Everything the installer does runs on its main queue; `onMain` waits for it.
    auto onMain = [this](auto work) {
        std::promise<void> done;
        answers->async([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    };
    // Looks at the state every 20 ms on the installer's queue, for up to 30 seconds. It returns
    // the last state seen, not a yes or no, so a failed comparison shows where the installer got
    // stuck.
    auto waitFor = [&](shell::ExtensionInstaller::State state) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        shell::ExtensionInstaller::State now = shell::ExtensionInstaller::State::idle;
        do {
            std::this_thread::sleep_for(20ms);
            onMain([&] { now = installer->state(); });
        } while (now != state && std::chrono::steady_clock::now() < deadline);
        return now;
    };
    std::string status;

    onMain([&] { installer->activate(); });
    EXPECT_EQ(waitFor(shell::ExtensionInstaller::State::installed), shell::ExtensionInstaller::State::installed);
    onMain([&] { status = installer->status(); });
    EXPECT_EQ(status, "Virtual camera installed.");
    EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));

    onMain([&] { installer->deactivate(); });
    EXPECT_EQ(waitFor(shell::ExtensionInstaller::State::removed), shell::ExtensionInstaller::State::removed);
    onMain([&] { status = installer->status(); });
    EXPECT_EQ(status, "Virtual camera removed.");
    EXPECT_FALSE(linux_os::connectSinkSocket(socketPath()));
}

}  // namespace
}  // namespace lumivane::linux_test
