#pragma once

#include <filesystem>

#include "platform/base/error.h"

namespace lumivane::platform {

// The user's Trash. Any thread.
class Trash {
public:
    virtual ~Trash() = default;
    // Moves the item (a symbolic link as the link itself) to the Trash, where the user can restore
    // it from.
    virtual Status moveToTrash(const std::filesystem::path& item) = 0;
};

}  // namespace lumivane::platform
