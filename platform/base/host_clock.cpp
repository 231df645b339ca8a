#include "platform/base/host_clock.h"

#include <limits>

namespace lumivane::platform {

uint64_t hostNanoseconds(const MediaTime& reading) {
    if ((reading.flags & MediaTime::positiveInfinity) != 0) return std::numeric_limits<uint64_t>::max();
    if (!reading.isNumeric() || reading.value <= 0) return 0;
    return unsignedNanoseconds(reading).value_or(std::numeric_limits<uint64_t>::max());
}

uint64_t hostNowNs(const HostClock& clock) { return hostNanoseconds(clock.now()); }

}  // namespace lumivane::platform
