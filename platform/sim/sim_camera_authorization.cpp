/*
 * Settles a camera permission request at once from the current status or the preset answer, or
 * keeps its completion until `decide`; each path ends in `answer`, which settles an open status
 * and delivers the result.
 */
#include "platform/sim/sim_camera_authorization.h"

#include <utility>

namespace lumivane::sim {

void SimCameraAuthorization::requestAccess(std::shared_ptr<platform::SerialQueue> queue,
                                           std::function<void(bool)> completion) {
    ++requests_;
    if (status_ != Status::notDetermined) {
        answer(status_ == Status::authorized, queue, std::move(completion));
    } else if (answer_) {
        answer(*answer_, queue, std::move(completion));
    } else {
        waitingQueue_ = std::move(queue);
        waiting_ = std::move(completion);
    }
}

void SimCameraAuthorization::decide(bool granted) {
    // Both slots are emptied before the completion runs, so a completion that requests access
    // again does not meet the old request.
    auto completion = std::exchange(waiting_, nullptr);
    auto queue = std::exchange(waitingQueue_, nullptr);
    if (completion) answer(granted, queue, std::move(completion));
}

void SimCameraAuthorization::answer(bool granted, const std::shared_ptr<platform::SerialQueue>& queue,
                                    std::function<void(bool)> completion) {
    if (status_ == Status::notDetermined) status_ = granted ? Status::authorized : Status::denied;
    if (!completion) return;
    // Without a queue the completion runs inside this call, before `requestAccess` or `decide`
    // returns.
    if (!queue) return completion(granted);
    queue->async([completion = std::move(completion), granted] { completion(granted); });
}

}  // namespace lumivane::sim
