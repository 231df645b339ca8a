#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

// Desktop entries (the freedesktop Desktop Entry format): the files through which the desktop
// lists, starts and autostarts applications.
namespace lumivane::linux_os::desktopEntry {

// A command line for the "Exec" key: each argument quoted by the format's rules where needed and
// escaped as a string value, "%" doubled. None when an argument cannot be written (a control
// character such as a newline).
std::optional<std::string> execValue(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// A path or text as a string value. None for a control character.
std::optional<std::string> stringValue(std::string_view text);

// The keys of the "[Desktop Entry]" group; none for a text that is not a desktop entry.
std::optional<std::map<std::string, std::string>> parse(std::string_view text);

// The entry that lists the installed app in the desktop's applications. None when a path in it
// cannot be written.
std::optional<std::string> launcherEntry(const std::filesystem::path& installedTree);

// The entry that opens the installed app's executable at login, marked as a login launch, with its
// icon (a path or an icon theme's name). None when either cannot be written.
std::optional<std::string> autostartEntry(const std::filesystem::path& executable, std::string_view icon);

}  // namespace lumivane::linux_os::desktopEntry

namespace lumivane::platform {
class FileSystem;
}

namespace lumivane::linux_os::desktopEntry {

// Writes the launcher entry of `installedTree` as "<applicationsDirectory>/<bundleID>.desktop".
platform::Status writeLauncherEntry(const std::filesystem::path& applicationsDirectory,
                                    const std::filesystem::path& installedTree, std::string_view bundleID,
                                    platform::FileSystem& files);

}  // namespace lumivane::linux_os::desktopEntry
