/*
 * Checks how the device's two streams answer to their clients: which starts and stops switch the
 * relay, who may feed the sink, what gets logged and which properties are visible. The fixture
 * only loads the extension; tests start the reader and the sink themselves, in the order they
 * need, because that order shows in the log. The log is the main evidence: starts, stops and the
 * once-a-second tally of accepted and refused frames are compared line by line.
 */
#include <gtest/gtest.h>

#include "extension/proxy_sink_stream.h"
#include "extension/proxy_source_stream.h"
#include "extension_fixture.h"

namespace lumivane::extension::testing {
namespace {

class StreamsTest : public ExtensionFixture {
protected:
    void SetUp() override { load(); }

    // Feeds one second of frames, one every 32 ms, each pulled 8 ms after it was enqueued.
    // `presentationOffset` shifts every frame's time against its enqueue time; `odd` picks frames
    // to shift by `oddOffset` instead.
    void feedOneSecond(int64_t oddOffset = 0, int oddIndex = -1) {
        const uint64_t start = nextSecond;
        for (int k = 0; k < 30; ++k) {
            // Frame k goes in just after the tick at 32k + 24 ms, so the first is pulled at 32 ms
            // and the last, k = 29, at 960 ms. All 30 thus land in the same second of the tally,
            // provided `nextSecond` was set to one of its boundaries.
            scheduler->advanceTo(start + tickNs * static_cast<uint64_t>(4 * k + 3));
            const int64_t offset = k == oddIndex ? oddOffset : 0;
            enqueue(frame(static_cast<uint64_t>(static_cast<int64_t>(now()) + offset)));
        }
        nextSecond = start + 1'000'000'000;
        scheduler->advanceTo(nextSecond);
    }

