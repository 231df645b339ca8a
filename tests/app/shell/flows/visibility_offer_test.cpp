/*
 * Tests the offer to make the virtual camera visible to other apps through a loopback device. An
 * offer looks for the device on a timer, runs a helper when asked and turns the outcome into a
 * message for the user. The fixture gives it a simulated device and two queues of one scheduler,
 * so a test decides when work runs and how much virtual time passes, then compares the counted
 * checks, helper runs and change notices. A separate test covers the wording of the outcomes
 * without a fixture.
 */
#include "app/shell/flows/visibility_offer.h"

#include <gtest/gtest.h>

#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_loopback_helper.h"

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;
using platform::LoopbackDevice;

// The offer over the simulated device and helper, in virtual time, rechecking every second.
class VisibilityOfferTest : public ::testing::Test {
protected:
    // Counts change notices from the moment the offer exists. Creating it only queues the first
    // look, so the observer is in place before that look can report anything.
    std::shared_ptr<VisibilityOffer> make() {
        auto offer = VisibilityOffer::create(device, mainQueue, workQueue, platform::Logger(log, "Lumivane", "app"), 1s);
        offer->willChange().observe([this] { ++changes; });
        return offer;
    }

    // Both queues below come from this scheduler, so the helper's work and its reply on the main
    // queue advance together in a fixed order.
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<platform::SerialQueue> workQueue = scheduler->makeSerialQueue("lumivane.loopback");
    std::shared_ptr<sim::SimLoopbackHelper> device = std::make_shared<sim::SimLoopbackHelper>();
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    int changes = 0;
};

TEST_F(VisibilityOfferTest, TheDeviceIsLookedForAtOnceAndAtEveryRefreshUntilItAppears) {
    auto offer = make();
    EXPECT_FALSE(offer->deviceMissing());  // not known before the first look
    scheduler->runUntilIdle();
    // Running until idle performs the first look but does not move the clock on to the next
    // recheck.
    EXPECT_EQ(device->checks(), 1);
    EXPECT_TRUE(offer->deviceMissing());
    EXPECT_EQ(changes, 1);

    scheduler->advance(3s);
    // One look at the start and one for each of the three seconds make four.
    EXPECT_EQ(device->checks(), 4);
    EXPECT_EQ(changes, 1);  // nothing changed, nobody told

    // Made by someone else (the helper run by hand): the line goes at the next refresh.
    device->setExists(true);
    scheduler->advance(1s);
    EXPECT_FALSE(offer->deviceMissing());
    EXPECT_EQ(changes, 2);

    offer.reset();
    scheduler->advance(3s);
    // The fifth look was the one that found the device. Three more seconds add none, so the timer
    // ends with the offer.
    EXPECT_EQ(device->checks(), 5);
}

TEST_F(VisibilityOfferTest, MakingItRunsTheHelperOnceShowsTheOutcomeAndLooksAgain) {
    auto offer = make();
    scheduler->runUntilIdle();
    ASSERT_TRUE(offer->canMake());
    // All three calls happen before the scheduler runs, so the offer must mark itself as busy at
    // once. Otherwise the second call would start another helper and ask the user for permission
    // twice.
    offer->makeVisible();
    offer->makeVisible();  // a second click while it runs
    offer->refresh();      // a refresh while it runs looks only afterwards
    EXPECT_TRUE(offer->making());
    EXPECT_FALSE(offer->canMake());
    EXPECT_EQ(offer->message(), VisibilityOffer::waiting);
    // Taken while the helper is still pending, so the difference below counts only the looks that
    // follow it.
    const int checks = device->checks();
    scheduler->runUntilIdle();

    EXPECT_EQ(device->runs(), 1);
    // The refresh asked for during the run and the look after it come to a single check.
    EXPECT_EQ(device->checks(), checks + 1);
    EXPECT_FALSE(offer->making());
    EXPECT_FALSE(offer->deviceMissing());
    const std::string done =
        "Lumivane is visible to all apps now. Added the v4l2loopback device “Lumivane” (/dev/video2). It comes back at "
        "every start.";
    EXPECT_EQ(offer->message(), done);
    EXPECT_EQ(log->texts("app"), std::vector<std::string>{"Lumivane: " + done});
}

