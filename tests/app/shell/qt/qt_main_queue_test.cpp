/*
 * Checks that tasks and timers posted to the queue run later from the Qt event loop. Nothing runs
 * until a test spins that loop with `QTRY_` macros or `qWait`, so what is checked before the spin
 * shows what had been merely posted. Tasks capture the test's locals by reference, and those
 * locals outlive the spin.
 */
#include "app/shell/qt/qt_main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <thread>

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;

TEST(QtMainQueueTest, TasksFromAnyThreadRunOnTheGuiThreadInOrder) {
    QtMainQueue queue;
    std::vector<int> order;
    std::vector<bool> onGui;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            // `i` is captured by value because the loop has moved on by the time the task runs.
            queue.async([&, i] {
                order.push_back(i);
                onGui.push_back(QThread::currentThread() == qApp->thread());
            });
        }
    });
    // Joining first fixes the order: 0, 1 and 2 are posted before 3.
    worker.join();
    queue.async([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());  // posted, never run inline
    QTRY_COMPARE(order.size(), 4u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(onGui, (std::vector<bool>{true, true, true}));
}

TEST(QtMainQueueTest, DelayedTasksWaitTheirTime) {
    QtMainQueue queue;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 ranAfter = -1;
    queue.asyncAfter(60ms, [&] { ranAfter = elapsed.elapsed(); });
    QTRY_VERIFY(ranAfter >= 0);
    EXPECT_GE(ranAfter, 60);
}

TEST(QtMainQueueTest, ARepeatingTimerFiresUntilCancelled) {
    QtMainQueue queue;
    auto timer = queue.makeTimer();
    int firings = 0;
    timer->setEventHandler([&] {
        if (++firings == 3) timer->cancel();
    });
    // With no initial delay a running timer would fire well within the 30 ms wait, so zero firings
    // there shows that it waits for `resume`.
    timer->schedule(0ns, 10ms, 0ns);
    QTest::qWait(30);
    EXPECT_EQ(firings, 0);  // made suspended
    timer->resume();
    QTRY_COMPARE(firings, 3);
    QTest::qWait(50);
    EXPECT_EQ(firings, 3);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(QtMainQueueTest, RescheduleReplacesTheOldDeadlineAndAZeroIntervalFiresOnce) {
    QtMainQueue queue;
    auto timer = queue.makeTimer();
    int firings = 0;
    timer->setEventHandler([&] { ++firings; });
    timer->schedule(10s, 0ns, 0ns);
    timer->resume();
    // The old deadline of 10 s lies beyond the default timeout of `QTRY_COMPARE`, so the firing
    // must come from the new 5 ms one.
    timer->schedule(5ms, 0ns, 0ns);
    QTRY_COMPARE(firings, 1);
    QTest::qWait(40);
    EXPECT_EQ(firings, 1);
}

TEST(QtMainQueueTest, TasksOfADestroyedQueueAreDropped) {
    bool ran = false;
    {
        QtMainQueue queue;
        // The loop doesn't run before the queue is destroyed, so the task is still pending then.
        queue.async([&] { ran = true; });
    }
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumivane::shell
