/*
 * Converts a rational time to floating-point seconds or to whole nanoseconds, consulting the flags
 * before any division.
 */
#include "platform/base/media_time.h"

#include <cmath>
#include <limits>

namespace lumivane::platform {

double MediaTime::seconds() const {
    if (!isValid() || (flags & indefinite) != 0) return std::numeric_limits<double>::quiet_NaN();
    if ((flags & positiveInfinity) != 0) return std::numeric_limits<double>::infinity();
    if ((flags & negativeInfinity) != 0) return -std::numeric_limits<double>::infinity();
    if (timescale <= 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / static_cast<double>(timescale);
}

std::optional<uint64_t> unsignedNanoseconds(const MediaTime& time) {
    if (!time.isNumeric() || time.value < 0) return std::nullopt;
    // A value near 2^63 times 10^9 needs about 93 bits. Multiplying before dividing keeps the
    // fraction: 1/30 s gives 1000000000 / 30 = 33333333.
    __extension__ using Wide = unsigned __int128;
    const Wide ns = static_cast<Wide>(time.value) * 1'000'000'000u / static_cast<Wide>(time.timescale);
    if (ns > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(ns);
}

}  // namespace lumivane::platform