    // Carries the boundary from one batch to the next; a test sets it before its first batch.
    uint64_t nextSecond = 0;
};

TEST_F(StreamsTest, ReadersSwitchTheRelayOnAndOffAndTheCountNeverGoesBelowZero) {
    startReader();
    startReader();
    stopReader();
    EXPECT_EQ(framesLog(), (std::vector<std::string>{
                               "reader started (readers 1, sink not active)",
                               "frames in the last second: accepted 0, refused 0; sink not active",
                               "reader started (readers 2, sink not active)",
                               "reader stopped (readers 1)",
                           }));
    const size_t shown = placeholders().size();
    scheduler->advance(100ms);
    EXPECT_GT(placeholders().size(), shown);

    stopReader();
    // One stop more than there were starts; the log still has to end with 0 readers and not -1.
    stopReader();
    EXPECT_EQ(framesLog().back(), "reader stopped (readers 0)");
    const size_t stopped = sent().size();
    scheduler->advance(1s);
    EXPECT_EQ(sent().size(), stopped);

    // The tally and its log state were reset: the first look after a new start logs again.
    startReader();
    // The same text as the first tally, so it would be left out if the state from before the stop
    // still counted.
    EXPECT_EQ(framesLog().back(), "frames in the last second: accepted 0, refused 0; sink not active");
    EXPECT_EQ(*(framesLog().end() - 2), "reader started (readers 1, sink not active)");
}

TEST_F(StreamsTest, TallyLogsOnlyWhenTheCharacterOfTheTrafficChanges) {
    startReader();
    startSink();
    // Lets the start-up second pass and drops its lines, so that each batch below fills exactly
    // one tally.
    nextSecond = now() + 1'000'000'000;
    scheduler->advanceTo(nextSecond);
    log->clear();

    // The second batch repeats the first and adds no line, hence four lines for five batches.
    // Frames are pulled 8 ms after they go in, which turns an offset of -726 ms into 734 ms old
    // and +600 ms into 592 ms ahead.
    feedOneSecond();
    feedOneSecond();
    feedOneSecond(-726'000'000, 12);  // one frame 734 ms old when pulled
    feedOneSecond();
    feedOneSecond(+600'000'000, 3);
    EXPECT_EQ(framesLog(), (std::vector<std::string>{
                               "frames in the last second: accepted 30, refused 0; sink active",
                               "frames in the last second: accepted 29, refused 1 (last refusal: stale, 734 ms old); "
                               "sink active",
                               "frames in the last second: accepted 30, refused 0; sink active",
                               "frames in the last second: accepted 29, refused 1 (last refusal: ahead, ahead of now "
                               "by 592 ms); sink active",
                           }));
}

TEST_F(StreamsTest, WrongFormatFramesAreCountedAsAllRefused) {
    startReader();
    startSink();
    nextSecond = now() + 1'000'000'000;
    scheduler->advanceTo(nextSecond);
    log->clear();
    // Uses the timing of feedOneSecond with frames of another size. With none accepted and 30
    // refused, the line gives the last refusal's size and format.
    for (int k = 0; k < 30; ++k) {
        scheduler->advanceTo(nextSecond + tickNs * static_cast<uint64_t>(4 * k + 3));
        enqueue(frame(now(), 1280, 720));
    }
    scheduler->advanceTo(nextSecond + 1'000'000'000);
    EXPECT_EQ(framesLog(), (std::vector<std::string>{"frames in the last second: accepted 0, refused 30 (last refusal: "
                                                     "wrong format, 1280x720, format 0x42475241); sink active"}));
}

// The signing ID must match the app's exactly, so a longer one and one in other case both fail.
// The pid is the same for all cases, which leaves the signing ID alone to decide.
TEST_F(StreamsTest, OnlyTheAppMayStartTheSink) {
    struct Case {
        const char* name;
        std::optional<std::string> signingID;
        bool admitted;
    };
    const Case cases[] = {
        {"the app", std::string(appBundleIdentifier()), true},
        {"unsigned", std::nullopt, false},
        {"another app", std::string("com.example.Other"), false},
        {"the app's id with a suffix", std::string(appBundleIdentifier()) + ".Extension", false},
        {"the app's id in other case", std::string("APP.LUMIVANE.LUMIVANE"), false},
        {"empty", std::string(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host->authorizeSinkClient({"c", 99, c.signingID}), c.admitted) << c.name;
    }
}

TEST_F(StreamsTest, RefusedClientLeavesTheRunningSinkAlone) {
    startReader();
    startSink();
    const size_t sinkLines = sinkLog().size();
    const platform::camext::Client intruder{"x", 666, std::string("com.example.Intruder")};
    EXPECT_FALSE(host->startSink(intruder).authorized);
    // Work that the refused start might have queued gets its chance to run before the log and the
    // client are checked.
    scheduler->runUntilIdle();
    EXPECT_EQ(sinkLog().size(), sinkLines);
    EXPECT_EQ(deviceSource().sinkStream()->client()->pid, app.pid);

    enqueue(frame(now()));
    scheduler->advance(8ms);
    EXPECT_EQ(sent().back().sample->imageBuffer()->width(), canvasWidth);
    EXPECT_NE(sent().back().sample->imageBuffer(), deviceSource().placeholder());
}

TEST_F(StreamsTest, SinkStartAndStopAreLogged) {
    startReader();
    startSink();
    stopSink();
    EXPECT_EQ(sinkLog(), (std::vector<std::string>{
                             "sink client pid 4242 signingID " + std::string(appBundleIdentifier()) + " policy allows",
                             "sink stream stopped",
                         }));
    // Goes through all lines and not just the sink's, since subsystem and level have to be the
    // same throughout the extension's log.
    for (const auto& line : log->lines()) {
        EXPECT_EQ(line.subsystem, std::string(appBundleIdentifier()) + ".Extension");
        EXPECT_EQ(line.level, platform::LogLevel::defaultLevel);
    }
}

TEST_F(StreamsTest, SinkStartWithoutAnAdmittedClientIsLoggedAndIgnored) {
    startReader();
    // Called on the stream directly, without a client being admitted first. It returns an empty
    // optional, yet the ticks of the next 100 ms must not pull.
    EXPECT_FALSE(deviceSource().sinkStream()->startStream().has_value());
    scheduler->advance(100ms);
    EXPECT_EQ(sinkLog(),
              (std::vector<std::string>{"sink stream started without a client; the host's frames will not be read"}));
    EXPECT_EQ(host->consumeCount(), 0u);
}

TEST_F(StreamsTest, ReaderLogShowsAnActiveSink) {
    startSink();
    startReader();
    EXPECT_EQ(framesLog().front(), "reader started (readers 1, sink active)");
    // The first look at the tally happens on the first firing; the pull it starts has no
    // answer yet, so nothing was counted.
    EXPECT_EQ(framesLog().back(), "frames in the last second: accepted 0, refused 0; sink active");
}

TEST_F(StreamsTest, PropertiesOfBothStreams) {
    using platform::camext::Property;
    const auto& output = *deviceSource().sourceStream();
    const auto& sink = *deviceSource().sinkStream();
    const platform::camext::PropertySet all{Property::streamActiveFormatIndex, Property::streamFrameDuration,
                                            Property::streamSinkBufferQueueSize,
                                            Property::streamSinkBuffersRequiredForStartup};
    EXPECT_EQ(output.availableProperties(),
              (platform::camext::PropertySet{Property::streamActiveFormatIndex, Property::streamFrameDuration}));
    EXPECT_EQ(sink.availableProperties(), all);

    // Asked for all four, the output stream leaves the two sink properties empty instead of
    // filling in a default.
    const auto outputValues = output.streamProperties(all);
    EXPECT_EQ(outputValues.activeFormatIndex, 0);
    EXPECT_EQ(outputValues.frameDuration, platform::MediaTime::make(1, 30));
    EXPECT_FALSE(outputValues.sinkBufferQueueSize.has_value());
    EXPECT_FALSE(outputValues.sinkBuffersRequiredForStartup.has_value());

    const auto sinkValues = sink.streamProperties(all);
    EXPECT_EQ(sinkValues.activeFormatIndex, 0);
    EXPECT_EQ(sinkValues.frameDuration, platform::MediaTime::make(1, 30));
    EXPECT_EQ(sinkValues.sinkBufferQueueSize, 3);
    EXPECT_EQ(sinkValues.sinkBuffersRequiredForStartup, 1);

    const auto onlyDuration = sink.streamProperties({Property::streamFrameDuration});
    EXPECT_FALSE(onlyDuration.activeFormatIndex.has_value());
    EXPECT_FALSE(onlyDuration.sinkBufferQueueSize.has_value());

    // Both streams answer true to a change and keep their fixed values, so a true result doesn't
    // mean that anything was set.
    platform::camext::StreamProperties change;
    change.activeFormatIndex = 7;
    change.sinkBufferQueueSize = 10;
    EXPECT_TRUE(deviceSource().sinkStream()->setStreamProperties(change));
    EXPECT_TRUE(deviceSource().sourceStream()->setStreamProperties(change));
    EXPECT_EQ(sink.streamProperties(all).sinkBufferQueueSize, 3);
    EXPECT_EQ(output.streamProperties(all).activeFormatIndex, 0);
}

}  // namespace
}  // namespace lumivane::extension::testing
