/*
 * Checks delivery, cancellation and lifetime of an observer list on simulated serial queues.
 * Notifying only queues the calls; handlers run when the test drives the scheduler, which lets a
 * test end an observation or the list in between.
 */
#include "platform/base/observer_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/scheduler.h"

namespace lumivane::platform {
namespace {

using Events = ObserverList<int, const std::string&>;

class ObserverListTest : public ::testing::Test {
protected:
    // A handler that records what it heard, tagged with `who`.
    Events::Handler recorder(std::string who) {
        // Event 1 with text "x" heard by "a" is recorded as "a:1x", so one list shows both who
        // heard what and in which order.
        return [this, who](int number, const std::string& text) {
            heard.push_back(who + ":" + std::to_string(number) + text);
        };
    }

    // Members are initialised in this order, and the queues are made from the scheduler, so it
    // must stay first.
    const std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    const std::shared_ptr<SerialQueue> first = scheduler->makeSerialQueue("first");
    const std::shared_ptr<SerialQueue> second = scheduler->makeSerialQueue("second");
    std::shared_ptr<Events> observers = std::make_shared<Events>();
    std::vector<std::string> heard;
};

TEST_F(ObserverListTest, EveryHandlerHearsEachEventLaterOnItsOwnQueueInOrder) {
    auto a = observers->add(first, recorder("a"));
    auto b = observers->add(second, recorder("b"));

    observers->notify(1, "x");
    observers->notify(2, "y");
    EXPECT_TRUE(heard.empty());
    scheduler->runUntilIdle();

    EXPECT_EQ(heard, (std::vector<std::string>{"a:1x", "b:1x", "a:2y", "b:2y"}));
}

TEST_F(ObserverListTest, AnEndedObservationHearsNothingMoreNotEvenEventsAlreadyOnTheirWay) {
    auto a = observers->add(first, recorder("a"));
    auto b = observers->add(first, recorder("b"));

    observers->notify(1, "x");
    // The event is already queued at this point, but releasing the handle must still silence it
    // for a; b shares the queue and is unaffected.
    a.reset();
    scheduler->runUntilIdle();
    observers->notify(2, "y");
    scheduler->runUntilIdle();

    EXPECT_EQ(heard, (std::vector<std::string>{"b:1x", "b:2y"}));
}

TEST_F(ObserverListTest, ObservationsAndEventsOutlivingTheListDoNothing) {
    auto a = observers->add(first, recorder("a"));
    observers->notify(1, "x");

    observers.reset();
    scheduler->runUntilIdle();
    // The handle was held until now, so the silence above came from the list's end. Releasing it
    // afterwards must do no harm.
    a.reset();

    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace lumivane::platform
