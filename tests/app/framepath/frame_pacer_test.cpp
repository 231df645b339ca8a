#include "app/framepath/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivane::framepath {
namespace {

constexpr uint64_t start = 1'000'000'000'000;

// How many of the frames of one second, one every `periodNs`, the pacer keeps.
int keptInOneSecond(uint64_t periodNs, bool previewOnly) {
    FramePacer pacer;
    int kept = 0;
    for (uint64_t t = start; t + periodNs <= start + 1'000'000'000; t += periodNs) {
        kept += pacer.admit(t, previewOnly) ? 1 : 0;
    }
    return kept;
}

TEST(FramePacerTest, KeepsAtMostThirtyFramesASecondAndSixteenForThePreviewOnly) {
    EXPECT_EQ(keptInOneSecond(16'666'667, false), 30);  // a 60 fps camera: every second frame
    EXPECT_EQ(keptInOneSecond(33'333'333, false), 30);  // a 30 fps camera: every frame
    EXPECT_EQ(keptInOneSecond(16'666'667, true), 16);
    EXPECT_EQ(keptInOneSecond(33'333'333, true), 16);
    EXPECT_EQ(keptInOneSecond(66'666'666, false), 15);  // a 15 fps camera: every frame
}

TEST(FramePacerTest, SixtyFramesASecondKeepEverySecondOne) {
    FramePacer pacer;
    std::vector<bool> kept;
    for (int i = 0; i < 8; ++i) kept.push_back(pacer.admit(start + i * 16'666'667ull, false));
    EXPECT_EQ(kept, (std::vector<bool>{true, false, true, false, true, false, true, false}));
}

TEST(FramePacerTest, AcceptsFramesUpToAQuarterIntervalEarly) {
    FramePacer pacer;
    ASSERT_TRUE(pacer.admit(start, false));
    // The next slot is at start + 33 333 333; a quarter interval is 8 333 333.
    EXPECT_FALSE(pacer.admit(start + 24'999'999, false));
    EXPECT_TRUE(pacer.admit(start + 25'000'000, false));
    EXPECT_EQ(pacer.gridNs, start + 33'333'333);  // the grid keeps its slot, not the frame's time
    EXPECT_FALSE(pacer.admit(start + 50'000'000, false));
    EXPECT_TRUE(pacer.admit(start + 60'000'000, false));
    EXPECT_EQ(pacer.gridNs, start + 66'666'666);
}

TEST(FramePacerTest, RestartsTheGridAfterAPauseOfTwoIntervals) {
    FramePacer pacer;
    ASSERT_TRUE(pacer.admit(start, false));
    EXPECT_TRUE(pacer.admit(start + 66'666'665, false));  // just short of two intervals: next slot
    EXPECT_EQ(pacer.gridNs, start + 33'333'333);
    EXPECT_TRUE(pacer.admit(start + 33'333'333 + 66'666'666, false));  // two intervals after the slot
    EXPECT_EQ(pacer.gridNs, start + 99'999'999);
    EXPECT_TRUE(pacer.admit(start + 500'000'000, false));
    EXPECT_EQ(pacer.gridNs, start + 500'000'000);
}

}  // namespace
}  // namespace lumivane::framepath
