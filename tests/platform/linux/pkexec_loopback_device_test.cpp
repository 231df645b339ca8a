// The v4l2loopback device "Lumivane" as the app sees it: looked for in sysfs on the fake kernel,
// and made by a stand-in helper run through a stand-in pkexec that records what it was given.

#include "platform/linux/pkexec_loopback_device.h"

#include <gtest/gtest.h>

#include "platform/linux/run_program.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_kernel.h"
#include "tests/support/temporary_home.h"

namespace lumivane::linux_os {
namespace {

using platform::LoopbackDevice;
using testing::TemporaryHome;
namespace fs = std::filesystem;

// The execute bit that owner_all brings is needed because the scripts are started by their path.
void writeScript(const fs::path& path, const std::string& body) {
    TemporaryHome::write(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

class PkexecLoopbackDeviceTest : public ::testing::Test {
protected:
    // A pkexec that records its arguments, one a line, then runs them, or answers `pkexecBody`.
    void SetUp() override {
        // The redirection empties the log at each run, so it holds the latest call only. The
        // closing exec puts the helper in the shell's place, so the helper's exit status or fatal
        // signal reaches the caller unchanged; without it a death by signal 9 would arrive as
        // status 137.
        writeScript(pkexec, "printf '%s\\n' \"$@\" > '" + (home.root() / "pkexec.log").string() + "'\n" + pkexecBody + "exec \"$@\"\n");
    }
    // Left empty, the script goes on to the exec; a body that exits ends it before that. SetUp()
    // copies the text into the script, so a change here has no effect until SetUp() runs again.
    std::string pkexecBody;

    TemporaryHome home;
    // The home's name has a space: a shell splitting the path would run something else.
    fs::path pkexec = home.root() / "bin" / "pkexec";
    fs::path helper = home.root() / "libexec" / "lumivane-loopback-setup";
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<sim::SimKernel> kernel = sim::SimKernel::create(scheduler->hostClock());
};

TEST_F(PkexecLoopbackDeviceTest, TheDeviceExistsWhenANodeIsLabelledLumivane) {
    PkexecLoopbackDevice device(kernel, helper, pkexec);
    EXPECT_FALSE(device.exists());
    kernel->addLoopbackNode("Other", false);
    kernel->addLoopbackNode("Lumivane Camera", true);
    // A label that merely begins with "Lumivane" does not count; the whole label has to match.
    EXPECT_FALSE(device.exists());
    kernel->addLoopbackNode("Lumivane", false);
    EXPECT_TRUE(device.exists());
}

TEST_F(PkexecLoopbackDeviceTest, TheHelperRunsThroughPkexecAndItsExitStatusIsTheOutcome) {
    struct Case {
        std::string helperBody;
        LoopbackDevice::Result result;
    };
    // The status picks the outcome: 0 done, 4 doneUntilRestart, 3 moduleMissing, while 1, 2 and a
    // signal give failed. The message is the last line written, so "first" is dropped; in the
    // failure with text on both streams, the error stream's last line wins. With no text, the
    // message is made from the helper's file name and its status or signal.
    for (const auto& [body, result] : std::vector<Case>{
             {"echo 'Added the device.'\nexit 0\n", {LoopbackDevice::Outcome::done, "Added the device."}},
             {"echo 'first'\necho 'Until the next restart.'\nexit 4\n",
              {LoopbackDevice::Outcome::doneUntilRestart, "Until the next restart."}},
             {"echo 'Install v4l2loopback-dkms.' >&2\nexit 3\n",
              {LoopbackDevice::Outcome::moduleMissing, "Install v4l2loopback-dkms."}},
             {"echo 'said on the way' \necho 'modprobe: a line' >&2\necho 'The module is in use.' >&2\nexit 1\n",
              {LoopbackDevice::Outcome::failed, "The module is in use."}},
             {"exit 2\n", {LoopbackDevice::Outcome::failed, "lumivane-loopback-setup ended with status 2"}},
             {"kill -KILL $$\n", {LoopbackDevice::Outcome::failed, "lumivane-loopback-setup was ended by signal 9"}},
         }) {
        writeScript(helper, body);
        EXPECT_EQ(PkexecLoopbackDevice(kernel, helper, pkexec).make(), result) << body;
        // One line means that the helper's path was the only argument and came whole, space
        // included; a split path would show as two lines.
        EXPECT_EQ(TemporaryHome::read(home.root() / "pkexec.log"), helper.string() + "\n");
    }
}

TEST_F(PkexecLoopbackDeviceTest, APermissionNotGivenIsCancelledAndAMissingPkexecFails) {
    writeScript(helper, "touch '" + (home.root() / "ran").string() + "'\n");
    for (const auto& [status, said] : std::vector<std::pair<int, std::string>>{
             {126, ""}, {127, "Error executing command as another user: Not authorized"}}) {
        pkexecBody = "echo '" + said + "' >&2\nexit " + std::to_string(status) + "\n";
        // Called again by hand to write the script anew with this round's status and text.
        SetUp();
        EXPECT_EQ(PkexecLoopbackDevice(kernel, helper, pkexec).make(),
                  (LoopbackDevice::Result{LoopbackDevice::Outcome::cancelled, said}));
    }
    EXPECT_FALSE(fs::exists(home.root() / "ran"));

    // The folder "no" is never created, so starting the program fails with ENOENT. That is told
    // apart from status 127 of a pkexec that did run, which means cancelled.
    const auto missing = home.root() / "no" / "pkexec";
    EXPECT_EQ(PkexecLoopbackDevice(kernel, helper, missing).make(),
              (LoopbackDevice::Result{LoopbackDevice::Outcome::failed, missing.string() + ": No such file or directory"}));
    PkexecLoopbackDevice none(kernel, std::nullopt, pkexec);
    EXPECT_FALSE(none.canMake());
    EXPECT_EQ(none.make().outcome, LoopbackDevice::Outcome::failed);
    EXPECT_FALSE(fs::exists(home.root() / "ran"));
}

TEST(RunProgramTest, OutputAndErrorsComeApartOrTogetherInOrder) {
    const std::vector<std::string> program{"/bin/sh", "-c", "echo out; echo err >&2; echo out2; exit 5"};
    // The newline at the end of each stream is dropped: "out\nout2\n" is returned as "out\nout2".
    const auto apart = runProgram(program);
    EXPECT_EQ(apart.exitStatus, 5);
    EXPECT_EQ(apart.output, "out\nout2");
    EXPECT_EQ(apart.errors, "err");
    const auto together = runProgram({"/bin/sh", "-c", "echo out; echo err >&2; echo out2"}, true);
    EXPECT_EQ(together.exitStatus, 0);
    EXPECT_EQ(together.output, "out\nerr\nout2");
    // Empty lines at the end are passed over, so the result is "b" and not the empty text after
    // the last newline.
    EXPECT_EQ(lastLine("a\nb\n\n"), "b");
    EXPECT_EQ(lastLine(""), "");
}

}  // namespace
}  // namespace lumivane::linux_os
