#pragma once

#include <filesystem>
#include <optional>

#include "platform/desktop/user_directories.h"

// Where a Linux desktop keeps the user's files, by the XDG Base Directory rules, and where
// Lumivane installs itself for the user.
namespace lumivane::linux_os::xdg {

// The user's directories from the environment: each $XDG_*_HOME when it is an absolute path, else
// its default below the home directory. None when no absolute home directory is known.
std::optional<platform::UserDirectories> userDirectories();

// The one place Lumivane is installed to for its user, "~/.local/opt/Lumivane".
std::filesystem::path installLocation(const platform::UserDirectories& directories);

// The desktop's applications folder, "$XDG_DATA_HOME/applications".
std::filesystem::path applicationsDirectory(const platform::UserDirectories& directories);

// "$XDG_CONFIG_HOME/autostart".
std::filesystem::path autostartDirectory(const platform::UserDirectories& directories);

// The running process's executable, resolved.
std::optional<std::filesystem::path> runningExecutable();

}  // namespace lumivane::linux_os::xdg
