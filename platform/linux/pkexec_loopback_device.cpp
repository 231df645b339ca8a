/*
 * Turns one run of the setup helper under pkexec into an outcome and a one-line reason for the
 * user. The exit status picks the outcome; the two successful ones carry the last line of standard
 * output, the others text from standard error.
 */
#include "platform/linux/pkexec_loopback_device.h"

#include "platform/linux/run_program.h"
#include "platform/linux/v4l2loopback_output.h"

namespace lumivane::linux_os {

namespace {

// lumivane-loopback-setup's exit statuses, and pkexec's own.
enum HelperStatus : int { done = 0, moduleMissing = 3, doneUntilRestart = 4 };
// Matched in the same switch as HelperStatus, so the values must not overlap: a helper ending with
// 126 would read as a dismissed prompt.
enum PkexecStatus : int { dismissed = 126, notAuthorized = 127 };

}  // namespace

bool PkexecLoopbackDevice::exists() { return V4l2LoopbackOutput::labelledNodeExists(*calls_); }

platform::LoopbackDevice::Result PkexecLoopbackDevice::make() {
    if (!helper_) return {Outcome::failed, "This copy of Lumivane has no lumivane-loopback-setup."};
    const auto run = runProgram({pkexec_.string(), helper_->string()});
    if (run.exitStatus < 0) return {Outcome::failed, run.errors};
    switch (run.exitStatus) {
        case done:
            return {Outcome::done, lastLine(run.output)};
        case doneUntilRestart:
            return {Outcome::doneUntilRestart, lastLine(run.output)};
        case moduleMissing:
            return {Outcome::moduleMissing, lastLine(run.errors)};
        case dismissed:
        case notAuthorized:
            return {Outcome::cancelled, lastLine(run.errors)};
        default:
            break;
    }
    std::string reason = lastLine(run.errors);
    if (reason.empty()) {
        // A silent failure still gets a reason: 139 gives "ended by signal 11", 5 gives "ended
        // with status 5".
        reason = run.exitStatus > 128 ? "lumivane-loopback-setup was ended by signal " + std::to_string(run.exitStatus - 128)
                                      : "lumivane-loopback-setup ended with status " + std::to_string(run.exitStatus);
    }
    return {Outcome::failed, reason};
}

}  // namespace lumivane::linux_os
