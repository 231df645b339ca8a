/*
 * Checks the decision on a single frame: judge() takes its time, its picture facts and the present
 * host time, and returns a FrameVerdict that also supplies the log texts. nanosecondsOrNil()
 * covers the step before, turning a media time into unsigned nanoseconds or into nothing when it
 * does not fit. The picture is judged before the time, so a frame with both faults is refused for
 * its picture.
 */
#include "extension/frame_verdict.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumivane::extension {
namespace {

using platform::fourCC;
using platform::MediaTime;

// 5000 seconds in nanoseconds. The value is unsigned, so it must exceed the largest age used
// below, 9 seconds, or the subtraction would wrap around.
constexpr uint64_t now = 5'000'000'000'000;
constexpr PictureFacts canvas{1920, 1080, fourCC("BGRA")};

// An empty pts stands for a frame without a usable time, an empty picture for a frame without an
// image.
struct JudgeCase {
    const char* name;
    std::optional<uint64_t> pts;
    std::optional<PictureFacts> picture;
    FrameVerdict expected;
};

TEST(FrameVerdictTest, JudgesSizeFormatThenTimeWithInclusiveLimits) {
    // Exactly 500 ms either way is accepted. The limit is tested in nanoseconds but reported in
    // whole milliseconds, rounded down: 500,000,001 ns is refused and yet reads 500, and
    // 734,999,999 ns reads 734.
    const JudgeCase cases[] = {
        {"on time", now, canvas, FrameVerdict::accepted()},
        {"exactly 500 ms old", now - 500'000'000, canvas, FrameVerdict::accepted()},
        {"one ns past the age limit", now - 500'000'001, canvas, FrameVerdict::stale(500)},
        {"734 ms old", now - 734'999'999, canvas, FrameVerdict::stale(734)},
        {"exactly 500 ms ahead", now + 500'000'000, canvas, FrameVerdict::accepted()},
        {"one ns further ahead", now + 500'000'001, canvas, FrameVerdict::ahead(500)},
        {"600 ms ahead", now + 600'000'000, canvas, FrameVerdict::ahead(600)},
        {"smaller picture", now, PictureFacts{1280, 720, fourCC("BGRA")}, FrameVerdict::notCanvas(1280, 720, fourCC("BGRA"))},
        {"other pixel format", now, PictureFacts{1920, 1080, fourCC("420v")},
         FrameVerdict::notCanvas(1920, 1080, fourCC("420v"))},
        {"wrong size beats a missing time", std::nullopt, PictureFacts{640, 480, fourCC("BGRA")},
         FrameVerdict::notCanvas(640, 480, fourCC("BGRA"))},
        {"no picture beats a bad time", std::nullopt, std::nullopt, FrameVerdict::noImage()},
        {"no picture with a stale time", now - 9'000'000'000, std::nullopt, FrameVerdict::noImage()},
        {"canvas without a time", std::nullopt, canvas, FrameVerdict::noTime()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge(c.pts, c.picture, now), c.expected) << c.name;
    }
}

TEST(FrameVerdictTest, PresentationTimesOutsideTheHostTimeLineHaveNoNanoseconds) {
    EXPECT_EQ(nanosecondsOrNil(MediaTime::make(3, 2)), 1'500'000'000u);
    EXPECT_EQ(nanosecondsOrNil(MediaTime::make(0, 600)), 0u);
    // A third of a second is not a whole number of nanoseconds, and the fraction is dropped.
    EXPECT_EQ(nanosecondsOrNil(MediaTime::make(1, 3)), 333'333'333u);
    // One nanosecond before zero. An unsigned result cannot hold it, so it must give nothing and
    // not wrap to a huge time.
    EXPECT_EQ(nanosecondsOrNil(MediaTime::make(-1, 1'000'000'000)), std::nullopt);
    EXPECT_EQ(nanosecondsOrNil(MediaTime::invalidTime()), std::nullopt);
    EXPECT_EQ(nanosecondsOrNil(MediaTime::infinity()), std::nullopt);
    EXPECT_EQ(nanosecondsOrNil(MediaTime::negativeInfinityTime()), std::nullopt);
    EXPECT_EQ(nanosecondsOrNil(MediaTime::indefiniteTime()), std::nullopt);
    // 18 446 744 073 seconds is still below 2^64 ns; one second more is not.
    EXPECT_EQ(nanosecondsOrNil(MediaTime::make(18'446'744'073, 1)), 18'446'744'073'000'000'000u);
    // 2^64 ns is about 18,446,744,073.71 seconds, so this whole second lies just past the end. The
    // next case would overflow by far when multiplied by 1,000,000,000, so the range has to be
    // checked without relying on a wrapped product.
    EXPECT_EQ(nanosecondsOrNil(MediaTime::make(18'446'744'074, 1)), std::nullopt);
    EXPECT_EQ(nanosecondsOrNil(MediaTime::make(std::numeric_limits<int64_t>::max(), 1)), std::nullopt);
}

TEST(FrameVerdictTest, TextsOfEveryCase) {
    struct TextCase {
        FrameVerdict verdict;
        const char* kind;
        const char* description;
    };
    // The pixel format is printed as lowercase hexadecimal without leading zeros, so 0x0000abcd
    // becomes 0xabcd and zero becomes 0x0. Codes that are not readable letters therefore still
    // give a clear text.
    const TextCase cases[] = {
        {FrameVerdict::notCanvas(1280, 720, fourCC("BGRA")), "wrong format", "1280x720, format 0x42475241"},
        {FrameVerdict::notCanvas(1920, 1080, 0x0000abcd), "wrong format", "1920x1080, format 0xabcd"},
        {FrameVerdict::notCanvas(1920, 1080, 0), "wrong format", "1920x1080, format 0x0"},
        {FrameVerdict::stale(734), "stale", "734 ms old"},
        {FrameVerdict::ahead(600), "ahead", "ahead of now by 600 ms"},
        {FrameVerdict::accepted(), "accepted", "accepted"},
        {FrameVerdict::noImage(), "no image", "no picture in the frame"},
        {FrameVerdict::noTime(), "no time", "no usable time on the frame"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.verdict.kindText(), c.kind);
        EXPECT_EQ(c.verdict.description(), c.description);
    }
}

}  // namespace
}  // namespace lumivane::extension
