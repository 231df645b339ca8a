#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "platform/base/serial_queue.h"

namespace lumivane::shell {

// The app's main queue on the Qt event loop: tasks are posted to the GUI thread and run there one
// at a time, delayed tasks and timers are Qt timers. Any thread may submit; tasks submitted after
// the queue's context object is gone are dropped. Create it on the GUI thread.
class QtMainQueue final : public platform::SerialQueue {
public:
    explicit QtMainQueue(std::string label = "lumivane.main");
    ~QtMainQueue() override;

    const std::string& label() const override { return label_; }
    void async(platform::Task task) override;
    void asyncAfter(platform::Nanoseconds delay, platform::Task task) override;
    std::shared_ptr<platform::TimerSource> makeTimer() override;

    // The object the queue's tasks and timers live on (the GUI thread).
    QObject* context() const { return context_; }

private:
    const std::string label_;
    QObject* context_;
};

}  // namespace lumivane::shell
