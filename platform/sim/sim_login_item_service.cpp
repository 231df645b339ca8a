/*
 * Registers and unregisters a login item purely in memory; a pending failure is handed out first
 * and leaves the status untouched.
 */
#include "platform/sim/sim_login_item_service.h"

namespace lumivane::sim {

platform::Status SimLoginItemService::registerItem() {
    if (nextCallFails_) {
        platform::Status failure = std::move(nextCallFails_);
        // A moved-from optional still holds a value, so without this reset the later calls would
        // fail too.
        nextCallFails_.reset();
        return failure;
    }
    status_ = requireApproval_ ? platform::LoginItemStatus::requiresApproval : platform::LoginItemStatus::enabled;
    return std::nullopt;
}

platform::Status SimLoginItemService::unregisterItem() {
    ++unregisterCount_;
    if (nextCallFails_) {
        platform::Status failure = std::move(nextCallFails_);
        nextCallFails_.reset();
        return failure;
    }
    status_ = platform::LoginItemStatus::notRegistered;
    return std::nullopt;
}

}  // namespace lumivane::sim
