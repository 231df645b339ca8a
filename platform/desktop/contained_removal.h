#pragma once

#include <filesystem>
#include <variant>

#include "platform/base/error.h"

namespace lumivane::platform {

// Removes the item at `relative` below the directory `base`, and everything in it, without ever
// leaving `base`: no component on the way is followed when it is a symbolic link, an item that is
// a link is removed as the link, and a folder's content is removed through the folder itself, so
// a link planted anywhere inside cannot lead the removal elsewhere. `relative` must name something
// strictly inside `base` (no "..", no "." and not empty). True when something was removed, false
// when nothing was there. Any thread.
std::variant<bool, Error> removeItemInside(const std::filesystem::path& base, const std::filesystem::path& relative);

}  // namespace lumivane::platform
