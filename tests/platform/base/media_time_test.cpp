/*
 * Checks how rational media times turn into seconds, into unsigned nanoseconds and into host clock
 * nanoseconds. Each table pairs a time with its expected result, and one loop per table prints the
 * case name on failure. The two nanosecond conversions share their truncation but differ below
 * zero: the general one gives no value, while the host one gives 0.
 */
#include "platform/base/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/base/host_clock.h"

namespace lumivane::platform {
namespace {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();

struct SecondsCase {
    const char* name;
    MediaTime time;
    double expected;  // NaN where no number is expected
};

// A time with the valid flag but timescale 0 must give NaN. Plain floating-point division would
// turn 5 / 0 into infinity, so the timescale has to be looked at before dividing.
TEST(MediaTimeTest, SecondsFollowTheFlagsBeforeTheValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SecondsCase cases[] = {
        {"three halves", MediaTime::make(3, 2), 1.5},
        {"negative", MediaTime::make(-1, 4), -0.25},
        {"one frame at 30 per second", MediaTime::make(1, 30), 1.0 / 30.0},
        {"invalid", MediaTime::invalidTime(), nan},
        {"zero timescale makes an invalid time", MediaTime::make(5, 0), nan},
        {"negative timescale makes an invalid time", MediaTime::make(5, -1), nan},
        {"valid flag with a zero timescale", MediaTime{5, 0, MediaTime::valid}, nan},
        {"indefinite", MediaTime::indefiniteTime(), nan},
        {"positive infinity", MediaTime::infinity(), inf},
        {"negative infinity", MediaTime::negativeInfinityTime(), -inf},
    };
    for (const auto& c : cases) {
        // NaN compares unequal to itself, so these cases need isnan instead of an equality check.
        // The infinities compare equal and go through the other branch.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(c.time.seconds())) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(c.time.seconds(), c.expected) << c.name;
        }
    }
}

TEST(MediaTimeTest, OnlyValidFiniteTimesWithAPositiveTimescaleAreNumeric) {
    EXPECT_TRUE(MediaTime::make(0, 1).isNumeric());
    EXPECT_TRUE(MediaTime::fromNanoseconds(-7).isNumeric());
    EXPECT_FALSE(MediaTime::make(1, 0).isValid());
    EXPECT_FALSE(MediaTime::invalidTime().isNumeric());
    EXPECT_FALSE(MediaTime::infinity().isNumeric());
    EXPECT_FALSE(MediaTime::negativeInfinityTime().isNumeric());
    EXPECT_FALSE(MediaTime::indefiniteTime().isNumeric());
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // argument.
    EXPECT_FALSE((MediaTime{5, 0, MediaTime::valid}).isNumeric());
    // The value and timescale are usable here, so only the indefinite flag can make the time
    // non-numeric.
    EXPECT_FALSE((MediaTime{5, 600, MediaTime::valid | MediaTime::indefinite}).isNumeric());
}

struct NanosecondsCase {
    const char* name;
    MediaTime time;
    std::optional<uint64_t> expected;
};

TEST(MediaTimeTest, UnsignedNanosecondsAreExactTruncatedAndOnlyOnTheHostTimeLine) {
    // The large cases follow from value * 10^9 / timescale. For int64Max / int32Max the quotient
    // is 4'294'967'298 with remainder 1, and that remainder adds less than half a nanosecond,
    // which is cut off; the product on the way is far beyond 64 bits. With timescale 5^9 one tick
    // is 512 ns, so 2^55 - 1 ticks give 2^64 - 512 and still fit, while one tick more does not. A
    // value of -0.5 ns has no result although truncation alone would make it 0, so the sign must
    // be judged before rounding.
    const NanosecondsCase cases[] = {
        {"one third of a second truncates", MediaTime::make(1, 3), 333'333'333},
        {"one frame at 30 per second truncates", MediaTime::make(1, 30), 33'333'333},
        {"whole nanoseconds read back exactly", MediaTime::fromNanoseconds(33'333'333), 33'333'333},
        {"three halves", MediaTime::make(3, 2), 1'500'000'000},
        {"zero", MediaTime::make(0, 600), 0},
        {"largest nanosecond value", MediaTime::fromNanoseconds(int64Max), 9'223'372'036'854'775'807u},
        {"needs more than 64 bits on the way", MediaTime::make(int64Max, int32Max), 4'294'967'298'000'000'000u},
        // 2^55 / 5^9 s is exactly 2^64 ns.
        {"512 ns below 2^64", MediaTime::make((int64_t{1} << 55) - 1, 1'953'125), 18'446'744'073'709'551'104u},
        {"exactly 2^64 ns", MediaTime::make(int64_t{1} << 55, 1'953'125), std::nullopt},
        {"largest whole second below 2^64 ns", MediaTime::make(18'446'744'073, 1), 18'446'744'073'000'000'000u},
        {"one second more", MediaTime::make(18'446'744'074, 1), std::nullopt},
        {"largest value in seconds", MediaTime::make(int64Max, 1), std::nullopt},
        {"negative", MediaTime::make(-1, 1), std::nullopt},
        {"half a nanosecond below zero", MediaTime::make(-1, 2'000'000'000), std::nullopt},
        {"invalid", MediaTime::invalidTime(), std::nullopt},
        {"valid flag with a zero timescale", MediaTime{5, 0, MediaTime::valid}, std::nullopt},
        {"positive infinity", MediaTime::infinity(), std::nullopt},
        {"negative infinity", MediaTime::negativeInfinityTime(), std::nullopt},
        {"indefinite", MediaTime::indefiniteTime(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unsignedNanoseconds(c.time), c.expected) << c.name;
    }
}

// Returns the same reading on every call, so a result taken through the clock interface can be
// compared with an exact number.
class FixedClock final : public HostClock {
public:
    explicit FixedClock(MediaTime reading) : reading_(reading) {}
    MediaTime now() const override { return reading_; }

private:
    MediaTime reading_;
};

struct HostCase {
    const char* name;
    MediaTime reading;
    uint64_t expected;
};

// Readings below zero, down to negative infinity, become 0 here instead of having no value.
TEST(HostClockTest, HostNanosecondsTakeNegativeReadingsAsZeroAndTruncate) {
    const HostCase cases[] = {
        {"one third of a second truncates", MediaTime::make(1, 3), 333'333'333},
        {"nanosecond clock", MediaTime::fromNanoseconds(1'000'000'000'123), 1'000'000'000'123},
        {"seconds at a coarse timescale", MediaTime::make(7, 2), 3'500'000'000},
        {"zero", MediaTime::make(0, 1), 0},
        {"negative reading", MediaTime::make(-5, 1), 0},
        {"half a nanosecond below zero", MediaTime::make(-1, 2'000'000'000), 0},
        {"negative infinity", MediaTime::negativeInfinityTime(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostNanoseconds(c.reading), c.expected) << c.name;
        // Reading through a clock must give the same number as converting the reading directly.
        EXPECT_EQ(hostNowNs(FixedClock(c.reading)), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace lumivane::platform
