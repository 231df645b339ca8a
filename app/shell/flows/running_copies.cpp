/*
 * Sends all quit requests, then polls until every copy has ended or the shared time is up, running
 * the application's loop between polls.
 */
#include "app/shell/flows/running_copies.h"

#include <algorithm>
#include <chrono>

namespace lumivane::shell {

namespace {

using namespace std::chrono_literals;

constexpr auto quitDeadline = 3s;
constexpr auto quitPollInterval = 50ms;

}  // namespace

bool quitRunningCopies(const std::vector<std::shared_ptr<platform::RunningCopy>>& copies,
                       platform::Application& application, platform::HostClock& clock) {
    if (copies.empty()) return false;
    for (const auto& copy : copies) copy->requestQuit();
    // Set once for all copies, after the requests: now plus 3,000,000,000 ns.
    const uint64_t deadline = platform::hostNowNs(clock) + std::chrono::nanoseconds(quitDeadline).count();
    auto allTerminated = [&] {
        return std::all_of(copies.begin(), copies.end(), [](const auto& copy) { return copy->isTerminated(); });
    };
    while (!allTerminated() && platform::hostNowNs(clock) < deadline) application.runFor(quitPollInterval);
    // True doesn't mean that all have ended; after a timeout some may still run.
    return std::any_of(copies.begin(), copies.end(), [](const auto& copy) { return copy->isTerminated(); });
}

}  // namespace lumivane::shell
