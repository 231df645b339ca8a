/*
 * Drives a RefusalLog with a clock that the test moves by hand and reads back the lines it wrote.
 * The first refusal is written at once, later ones within a second are only counted, and the count
 * goes out with the next refusal after that second or through flush().
 */
#include "platform/linux/refusal_log.h"

#include <gtest/gtest.h>

#include "platform/sim/recording_log.h"

namespace lumivane::linux_os {
namespace {

using namespace std::chrono_literals;

class RefusalLogTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::chrono::steady_clock::time_point now{1000s};
    // The clock reads now at each call, so the tests move time forward by changing that member
    // instead of sleeping.
    RefusalLog refusals{platform::Logger(log, "sub", "system"), [this] { return now; }};
};

TEST_F(RefusalLogTest, TheFirstRefusalIsWrittenAtOnceAndTheRestOfTheSecondIsCountedIntoTheNextLine) {
    refusals.refused("refused pid 1");
    for (int i = 0; i < 2049; ++i) refusals.refused("refused pid 2");
    EXPECT_EQ(log->texts("system"), std::vector<std::string>{"refused pid 1"});
    EXPECT_EQ(refusals.nextFlush(), now + 1s);

    now += 1s;
    refusals.refused("refused pid 3");
    EXPECT_EQ(log->texts("system").back(), "refused pid 3 (and 2049 more refusals since the last one logged)");
    // The count went out with the line above, so no flush is due.
    EXPECT_EQ(refusals.nextFlush(), std::nullopt);
}

TEST_F(RefusalLogTest, ACountLeftWhenRefusalsStopComesOutOnceASecondHasPassed) {
    refusals.refused("refused pid 1");
    refusals.refused("refused pid 2");
    now += 999ms;
    refusals.flush();
    EXPECT_EQ(log->texts("system").size(), 1u);
    now += 1ms;
    refusals.flush();
    EXPECT_EQ(log->texts("system").back(), "1 more refusal since the last one logged");
    refusals.flush();
    EXPECT_EQ(log->texts("system").size(), 2u);
    // Within a second of that line, a new refusal is counted again.
    refusals.refused("refused pid 3");
    EXPECT_EQ(log->texts("system").size(), 2u);
}

}  // namespace
}  // namespace lumivane::linux_os
