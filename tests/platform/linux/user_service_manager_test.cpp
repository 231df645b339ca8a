// The extension manager on Linux: as a systemd user service through a stand-in `systemctl`, and as
// a supervised background process running the real extension on a private PipeWire.

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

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
    void requestNeedsUserApproval(const Request&) override { record("approval"); }
    void requestDidFinish(const Request&, int64_t result) override { record("finished " + std::to_string(result)); }
    void requestDidFail(const Request&, const platform::Error& error) override {
        record("failed " + error.domain + " " + std::to_string(error.code) + ": " + error.localizedDescription);
    }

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

class UserServiceManagerTest : public RealSystemTest {
protected:
    bool withSessionManager() const override { return false; }

    std::shared_ptr<linux_os::UserServiceManager> makeManager(
        std::filesystem::path systemctl, std::filesystem::path extension = extensionExecutable,
        std::optional<std::filesystem::path> packagedUnit = std::nullopt) {
        return linux_os::UserServiceManager::create({
            .extensionExecutable = std::move(extension),
            .extensionArguments = {"--app", sinkClientExecutable.string()},
            .socketPath = socketPath(),
            .systemctl = std::move(systemctl),
            .unitDirectory = unitDirectory(),
            .packagedUnit = std::move(packagedUnit),
            .workQueue = work,
            .startTimeout = 20s,
        });
    }

    std::string submit(linux_os::UserServiceManager& manager, RequestKind kind) {
        auto recorder = std::make_shared<AnswerRecorder>();
        manager.submitRequest(Request::make(kind, "app.lumivane.Lumivane.Extension", answers, recorder));
        return recorder->wait();
    }

    // A stand-in for systemctl that logs its arguments and answers as the script says.
    std::filesystem::path fakeSystemctl(const std::string& body) {
        const auto path = directory / "systemctl";
        std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> " << (directory / "systemctl.log").string() << "\n" << body;
        chmod(path.c_str(), 0700);
        return path;
    }

    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path unitDirectory() const { return directory / "config" / "systemd" / "user"; }
    std::shared_ptr<platform::SerialQueue> work = threads::ThreadSerialQueue::create("lumivane.test.work");
    std::shared_ptr<platform::SerialQueue> answers = threads::ThreadSerialQueue::create("lumivane.test.main");
};

TEST_F(UserServiceManagerTest, WithoutAUserSystemdTheExtensionRunsAsASupervisedBackgroundProcess) {
    auto manager = makeManager(directory / "no-systemctl");
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    ASSERT_TRUE(manager->backgroundProcess());
    EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));

    // It ends on its own: the manager starts it again.
    const pid_t first = *manager->backgroundProcess();
    kill(first, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((!manager->backgroundProcess() || manager->backgroundProcess() == first ||
            !linux_os::connectSinkSocket(socketPath())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));

    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    EXPECT_FALSE(manager->backgroundProcess());
    EXPECT_FALSE(linux_os::connectSinkSocket(socketPath()));
    EXPECT_EQ(submit(*manager, RequestKind::deactivation),
              "failed OSSystemExtensionErrorDomain 4: The virtual camera is neither a user service nor running.");
}

TEST_F(UserServiceManagerTest, AnExtensionThatCannotStartFailsWithTheSystemsText) {
    auto manager = makeManager(directory / "no-systemctl", directory / "missing" / "lumivane-extension");
    const std::string answer = submit(*manager, RequestKind::activation);
    EXPECT_EQ(answer, "failed lumivane.linux.UserServiceManager 4: " + (directory / "missing" / "lumivane-extension").string() +
                          ": No such file or directory");
    EXPECT_FALSE(manager->backgroundProcess());
}

TEST_F(UserServiceManagerTest, AnExtensionThatEndsAtOnceFailsWithTheReasonItGave) {
    // The real extension with PipeWire gone, and a stand-in that says something else on its way out.
    const auto socket = socketPath();
    const auto standIn = directory / "ends-at-once";
    std::ofstream(standIn) << "#!/bin/sh\necho 'starting' >&2\necho 'lumivane-extension: the disk is full' >&2\nexit 1\n";
    chmod(standIn.c_str(), 0700);
    auto manager = makeManager(directory / "no-systemctl");
    auto ending = makeManager(directory / "no-systemctl", standIn);
    session.reset();
    EXPECT_EQ(submit(*manager, RequestKind::activation),
              "failed lumivane.linux.UserServiceManager 5: The virtual camera did not start: PipeWire is not running.");
    EXPECT_FALSE(manager->backgroundProcess());

    EXPECT_EQ(submit(*ending, RequestKind::activation),
              "failed lumivane.linux.UserServiceManager 5: The virtual camera did not start: the disk is full.");
    EXPECT_FALSE(linux_os::connectSinkSocket(socket));
}

