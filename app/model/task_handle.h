#pragma once

namespace lumivane::model {

// A task the model started on the main queue and may cancel: each step of the task checks it
// before it acts. Main queue only.
class TaskHandle {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

}  // namespace lumivane::model
