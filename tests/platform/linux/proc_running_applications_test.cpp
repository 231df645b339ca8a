/*
 * Copies sleep to two paths that share a file name, starts them through SpawnLauncher, and checks
 * that ProcRunningApplications picks out processes by the full path of their executable. A listed
 * copy is asked to quit, and the signal read back with waitpid tells which route the request took:
 * SIGTERM by default, or the channel handed to the constructor. The processes are children of the
 * test, so one that has ended stays a zombie until it is reaped here. The launcher is also tested
 * alone, for its arguments and for a missing program.
 */
#include "platform/linux/proc_running_applications.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/linux/spawn_launcher.h"
#include "tests/support/temporary_home.h"

namespace lumivane::linux_os {
namespace {

using testing::TemporaryHome;
namespace fs = std::filesystem;

// Real processes started from a copy of `sleep` installed as the app's executable; every one is
// stopped and reaped by its id when the test ends.
class ProcRunningApplicationsTest : public ::testing::Test {
protected:
    TemporaryHome home;
    fs::path installed = home.root() / ".local" / "opt" / "Lumivane" / "bin" / "lumivane";
    fs::path elsewhere = home.root() / "build" / "bin" / "lumivane";
    SpawnLauncher launcher;
    std::vector<pid_t> started;

    void SetUp() override {
        for (const auto& path : {installed, elsewhere}) {
            fs::create_directories(path.parent_path());
            // A real copy and not a link: the kernel reports the file a link leads to, and the two
            // paths would then look alike.
            fs::copy_file("/bin/sleep", path);
        }
    }
    void TearDown() override {
        for (const pid_t pid : started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t start(const fs::path& executable) {
        // Starting from an error makes the check below fail if the callback never runs. The
        // callback must also run before openApplication() returns, as it writes to this local.
        platform::Status status = platform::Error{};
        launcher.openApplication(executable, {"30"}, [&](const platform::Status& result) { status = result; });
        EXPECT_EQ(status, std::nullopt);
        started.push_back(launcher.lastProcessIdentifier());
        return started.back();
    }
    // Waits (really) until the process has ended, up to 10 s.
    static bool waitUntilTerminated(platform::RunningCopy& copy) {
        for (int i = 0; i < 1000 && !copy.isTerminated(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The tests reap the child only after this, so isTerminated() has to be true for a process
        // that has ended but is still a zombie.
        return copy.isTerminated();
    }
};

TEST_F(ProcRunningApplicationsTest, OnlyProcessesOfTheInstalledExecutableAreFoundAndAskedToQuit) {
    const pid_t copy = start(installed);
    const pid_t other = start(elsewhere);
    ProcRunningApplications applications;
    std::vector<std::shared_ptr<platform::RunningCopy>> copies;
    // The new process shows its executable once it has started it.
    for (int i = 0; i < 500 && copies.empty(); ++i) {
        copies = applications.copiesRunning(installed);
        if (copies.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->processIdentifier(), copy);
    EXPECT_FALSE(copies[0]->isTerminated());

    copies[0]->requestQuit();
    EXPECT_TRUE(waitUntilTerminated(*copies[0]));
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(::kill(other, 0), 0);  // the same name elsewhere was left alone
}

TEST_F(ProcRunningApplicationsTest, TheAppsOwnChannelIsUsedWhenItReachesTheCopy) {
    const pid_t copy = start(installed);
    std::vector<int> asked;
    ProcRunningApplications applications([&](const std::filesystem::path& executable, int pid) {
        EXPECT_EQ(executable, std::filesystem::canonical(installed));
        asked.push_back(pid);
        // SIGINT differs from the default SIGTERM, so the wait status at the end proves that this
        // channel did the asking and that no fallback signal ended the process first.
        return ::kill(pid, SIGINT) == 0;  // stands in for the channel's "please quit"
    });
    std::vector<std::shared_ptr<platform::RunningCopy>> copies;
    for (int i = 0; i < 500 && copies.empty(); ++i) {
        copies = applications.copiesRunning(installed);
        if (copies.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(copies.size(), 1u);
    copies[0]->requestQuit();
    EXPECT_TRUE(waitUntilTerminated(*copies[0]));
    EXPECT_EQ(asked, std::vector<int>{copy});
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

TEST_F(ProcRunningApplicationsTest, AMissingExecutableHasNoCopiesAndThisProcessIsNeverOne) {
    ProcRunningApplications applications;
    EXPECT_TRUE(applications.copiesRunning(home.root() / "missing").empty());
    // Other processes of this test program may run beside it (tests run in parallel); this one is
    // never among the copies.
    for (const auto& copy : applications.copiesRunning(fs::read_symlink("/proc/self/exe"))) {
        // The path asked for is this program's own, so this process matches it and only its pid
        // can rule it out.
        EXPECT_NE(copy->processIdentifier(), ::getpid());
    }
}

TEST(SpawnLauncherTest, ArgumentsReachTheProgramVerbatimAndNoShellReadsThem) {
    TemporaryHome home;
    const auto script = home.root() / "print-arguments";
    const auto output = home.root() / "arguments";
    // Each argument is written in brackets, so one that was split or joined would show. The file
    // goes beside the script, found from $0, whatever the working directory is.
    TemporaryHome::write(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname \"$0\")/arguments\"\n");
    fs::permissions(script, fs::perms::owner_all);
    SpawnLauncher launcher;
    platform::Status status = platform::Error{};
    launcher.openApplication(script, {"a b", "$(touch pwned);x", "--launched-at-login"},
                             [&](const platform::Status& result) { status = result; });
    ASSERT_EQ(status, std::nullopt);
    const pid_t pid = launcher.lastProcessIdentifier();
    // The launch is reported once the program has started, not when it has ended, so the output
    // file is complete only after this wait.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(TemporaryHome::read(output), "[a b][$(touch pwned);x][--launched-at-login]");
    EXPECT_FALSE(fs::exists(home.root() / "pwned"));

    // The status is empty from the launch before, so an error here can only come from this
    // callback.
    launcher.openApplication(home.root() / "missing", {}, [&](const platform::Status& result) { status = result; });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, ENOENT);
}

}  // namespace
}  // namespace lumivane::linux_os
