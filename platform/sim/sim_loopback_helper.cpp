/*
 * Keeps a device's existence as a flag that a scripted helper run can set, and counts the runs and
 * checks, each method under the one lock.
 */
#include "platform/sim/sim_loopback_helper.h"

namespace lumivane::sim {

bool SimLoopbackHelper::exists() {
    std::lock_guard guard(lock);
    // Asking is itself counted, so each call changes what `checks` reports.
    ++checks_;
    return exists_;
}

bool SimLoopbackHelper::canMake() const {
    std::lock_guard guard(lock);
    return helperPresent_;
}

platform::LoopbackDevice::Result SimLoopbackHelper::make() {
    std::lock_guard guard(lock);
    ++runs_;
    // The result is copied out, not used up: later runs repeat it until another is set.
    if (next_.outcome == Outcome::done || next_.outcome == Outcome::doneUntilRestart) exists_ = true;
    return next_;
}

void SimLoopbackHelper::setExists(bool exists) {
    std::lock_guard guard(lock);
    exists_ = exists;
}

void SimLoopbackHelper::setHelperPresent(bool present) {
    std::lock_guard guard(lock);
    helperPresent_ = present;
}

void SimLoopbackHelper::setNextResult(Result result) {
    std::lock_guard guard(lock);
    next_ = std::move(result);
}

int SimLoopbackHelper::runs() const {
    std::lock_guard guard(lock);
    return runs_;
}

int SimLoopbackHelper::checks() const {
    std::lock_guard guard(lock);
    return checks_;
}

}  // namespace lumivane::sim
