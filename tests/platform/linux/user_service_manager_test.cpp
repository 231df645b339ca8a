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

    void TearDown() override {
        // What the systemctl stand-in started, stopped by its id while it is still the extension.
        std::ifstream pidFile(servicePidPath());
        std::error_code error;
        if (pid_t pid = 0; pidFile >> pid && pid > 0 &&
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == extensionExecutable) {
            kill(pid, SIGKILL);
        }
        RealSystemTest::TearDown();
    }

    std::shared_ptr<linux_os::UserServiceManager> makeManager(std::filesystem::path systemctl,
                                                                  std::filesystem::path extension = extensionExecutable,
                                                                  std::chrono::milliseconds startTimeout = 20s) {
        return linux_os::UserServiceManager::create({
            .extensionExecutable = std::move(extension),
            .extensionArguments = {"--app", sinkClientExecutable.string()},
            .socketPath = socketPath(),
            .systemctl = std::move(systemctl),
            .unitDirectory = directory / "config" / "systemd" / "user",
            .workQueue = work,
            .startTimeout = startTimeout,
        });
    }

    std::filesystem::path unitPath() const { return directory / "config" / "systemd" / "user" / "lumivane-extension.service"; }
    std::filesystem::path servicePidPath() const { return directory / "service.pid"; }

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

TEST_F(UserServiceManagerTest, WithAUserSystemdTheExtensionIsInstalledAsAServiceAndRemovedAgain) {
    // The stand-in runs the unit's ExecStart line when the unit is started, and stops it again.
    auto manager = makeManager(fakeSystemctl(
        "case \"$*\" in\n"
        "  *'enable --now'*) eval \"exec $(sed -n 's/^ExecStart=//p' " + unitPath().string() + ")\" >/dev/null 2>&1 &\n"
        "    echo $! > " + servicePidPath().string() + ";;\n"
        "  *'disable --now'*) kill $(cat " + servicePidPath().string() + ");;\n"
        "esac\nexit 0\n"));
    EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
    const std::string text = read(unitPath());
    EXPECT_NE(text.find("ExecStart=\"" + extensionExecutable.string() + "\" \"--app\" \"" + sinkClientExecutable.string() +
                        "\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=default.target"), std::string::npos);
    EXPECT_FALSE(manager->backgroundProcess());
    EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));

    EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
    EXPECT_FALSE(std::filesystem::exists(unitPath()));
    EXPECT_EQ(read(directory / "systemctl.log"),
              "--user show-environment\n--user daemon-reload\n--user enable --now lumivane-extension.service\n"
              "--user disable --now lumivane-extension.service\n--user daemon-reload\n");
}

// A systemctl that answers without a user manager behind it (in a chroot it ignores every command
// and succeeds; elsewhere it cannot reach the bus), or a manager that refuses the unit: the unit
// goes again and the extension runs as the manager's own background process.
TEST_F(UserServiceManagerTest, WheneverTheUserServiceCannotBeUsedTheExtensionRunsInTheBackground) {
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
        auto manager = makeManager(fakeSystemctl(body), extensionExecutable, 3s);
        EXPECT_EQ(submit(*manager, RequestKind::activation), "finished 0");
        EXPECT_TRUE(manager->backgroundProcess());
        EXPECT_TRUE(linux_os::connectSinkSocket(socketPath()));
        EXPECT_FALSE(std::filesystem::exists(unitPath()));

        EXPECT_EQ(submit(*manager, RequestKind::deactivation), "finished 0");
        EXPECT_FALSE(manager->backgroundProcess());
        EXPECT_FALSE(linux_os::connectSinkSocket(socketPath()));
    }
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
