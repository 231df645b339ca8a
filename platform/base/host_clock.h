#pragma once

#include <chrono>
#include <cstdint>

#include "platform/base/media_time.h"

namespace lumivane::platform {

// The system host clock against which both deliverables stamp and judge frames. Any thread.
class HostClock {
public:
    virtual ~HostClock() = default;
    // The current host time, as the clock gives it.
    virtual MediaTime now() const = 0;
};

// Host time in whole nanoseconds: the clock's time in seconds, a negative reading taken as 0,
// × 10^9, truncated.
uint64_t hostNowNs(const HostClock& clock);

// Host time of a reading, by the same rule.
uint64_t hostNanoseconds(const MediaTime& reading);

// Host time as a duration since the clock's origin, for the waits that setting the calendar clock
// must neither lengthen nor cut short.
using HostTime = std::chrono::nanoseconds;
HostTime hostTime(const HostClock& clock);

}  // namespace lumivane::platform
