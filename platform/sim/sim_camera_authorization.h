#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/desktop/camera_authorization.h"

namespace lumivane::sim {

// The simulated system's camera permission. It starts with the status given; a request while the
// status is not determined is answered with `answer` (when set: the status becomes authorized or
// denied) or waits for `decide`. The user can change the status at any time, as in the settings.
// Main queue only.
class SimCameraAuthorization final : public platform::CameraAuthorization {
public:
    explicit SimCameraAuthorization(Status status = Status::authorized) : status_(status) {}

    Status status() const override { return status_; }
    void requestAccess(std::shared_ptr<platform::SerialQueue> queue, std::function<void(bool)> completion) override;

    void setStatus(Status status) { status_ = status; }
    // How the user answers later requests; none: they wait for `decide`.
    void setAnswer(std::optional<bool> granted) { answer_ = granted; }
    // The user answers the waiting request.
    void decide(bool granted);
    size_t requestCount() const { return requests_; }

private:
    void answer(bool granted, const std::shared_ptr<platform::SerialQueue>& queue, std::function<void(bool)> completion);

    Status status_;
    std::optional<bool> answer_;
    size_t requests_ = 0;
    std::shared_ptr<platform::SerialQueue> waitingQueue_;
    std::function<void(bool)> waiting_;
};

}  // namespace lumivane::sim
