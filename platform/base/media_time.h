#pragma once

#include <cstdint>
#include <optional>

namespace lumivane::platform {

// A rational time as the media frameworks keep it: value / timescale seconds, with flags that
// let a time be invalid, infinite or indefinite. Value type, any thread.
struct MediaTime {
    enum Flags : uint32_t {
        valid = 1u << 0,
        positiveInfinity = 1u << 2,
        negativeInfinity = 1u << 3,
        indefinite = 1u << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;

    static constexpr MediaTime make(int64_t value, int32_t timescale) {
        return timescale > 0 ? MediaTime{value, timescale, valid} : invalidTime();
    }
    static constexpr MediaTime invalidTime() { return MediaTime{}; }
    static constexpr MediaTime infinity() { return MediaTime{0, 0, valid | positiveInfinity}; }
    static constexpr MediaTime negativeInfinityTime() { return MediaTime{0, 0, valid | negativeInfinity}; }
    static constexpr MediaTime indefiniteTime() { return MediaTime{0, 0, valid | indefinite}; }
    static constexpr MediaTime fromNanoseconds(int64_t ns) { return make(ns, 1'000'000'000); }

    constexpr bool isValid() const { return (flags & valid) != 0; }
    // Valid and neither infinite nor indefinite: a point on the time line.
    constexpr bool isNumeric() const {
        return isValid() && (flags & (positiveInfinity | negativeInfinity | indefinite)) == 0 && timescale > 0;
    }

    // The time in seconds; NaN when invalid or indefinite, ±infinity for the infinite times.
    double seconds() const;

    friend constexpr bool operator==(const MediaTime&, const MediaTime&) = default;
};

// The time as whole nanoseconds on the unsigned host time line (seconds × 10^9, truncated): none
// when the time is not numeric, is negative, or comes to 2^64 ns or more. Computed exactly rather
// than through floating point, so that 33 333 333 ns read back as 33 333 333 ns.
std::optional<uint64_t> unsignedNanoseconds(const MediaTime& time);

}  // namespace lumivane::platform
