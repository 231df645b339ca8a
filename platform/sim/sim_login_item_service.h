#pragma once

#include <optional>

#include "platform/desktop/login_items.h"

namespace lumivane::sim {

// The simulated login-item service: registering enables the item, or leaves it waiting for the
// user's approval when told to; either call can be made to fail. Main queue only.
class SimLoginItemService final : public platform::LoginItemService {
public:
    platform::LoginItemStatus status() override { return status_; }
    platform::Status registerItem() override;
    platform::Status unregisterItem() override;

    void setStatus(platform::LoginItemStatus status) { status_ = status; }
    void requireApproval(bool required) { requireApproval_ = required; }
    void failNextCall(platform::Error error) { nextCallFails_ = std::move(error); }
    int unregisterCount() const { return unregisterCount_; }

private:
    platform::LoginItemStatus status_ = platform::LoginItemStatus::notRegistered;
    bool requireApproval_ = false;
    std::optional<platform::Error> nextCallFails_;
    int unregisterCount_ = 0;
};

}  // namespace lumivane::sim
