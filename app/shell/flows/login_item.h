#pragma once

#include <memory>
#include <string>

#include "platform/desktop/login_items.h"
#include "platform/desktop/platform_texts.h"
#include "platform/base/will_change.h"

namespace lumivane::shell {

// The switch "Open Lumivane at login": the login item's status as the system reports it, and a
// line for the user under the switch. Observers hear of changes before they are applied. One per
// window content. Main queue only.
class LoginItem {
public:
    LoginItem(std::shared_ptr<platform::LoginItemService> service, platform::PlatformTexts texts);

    platform::LoginItemStatus status() const { return status_; }
    const std::string& message() const { return message_; }
    platform::WillChange& willChange() { return willChange_; }

    // On while enabled or waiting for the user's approval.
    bool isOn() const;
    void setOn(bool on);
    void refreshStatus();

private:
    const std::shared_ptr<platform::LoginItemService> service_;
    const platform::PlatformTexts texts_;
    platform::LoginItemStatus status_;
    std::string message_;
    platform::WillChange willChange_;
};

}  // namespace lumivane::shell