TEST_F(UserServiceManagerTest, AServiceThatCannotBeStoppedKeepsItsUnit) {
    auto manager = makeManager(fakeSystemctl(
        "case \"$*\" in *disable*) echo 'Failed to disable unit: Access denied' >&2; exit 1;; esac\n"));
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    const auto unit = unitDirectory() / "lumivane-extension.service";
    EXPECT_EQ(submit(*manager, RequestKind::deactivation),
              "failed lumivane.linux.UserServiceManager 1: Failed to disable unit: Access denied");
    EXPECT_TRUE(std::filesystem::exists(unit));
}

TEST_F(UserServiceManagerTest, WithAUserSystemdTheExtensionIsInstalledAsAServiceAndRemovedAgain) {
    auto manager = makeManager(fakeSystemctl("exit 0\n"));
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    const auto unit = unitDirectory() / "lumivane-extension.service";
    const std::string text = read(unit);
    EXPECT_NE(text.find("ExecStart=\"" + extensionExecutable.string() + "\" \"--app\" \"" + sinkClientExecutable.string() +
                        "\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=default.target"), std::string::npos);
    EXPECT_FALSE(manager->backgroundProcess());

    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(read(directory / "systemctl.log"),
              "--user show-environment\n--user daemon-reload\n--user enable --now lumivane-extension.service\n"
              "--user disable --now lumivane-extension.service\n--user daemon-reload\n");
}

TEST_F(UserServiceManagerTest, ThePackagesUnitIsEnabledForTheUserAndNoUnitOfTheAppsOwnIsWritten) {
    // A stand-in that enables and disables as systemd does: a link in the user's wants folder.
    const auto packaged = directory / "usr" / "lib" / "systemd" / "user" / "lumivane-extension.service";
    const auto link = unitDirectory() / "default.target.wants" / "lumivane-extension.service";
    const auto systemctl = fakeSystemctl("case \"$*\" in\n"
                                         "  *\" enable \"*) mkdir -p '" + link.parent_path().string() + "' && ln -sf '" +
                                         packaged.string() + "' '" + link.string() + "';;\n"
                                         "  *disable*) rm -f '" + link.string() + "';;\n"
                                         "esac\n");
    // A unit the app wrote before the package came would override the package's: it goes.
    EXPECT_EQ(submit(*makeManager(systemctl), RequestKind::activation), "finished 0");
    const auto own = unitDirectory() / "lumivane-extension.service";
    ASSERT_TRUE(std::filesystem::exists(own));
    std::filesystem::remove(directory / "systemctl.log");

    auto manager = makeManager(systemctl, extensionExecutable, packaged);
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_EQ(read(directory / "systemctl.log"),
              "--user show-environment\n--user daemon-reload\n--user enable --now lumivane-extension.service\n"
              "--user disable --now lumivane-extension.service\n--user daemon-reload\n");
    // Not enabled any more: there is nothing to remove.
    EXPECT_EQ(submit(*manager, RequestKind::deactivation),
              "failed OSSystemExtensionErrorDomain 4: The virtual camera is neither a user service nor running.");

    // A unit the user wrote to override the package's stays the user's.
    std::ofstream(own) << "[Unit]\nDescription=My own Lumivane\n[Service]\nExecStart=/bin/true\n";
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    EXPECT_EQ(read(own), "[Unit]\nDescription=My own Lumivane\n[Service]\nExecStart=/bin/true\n");
}

TEST_F(UserServiceManagerTest, ARefusingUserSystemdFailsWithItsOwnWords) {
    auto manager = makeManager(fakeSystemctl(
        "case \"$*\" in *enable*) echo 'Failed to enable unit: Unit file lumivane-extension.service is masked.' >&2; exit 1;; esac\n"));
    EXPECT_EQ(submit(*manager, RequestKind::activation),
              "failed lumivane.linux.UserServiceManager 1: Failed to enable unit: Unit file lumivane-extension.service is masked.");
}

TEST_F(UserServiceManagerTest, TheInstallerReachesInstalledAndRemovedWithoutAnApprovalStep) {
    auto manager = makeManager(directory / "no-systemctl");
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
