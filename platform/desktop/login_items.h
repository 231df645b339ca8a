#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace lumivane::platform {

// The argument with which the system opens the app at login; the app's only way to tell a login
// launch from an ordinary one.
inline constexpr std::string_view loginLaunchArgument = "--launched-at-login";

// Whether the app opens at login, as the system's login-item service reports it.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// The system's service that opens the app itself at login. Main queue only.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    virtual Status registerItem() = 0;
    virtual Status unregisterItem() = 0;
};

}  // namespace lumivane::platform
