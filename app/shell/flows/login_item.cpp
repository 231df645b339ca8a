/*
 * Keeps a cached login item status and a message line in step with the service: `setOn` asks for
 * the change, then `refreshStatus` reads back what the system made of it.
 */
#include "app/shell/flows/login_item.h"

namespace lumivane::shell {

LoginItem::LoginItem(std::shared_ptr<platform::LoginItemService> service, platform::PlatformTexts texts)
    : service_(std::move(service)), texts_(std::move(texts)), status_(service_->status()) {}

bool LoginItem::isOn() const {
    return status_ == platform::LoginItemStatus::enabled || status_ == platform::LoginItemStatus::requiresApproval;
}

void LoginItem::setOn(bool on) {
    const platform::Status failure = on ? service_->registerItem() : service_->unregisterItem();
    willChange_.assign(message_, failure ? "Couldn't change the login item: " + failure->localizedDescription
                                         : std::string());
    // Read back even after a failure; a pending approval then replaces the message just set.
    refreshStatus();
}

void LoginItem::refreshStatus() {
    willChange_.assign(status_, service_->status());
    if (status_ == platform::LoginItemStatus::requiresApproval) {
        willChange_.assign(message_, texts_.loginItemApproval);
    } else if (message_.starts_with("Allow Lumivane")) {
        // A failure text from `setOn` opens differently and stays.
        willChange_.assign(message_, std::string());
    }
}

}  // namespace lumivane::shell
