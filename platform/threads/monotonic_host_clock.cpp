/*
 * Reads the steady clock and converts its time since epoch to whole nanoseconds, cutting off any
 * finer remainder.
 */
#include "platform/threads/monotonic_host_clock.h"

#include <chrono>

namespace lumivane::threads {

platform::MediaTime MonotonicHostClock::now() const {
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    return platform::MediaTime::fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

}  // namespace lumivane::threads
