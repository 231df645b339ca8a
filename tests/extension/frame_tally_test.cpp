/*
 * Checks how counts of accepted and refused frames become a short state key and a longer
 * description, and how FrameLogState uses the key to decide whether a new tally is worth
 * reporting. The key leaves out the counts, which is what keeps a steady stream from being logged
 * over and over.
 */
#include "extension/frame_tally.h"

#include <gtest/gtest.h>

namespace lumivane::extension {
namespace {

using platform::fourCC;

TEST(FrameTallyTest, StateKeysAndDescriptions) {
    struct Case {
        FrameTally tally;
        const char* key;
        const char* description;
    };
    // A single accepted frame turns "all refused" into "some refused". The key names just the kind
    // of the last refusal, while the description adds its details, such as the age of 734 ms.
    const Case cases[] = {
        {{0, 0, std::nullopt}, "no frames", "accepted 0, refused 0"},
        {{30, 0, std::nullopt}, "accepted", "accepted 30, refused 0"},
        {{12, 18, FrameVerdict::stale(734)}, "some refused: stale",
         "accepted 12, refused 18 (last refusal: stale, 734 ms old)"},
        {{0, 30, FrameVerdict::notCanvas(1280, 720, fourCC("BGRA"))}, "all refused: wrong format",
         "accepted 0, refused 30 (last refusal: wrong format, 1280x720, format 0x42475241)"},
        {{0, 1, FrameVerdict::noTime()}, "all refused: no time",
         "accepted 0, refused 1 (last refusal: no time, no usable time on the frame)"},
        {{2, 1, FrameVerdict::ahead(999)}, "some refused: ahead",
         "accepted 2, refused 1 (last refusal: ahead, ahead of now by 999 ms)"},
        {{0, 4, FrameVerdict::noImage()}, "all refused: no image",
         "accepted 0, refused 4 (last refusal: no image, no picture in the frame)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tally.stateKey(), c.key);
        EXPECT_EQ(c.tally.description(), c.description);
    }
}

TEST(FrameTallyTest, LogStateReportsOnlyChangesOfKey) {
    FrameLogState log;
    EXPECT_TRUE(log.update({30, 0, std::nullopt}));
    EXPECT_FALSE(log.update({29, 0, std::nullopt}));  // same key, other counts
    // One refusal changes the key from "accepted" to "some refused: stale", so this is reported,
    // and so is the return to "accepted".
    EXPECT_TRUE(log.update({29, 1, FrameVerdict::stale(600)}));
    EXPECT_EQ(log.last, "some refused: stale");
    EXPECT_TRUE(log.update({30, 0, std::nullopt}));
    // Forgetting the last key makes the next update count as a change, even with the same tally as
    // before.
    log.last.reset();
    EXPECT_TRUE(log.update({30, 0, std::nullopt}));
}

TEST(FrameTallyTest, ResetClearsCountsAndLastRefusal) {
    FrameTally tally{3, 4, FrameVerdict::noImage()};
    tally.reset();
    EXPECT_EQ(tally.accepted, 0);
    EXPECT_EQ(tally.refused, 0);
    EXPECT_FALSE(tally.lastRefusal.has_value());
}

}  // namespace
}  // namespace lumivane::extension
