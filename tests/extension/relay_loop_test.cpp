/*
 * Drives the extension's relay on a simulated clock and checks what leaves on the output stream
 * and when. Tests move time with advance, stall or advanceTo, which lets the 8 ms timer fire; a
 * firing may pull frames from the sink queue or send a placeholder. The sent samples, the reports
 * to the sink and the number of pulls are then compared with times worked out from t0. A reader
 * runs from the start, while the sink runs only where a test starts it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "extension/proxy_sink_stream.h"
#include "extension_fixture.h"
#include "platform/sim/sim_format_description_maker.h"

namespace lumivane::extension::testing {
namespace {

using platform::camext::ScheduledOutput;

class RelayLoopTest : public ExtensionFixture {
protected:
    void SetUp() override {
        environment.formatDescriptions = descriptions;
        load();
        startReader();
        t0 = now();
    }

    // The first timer firing at or after `t` (the timer fires every 8 ms from t0).
    uint64_t tickAtOrAfter(uint64_t t) const { return t0 + (t - t0 + tickNs - 1) / tickNs * tickNs; }

    // Taken right after the reader starts, so it is both the first placeholder's slot and the
    // origin of the timer grid. A slot 33.3 ms after it rounds up to the tick at 40 ms, while 16
    // ms stays 16 ms.
    uint64_t t0 = 0;
    std::shared_ptr<sim::SimFormatDescriptionMaker> descriptions = std::make_shared<sim::SimFormatDescriptionMaker>();
};

// Slots keep steps of 1/30 s from t0 while sends wait for the timer: slot 1 at 33.3 ms leaves at
// 40 ms, slot 2 at 66.7 ms leaves at 72 ms. The rounding must not add up. One second is 125 ticks,
// so slot 30 still falls inside the run.
TEST_F(RelayLoopTest, PlaceholdersLeaveOnSlotsOneFrameDurationApart) {
    scheduler->advance(1s);
    const auto shown = placeholders();
    ASSERT_EQ(shown.size(), 31u);  // slots t0, t0 + 1/30 s, …, t0 + 30/30 s
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k].sentAtNs, tickAtOrAfter(t0 + k * frameNs)) << k;
        EXPECT_EQ(shown[k].hostTimeNs, shown[k].sentAtNs) << k;
        EXPECT_EQ(shown[k].sample->duration(), platform::MediaTime::make(1, 30));
        EXPECT_FALSE(shown[k].sample->decodeTimeStamp().isValid());
    }
}

TEST_F(RelayLoopTest, PlaceholderSlotsRestartFromNowAfterTheQueueWasHeldUp) {
    scheduler->advance(500ms);
    scheduler->stall(100ms);
    const uint64_t resumed = now();
    scheduler->runUntilIdle();
    ASSERT_EQ(placeholders().back().sentAtNs, resumed);

    scheduler->advance(100ms);
    const auto shown = placeholders();
    const auto after = std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.sentAtNs > resumed; });
    ASSERT_NE(after, shown.end());
    // The first grid firing at or after the new slot one frame later.
    uint64_t expected = t0 + (resumed + frameNs - t0 + tickNs - 1) / tickNs * tickNs;
    EXPECT_EQ(after->sentAtNs, expected);
}

// The slot due after the first hold-up is one frame past `slot`. With a gap 1 ns short of two
// frames it is less than a frame late and the old rhythm goes on; at two frames it is a whole
// frame late and the rhythm restarts from now.
TEST_F(RelayLoopTest, PlaceholderSlotsAdvanceByOneFrameWhileTheGapIsUnderTwoFramesAndRestartAtTwo) {
    struct Case {
        uint64_t gap;
        bool restarts;
    };
    for (const Case c : {Case{2 * frameNs - 1, false}, Case{2 * frameNs, true}}) {
        // A hold-up restarts the slots: the placeholder after it has its slot at its send time.
        scheduler->advance(200ms);
        scheduler->stall(100ms);
        scheduler->runUntilIdle();
        const uint64_t slot = placeholders().back().sentAtNs;
        ASSERT_EQ(slot, now());
        // The next tick comes exactly `gap` after that slot.
        scheduler->stall(std::chrono::nanoseconds(c.gap));
        scheduler->runUntilIdle();
        ASSERT_EQ(placeholders().back().sentAtNs, slot + c.gap);
        // Its slot is one frame on from the old one, or restarts from now; the one after follows.
        const uint64_t next = c.restarts ? slot + c.gap + frameNs : slot + 2 * frameNs;
        const size_t before = placeholders().size();
        scheduler->advanceTo(next - 1);
        EXPECT_EQ(placeholders().size(), before) << c.gap;
        scheduler->advance(40ms);
        ASSERT_GT(placeholders().size(), before) << c.gap;
        EXPECT_GE(placeholders()[before].sentAtNs, next) << c.gap;
        EXPECT_LT(placeholders()[before].sentAtNs, next + tickNs) << c.gap;
    }
}

// Slot 31 at 1033.3 ms is taken by the tick at 1040 ms, where wrapping fails. If the slot stayed
// due, the tick at 1048 ms would send it; as it is used up, the next placeholder is slot 32's,
// which leaves at 1072 ms.
TEST_F(RelayLoopTest, PlaceholderThatCannotBeWrappedSendsNothingAndItsSlotHasAdvanced) {
    scheduler->advance(1s);
    ASSERT_EQ(placeholders().size(), 31u);  // slots 0 … 30
    descriptions->setFailing(true);
    scheduler->advance(40ms);  // the tick that takes slot 31
    EXPECT_EQ(placeholders().size(), 31u);
    EXPECT_EQ(descriptions->refusedCount(), 1u);
    descriptions->setFailing(false);
    scheduler->advance(100ms);
    ASSERT_GT(placeholders().size(), 31u);
    // Slot 31 is gone: the next placeholder waits for slot 32.
    EXPECT_EQ(placeholders()[31].sentAtNs, tickAtOrAfter(t0 + 32 * frameNs));
}

TEST_F(RelayLoopTest, AcceptedFrameIsRelayedAsTheSameObjectAtItsPresentationTime) {
    startSink();
    scheduler->advance(10ms);
    const auto canvas = frame(now());
    const uint64_t pts = now();
    enqueue(canvas);
    scheduler->advance(8ms);

    const auto out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().sample, canvas);
    EXPECT_EQ(out.back().hostTimeNs, pts);
    const auto reports = host->scheduledOutputs();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().hostTimeInNanoseconds, pts);
}

TEST_F(RelayLoopTest, BacklogIsDrainedInOneTickAndEqualTimesStrictlyIncrease) {
    startSink();
    scheduler->advance(10ms);
    const uint64_t pts = now();
    const auto a = frame(pts), b = frame(pts), c = frame(pts);
    enqueue(a);
    enqueue(b);
    enqueue(c);
    const size_t pullsBefore = host->consumeCount();
    scheduler->advance(6ms);  // one firing, at t0 + 16 ms

    const auto out = sent();
    ASSERT_GE(out.size(), 3u);
    const auto* last3 = &out[out.size() - 3];
    EXPECT_EQ(last3[0].sample, a);
    EXPECT_EQ(last3[1].sample, b);
    EXPECT_EQ(last3[2].sample, c);
    EXPECT_EQ(last3[0].hostTimeNs, pts);
    EXPECT_EQ(last3[1].hostTimeNs, pts + 1);
    EXPECT_EQ(last3[2].hostTimeNs, pts + 2);
    EXPECT_EQ(last3[2].sentAtNs, last3[0].sentAtNs);
    EXPECT_EQ(host->consumeCount() - pullsBefore, 3u);  // no pull after has-more turned false
    EXPECT_EQ(host->sinkQueue()->count(), 0);
}

TEST_F(RelayLoopTest, RefusedFramesAreNotSentButStillReported) {
    startSink();
    scheduler->advance(10ms);
    // The clock stands at 10 ms after t0, so this tick is at 16 ms and `arrival - 6'000'000` below
    // is the stamp of a frame made now.
    const uint64_t arrival = tickAtOrAfter(now());
    enqueue(frame(now(), 1280, 720));
    // Only its image buffer and format are used, so that the next sample differs from this one in
    // nothing but its times.
    const auto canvas = frame(0);
    auto timeless = platform::SampleBuffer::createReadyWithImageBuffer(
        canvas->imageBuffer(), canvas->formatDescription(),
        {platform::MediaTime::make(1, 30), platform::MediaTime::invalidTime(), platform::MediaTime::invalidTime()});
    enqueue(timeless);
    enqueue(frame(now() - 2'000'000'000));
    const size_t sentBefore = sent().size();
    scheduler->advance(6ms);

    // The next placeholder slot is not due until the tick at 40 ms, so anything sent here would be
    // one of the refused frames.
    EXPECT_EQ(sent().size(), sentBefore);
    const auto reports = host->scheduledOutputs();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].hostTimeInNanoseconds, arrival - 6'000'000);  // its own presentation time
    EXPECT_EQ(reports[1].hostTimeInNanoseconds, arrival);               // no time: reported at now
    // Reports keep the frame's own stamp even when it lies before the previous report's; only the
    // sequence numbers must rise.
    EXPECT_EQ(reports[2].hostTimeInNanoseconds, arrival - 6'000'000 - 2'000'000'000);
    EXPECT_LT(reports[0].sequenceNumber, reports[1].sequenceNumber);
    EXPECT_LT(reports[1].sequenceNumber, reports[2].sequenceNumber);
}

TEST_F(RelayLoopTest, PlaceholderPausesWhileFramesArriveAndResumesHalfASecondAfterTheLast) {
    startSink();
    uint64_t lastArrival = 0;
    for (int k = 0; k < 10; ++k) {
        scheduler->advance(std::chrono::nanoseconds(frameNs));
        enqueue(frame(now()));
        lastArrival = tickAtOrAfter(now());
    }
    const size_t placeholdersBefore = placeholders().size();
    scheduler->advanceTo(lastArrival + 500'000'000 - 1);
    EXPECT_EQ(placeholders().size(), placeholdersBefore);
    scheduler->advanceTo(tickAtOrAfter(lastArrival + 500'000'000));
    EXPECT_EQ(placeholders().size(), placeholdersBefore + 1);
    // The last arrival is itself on a tick and 500 ms is 62.5 periods, so the first placeholder
    // comes 504 ms after it.
    EXPECT_EQ(placeholders().back().sentAtNs, tickAtOrAfter(lastArrival + 500'000'000));
}

// The first frame pushes the output's host time about 500 ms past the clock. The frame stamped 33
// ms after t0 must then leave 1 ns after it, and later samples keep climbing until their own
// stamps overtake.
TEST_F(RelayLoopTest, HostTimesOnTheOutputStreamStrictlyIncrease) {
    startSink();
    // A frame stamped ahead of now, then placeholders stamped earlier than it.
    enqueue(frame(now() + 500'000'000));
    scheduler->advance(8ms);
    for (int k = 0; k < 40; ++k) {
        scheduler->advance(25ms);
        if (k % 3 == 0) enqueue(frame(now()));
    }
    scheduler->advance(1s);
    const auto out = sent();
    ASSERT_GT(out.size(), 25u);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].hostTimeNs, out[i].hostTimeNs) << i;
}

// Each call moves the last time on, so the order of the calls matters: the result is the wanted
// time or the last one plus 1, whichever is larger. At the maximum, adding 1 would wrap to 0, so
// it stays there, even when 5 is asked for.
TEST_F(RelayLoopTest, NextHostTimeStaysAfterTheLastOneAndSaturates) {
    auto& device = deviceSource();
    const uint64_t last = sent().back().hostTimeNs;
    EXPECT_EQ(device.nextHostTime(last + 100), last + 100);
    EXPECT_EQ(device.nextHostTime(last + 100), last + 101);
    EXPECT_EQ(device.nextHostTime(last), last + 102);
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(device.nextHostTime(max), max);
    EXPECT_EQ(device.nextHostTime(5), max);
}

TEST_F(RelayLoopTest, LostCompletionHoldsTheGateForTwoSeconds) {
    host->setCompletionMode(CameraExtensionHost::CompletionMode::lost);
    startSink();
    scheduler->advance(8ms);
    const uint64_t firstPull = now();
    ASSERT_EQ(host->consumeCount(), 1u);
    scheduler->advanceTo(firstPull + 2'000'000'000 - 1);
    EXPECT_EQ(host->consumeCount(), 1u);
    scheduler->advanceTo(firstPull + 2'000'000'000);
    EXPECT_EQ(host->consumeCount(), 2u);
}

// Counted from the first pull: at 2 s it is given up and a second starts, at 2.5 s the first
// answer arrives, and at 4 s the second is given up too. Had the late answer opened the gate or
// gone on draining, a third pull would show up soon after 2.5 s.
TEST_F(RelayLoopTest, LateCompletionOfAnAbandonedPullIsRelayedButNeitherClearsTheGateNorDrains) {
    host->setCompletionMode(CameraExtensionHost::CompletionMode::delayed, 2500ms);
    startSink();
    // Stamped for the time of the delayed answer, when it will be only 8 ms old instead of 2.5 s.
    const auto first = frame(now() + 2'500'000'000);
    enqueue(first);
    enqueue(frame(now() + 2'500'000'000));
    enqueue(frame(now() + 2'500'000'000));
    scheduler->advance(8ms);
    const uint64_t firstPull = now();
    ASSERT_EQ(host->consumeCount(), 1u);

    scheduler->advanceTo(firstPull + 2'000'000'000);
    ASSERT_EQ(host->consumeCount(), 2u);  // the first pull was abandoned

    scheduler->advanceTo(firstPull + 2'500'000'000);
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().back().sample, first);
    scheduler->advanceTo(firstPull + 3'999'999'999);
    EXPECT_EQ(host->consumeCount(), 2u);  // no drain, and the second pull still holds the gate
    scheduler->advanceTo(firstPull + 4'000'000'000);
    EXPECT_EQ(host->consumeCount(), 3u);
}

TEST_F(RelayLoopTest, RestartedSinkIsPulledAtOnceAfterALostPull) {
    host->setCompletionMode(CameraExtensionHost::CompletionMode::lost);
    startSink();
    scheduler->advance(8ms);
    ASSERT_EQ(host->consumeCount(), 1u);
    scheduler->advance(500ms);
    ASSERT_EQ(host->consumeCount(), 1u);  // the lost pull holds the gate
    stopSink();
    host->setCompletionMode(CameraExtensionHost::CompletionMode::immediate);
    startSink();
    enqueue(frame(now()));
    scheduler->advance(8ms);
    // This pull comes about 0.5 s after the lost one, so it can't be the two-second limit that let
    // it through.
    EXPECT_EQ(host->consumeCount(), 2u);  // the restart freed the gate
    ASSERT_FALSE(sent().empty());
    EXPECT_NE(sent().back().sample->imageBuffer(), deviceSource().placeholder());
}

TEST_F(RelayLoopTest, CompletionAfterTheLastReaderStoppedIsCountedNotSentAndNotLoggedLater) {
    host->setCompletionMode(CameraExtensionHost::CompletionMode::delayed, 50ms);
    startSink();
    scheduler->advance(2s);  // a steady state: the tally logs once a second
    enqueue(frame(now() + 50'000'000));
    // The pull that takes it; its answer comes 50 ms later, after the reader left.
    const size_t pulls = host->consumeCount();
    // Pulls are answered after 50 ms and the gate is shut meanwhile, so the next pull is due well
    // within 100 steps. Steps of 1 ms stop the loop before that pull's answer arrives.
    for (int i = 0; i < 100 && host->consumeCount() == pulls; ++i) scheduler->advance(1ms);
    ASSERT_EQ(host->sinkQueue()->count(), 0);
    host->stopOutputStream();
    scheduler->advance(100ms);
    const size_t sentBefore = sent().size();
    const auto scheduled = host->scheduledOutputs();
    ASSERT_FALSE(scheduled.empty());  // reported to the sink as consumed
    EXPECT_EQ(sent().size(), sentBefore);
    const auto linesBefore = framesLog().size();
    // When a reader comes back, the first tally describes its own second, not the frame from when
    // nobody read.
    startReader();
    scheduler->advance(1s);
    const auto lines = framesLog();
    const auto tally = std::find_if(lines.begin() + static_cast<ptrdiff_t>(linesBefore), lines.end(),
                                    [](const std::string& line) { return line.starts_with("frames in the last"); });
    ASSERT_NE(tally, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(*tally, "frames in the last second: accepted 0, refused 0; sink active");
}

TEST_F(RelayLoopTest, EmptyCompletionFreesTheGateForTheNextTick) {
    startSink();
    scheduler->advance(8ms);
    scheduler->advance(8ms);
    scheduler->advance(8ms);
    // Each tick pulls again because an empty answer opens the gate. If it didn't, the count would
    // stay at 1 until the two seconds were over.
    EXPECT_EQ(host->consumeCount(), 3u);
    EXPECT_TRUE(host->scheduledOutputs().empty());
}

TEST_F(RelayLoopTest, WithoutReadersNothingIsPulledOrShownAndTheSinkFillsUp) {
    startSink();
    scheduler->advance(100ms);
    stopReader();
    const size_t sentBefore = sent().size();
    const size_t pullsBefore = host->consumeCount();
    for (int k = 0; k < ProxySinkStream::sinkBufferQueueSize; ++k) enqueue(frame(now()));
    EXPECT_FALSE(host->sinkQueue()->enqueue(frame(now())));
    scheduler->advance(3s);
    EXPECT_EQ(sent().size(), sentBefore);
    EXPECT_EQ(host->consumeCount(), pullsBefore);
    EXPECT_EQ(host->sinkQueue()->count(), 3);
}

TEST_F(RelayLoopTest, SinkStopEndsPullsAndPlaceholdersResume) {
    startSink();
    scheduler->advance(8ms);
    enqueue(frame(now()));
    scheduler->advance(8ms);
    // This is 16 ms after t0, a tick. The half second runs from here and the sink stop doesn't
    // shorten it, so placeholders are due at 516 ms and leave at 520 ms.
    const uint64_t lastArrival = now();
    stopSink();
    const size_t pulls = host->consumeCount();
    enqueue(frame(now()));
    scheduler->advance(1s);
    EXPECT_EQ(host->consumeCount(), pulls);
    const auto shown = placeholders();
    ASSERT_FALSE(shown.empty());
    const auto resumedAt = std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.sentAtNs > lastArrival; });
    EXPECT_EQ(resumedAt->sentAtNs, tickAtOrAfter(lastArrival + 500'000'000));
}

}  // namespace
}  // namespace lumivane::extension::testing
