/*
 * Turns host clock readings into nanosecond counts, clamping what doesn't fit.
 */
#include "platform/base/host_clock.h"

#include <algorithm>
#include <limits>

namespace lumivane::platform {

uint64_t hostNanoseconds(const MediaTime& reading) {
    // Tested first, since an infinite time isn't numeric and would otherwise give 0.
    if ((reading.flags & MediaTime::positiveInfinity) != 0) return std::numeric_limits<uint64_t>::max();
    if (!reading.isNumeric() || reading.value <= 0) return 0;
    return unsignedNanoseconds(reading).value_or(std::numeric_limits<uint64_t>::max());
}

uint64_t hostNowNs(const HostClock& clock) { return hostNanoseconds(clock.now()); }

HostTime hostTime(const HostClock& clock) {
    // Capped before the cast, which would turn a larger count negative.
    return HostTime(static_cast<int64_t>(std::min<uint64_t>(hostNowNs(clock), std::numeric_limits<int64_t>::max())));
}

}  // namespace lumivane::platform
