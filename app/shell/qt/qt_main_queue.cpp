/*
 * Posts tasks to the thread that owns a context object and builds one-shot and repeating timers
 * there. Calls made on other threads reach the Qt timers through a posted call. A timer source
 * runs only once it has been both scheduled and resumed, in either order, and cancelling it is
 * final. A generation number, raised by schedule() and cancel(), tells a timeout of old settings
 * from a current one.
 */
#include "app/shell/qt/qt_main_queue.h"

#include <QThread>
#include <QTimer>
#include <chrono>
#include <mutex>

namespace lumivane::shell {

namespace {

// Milliseconds for a Qt timer, rounded up so that a task never runs before its time.
int timerMilliseconds(platform::Nanoseconds delay) {
    // A delay of 1,200,000 ns gives 2 ms; zero or less gives 0, which asyncAfter() turns into a
    // plain post.
    if (delay <= platform::Nanoseconds::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// Runs `work` on the context's thread: at once when called there, else posted.
void onContextThread(QObject* context, std::function<void()> work) {
    if (QThread::currentThread() == context->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }
}

// A timer on the GUI thread. Its settings are kept under `lock` so that any thread may change
// them; the Qt timer itself is touched on the GUI thread only. The handler runs without the lock.
class QtTimerSource final : public platform::TimerSource, public std::enable_shared_from_this<QtTimerSource> {
public:
    explicit QtTimerSource(QObject* context) : context_(context) {}

    ~QtTimerSource() override {
        if (timer_) timer_->deleteLater();
    }

    void schedule(platform::Nanoseconds deadline, platform::Nanoseconds interval, platform::Nanoseconds) override {
        {
            std::lock_guard guard(lock);
            deadline_ = deadline;
            interval_ = std::max(interval, platform::Nanoseconds::zero());
            ++generation_;
        }
        restart();
    }

    void setEventHandler(platform::Task handler) override {
        std::lock_guard guard(lock);
        if (!cancelled_) handler_ = std::move(handler);
    }

    void resume() override {
        {
            std::lock_guard guard(lock);
            resumed_ = true;
        }
        restart();
    }

    void cancel() override {
        // Declared outside the locked block so that the handler and what it captured are destroyed
        // without the lock; a destructor calling back into this source would otherwise deadlock.
        platform::Task dropped;
        {
            std::lock_guard guard(lock);
            cancelled_ = true;
            ++generation_;
            std::swap(dropped, handler_);
        }
        restart();
    }

    bool isCancelled() const override {
        std::lock_guard guard(lock);
        return cancelled_;
    }

private:
    // Re-arms the Qt timer from the current settings, on the GUI thread.
    void restart() {
        if (!context_) return;
        onContextThread(context_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->arm();
        });
    }

    void arm() {
        platform::Nanoseconds deadline;
        uint64_t generation;
        {
            std::lock_guard guard(lock);
            if (!timer_) {
                timer_ = new QTimer(context_);
                // The default coarse type may fire early, which would undo the rounding up in
                // timerMilliseconds().
                timer_->setTimerType(Qt::PreciseTimer);
                timer_->setSingleShot(true);
                QObject::connect(timer_, &QTimer::timeout, context_, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->fire();
                });
            }
            if (cancelled_ || !resumed_ || !scheduled()) {
                timer_->stop();
                return;
            }
            deadline = deadline_;
            generation = generation_;
            armedGeneration_ = generation;
        }
        timer_->start(timerMilliseconds(deadline));
    }

    bool scheduled() const { return generation_ > 0; }

    void fire() {
        platform::Task handler;
        uint64_t generation;
        {
            std::lock_guard guard(lock);
            // Another thread may reschedule while a timeout is under way: armed at generation 1,
            // it finds 2 here and gives way to the arm() that schedule() posts.
            if (cancelled_ || armedGeneration_ != generation_) return;
            // Running a copy outside the lock lets the handler call schedule() or cancel() on this
            // source, as the mutex is not recursive.
            handler = handler_;
            generation = generation_;
        }
        if (handler) handler();
        std::lock_guard guard(lock);
        // A handler that rescheduled has already armed the timer with its new delay, which
        // starting the interval here would overwrite. An interval of zero means a single shot.
        if (cancelled_ || generation != generation_ || interval_ == platform::Nanoseconds::zero() || !timer_) return;
        timer_->start(timerMilliseconds(interval_));
    }

    QPointer<QObject> context_;
    mutable std::mutex lock;
    QPointer<QTimer> timer_;
    platform::Task handler_;
    // A delay counted from when arm() starts the Qt timer, not a point in time; resuming again
    // starts it anew.
    platform::Nanoseconds deadline_{0};
    platform::Nanoseconds interval_{0};
    uint64_t generation_ = 0;
    uint64_t armedGeneration_ = 0;
    bool resumed_ = false;
    bool cancelled_ = false;
};

}  // namespace

QtMainQueue::QtMainQueue(std::string label) : label_(std::move(label)), context_(new QObject) {}

// Deleting the context also drops tasks still posted to it and its child timers, so it is done on
// the context's own thread, elsewhere through the event loop.
QtMainQueue::~QtMainQueue() {
    if (QThread::currentThread() == context_->thread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

void QtMainQueue::async(platform::Task task) {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(platform::Nanoseconds delay, platform::Task task) {
    const int ms = timerMilliseconds(delay);
    if (ms == 0) {
        async(std::move(task));
        return;
    }
    onContextThread(context_, [context = context_, ms, task = std::move(task)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(task));
    });
}

// Shared ownership is required: without it weak_from_this() is empty and the timer would never be
// armed.
std::shared_ptr<platform::TimerSource> QtMainQueue::makeTimer() { return std::make_shared<QtTimerSource>(context_); }

}  // namespace lumivane::shell