TEST_F(VisibilityOfferTest, AFailedRunKeepsTheLineAndTheButton) {
    // The detail given here does not reach the message: a missing module has a fixed text that
    // tells the user which package to install.
    device->setNextResult({LoopbackDevice::Outcome::moduleMissing, "v4l2loopback is not installed."});
    auto offer = make();
    scheduler->runUntilIdle();
    offer->makeVisible();
    scheduler->runUntilIdle();
    EXPECT_TRUE(offer->deviceMissing());
    // A failed run must clear the busy state, or the user could not try again.
    EXPECT_TRUE(offer->canMake());
    EXPECT_EQ(offer->message(), "v4l2loopback isn’t installed. Install the package v4l2loopback-dkms, then try again.");
}

TEST_F(VisibilityOfferTest, WithoutAHelperThereIsNothingToRun) {
    // Set before the offer is created, so its first look already finds no helper. The device still
    // counts as missing, but making it is not offered.
    device->setHelperPresent(false);
    auto offer = make();
    scheduler->runUntilIdle();
    EXPECT_TRUE(offer->deviceMissing());
    EXPECT_FALSE(offer->canMake());
    // Calling it anyway must do nothing, not even leave a message.
    offer->makeVisible();
    scheduler->runUntilIdle();
    EXPECT_EQ(device->runs(), 0);
    EXPECT_TRUE(offer->message().empty());
}

TEST_F(VisibilityOfferTest, AnOfferGoneWhileTheHelperRunsIsNotCalledBack) {
    auto offer = make();
    scheduler->runUntilIdle();
    offer->makeVisible();
    // Drops the last reference while the helper is still queued. The run goes ahead and its
    // outcome is still logged, so neither may depend on the offer being alive.
    offer.reset();
    scheduler->runUntilIdle();
    EXPECT_EQ(device->runs(), 1);
    EXPECT_EQ(log->texts("app").size(), 1u);
}

TEST(VisibilityOfferTextTest, EachOutcomeReadsAsAPersonWouldSayIt) {
    using Outcome = LoopbackDevice::Outcome;
    struct Case {
        Outcome outcome;
        const char* detail;
        const char* text;
    };
    // The detail is used differently by outcome. After success it follows as its own sentence, and
    // for doneUntilRestart it replaces the standard one about the restart. A cancelled run puts it
    // in brackets, a failure after a colon, and a missing module ignores it. An empty detail must
    // leave no stray brackets or colon.
    const Case cases[] = {
        {Outcome::done, "", "Lumivane is visible to all apps now."},
        {Outcome::doneUntilRestart, "", "Lumivane is visible to all apps now. It lasts until the next restart."},
        {Outcome::doneUntilRestart, "It lasts until the next restart: /etc/modprobe.d/obs.conf sets its options.",
         "Lumivane is visible to all apps now. It lasts until the next restart: /etc/modprobe.d/obs.conf sets its "
         "options."},
        {Outcome::cancelled, "", "Nothing was changed: the administrator’s permission wasn’t given."},
        {Outcome::cancelled, "Error executing command as another user: Not authorized",
         "Nothing was changed: the administrator’s permission wasn’t given. (Error executing command as another "
         "user: Not authorized)"},
        {Outcome::moduleMissing, "anything",
         "v4l2loopback isn’t installed. Install the package v4l2loopback-dkms, then try again."},
        {Outcome::failed, "v4l2loopback is in use. Close the programs that use “Other”, then try again.",
         "Couldn’t make Lumivane visible to all apps: v4l2loopback is in use. Close the programs that use “Other”, "
         "then try again."},
        {Outcome::failed, "", "Couldn’t make Lumivane visible to all apps."},
    };
    for (const auto& [outcome, detail, text] : cases) {
        EXPECT_EQ(VisibilityOffer::describe({outcome, detail}), text) << detail;
    }
}

}  // namespace
}  // namespace lumivane::shell
