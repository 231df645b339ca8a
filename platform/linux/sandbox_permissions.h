#pragma once

#include "platform/desktop/privacy_permissions.h"

namespace lumivane::linux_os {

// Per-app camera permissions on Linux exist only for sandboxed apps (the desktop portal's
// permission store); an app outside a sandbox opens cameras through the device's own file
// permissions, so there is nothing to reset and nothing is logged. Inside a sandbox the reset is
// reported as not done, so the user hears of it. Main queue only.
class SandboxPermissions final : public platform::PrivacyPermissions {
public:
    platform::Status reset(const std::string& bundleID) override;
};

}  // namespace lumivane::linux_os
