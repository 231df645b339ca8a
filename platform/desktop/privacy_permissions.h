#pragma once

#include <string>

#include "platform/base/error.h"

namespace lumivane::platform {

// The permissions the system keeps per app (the camera's). Main queue only.
class PrivacyPermissions {
public:
    virtual ~PrivacyPermissions() = default;
    // Forgets every permission given to the app `bundleID`; an error when it could not be asked.
    virtual Status reset(const std::string& bundleID) = 0;
};

}  // namespace lumivane::platform
