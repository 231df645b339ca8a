/*
 * Derives the user's folders from the environment, with the password database as the fallback for
 * the home directory. userDirectories collects the base folders into one value; the folder
 * functions only append names to it and neither check nor create anything on disk.
 */
#include "platform/linux/xdg_locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumivane::linux_os::xdg {

namespace {

// Unset, empty and relative values all count as absent. Normalising works on the text alone:
// "/data/./a/../b" becomes "/data/b", with no links resolved.
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path.lexically_normal();
}

}  // namespace

std::optional<platform::UserDirectories> userDirectories() {
    std::filesystem::path home;
    if (const auto variable = absoluteVariable("HOME")) {
        home = *variable;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    }
    // Still needed after the fallback, because the password entry's path has not been checked for
    // being absolute.
    if (home.empty() || !home.is_absolute()) return std::nullopt;
    return platform::UserDirectories{
        .home = home,
        .dataHome = absoluteVariable("XDG_DATA_HOME").value_or(home / ".local" / "share"),
        .configHome = absoluteVariable("XDG_CONFIG_HOME").value_or(home / ".config"),
        .cacheHome = absoluteVariable("XDG_CACHE_HOME").value_or(home / ".cache"),
        .stateHome = absoluteVariable("XDG_STATE_HOME").value_or(home / ".local" / "state"),
    };
}

// Built from the home directory, so XDG_DATA_HOME does not move the installation.
std::filesystem::path installLocation(const platform::UserDirectories& directories) {
    return directories.home / ".local" / "opt" / "Lumivane";
}

std::filesystem::path applicationsDirectory(const platform::UserDirectories& directories) {
    return directories.dataHome / "applications";
}

std::filesystem::path autostartDirectory(const platform::UserDirectories& directories) {
    return directories.configHome / "autostart";
}

// Linux appends " (deleted)" to this link once the running file has been removed, so the result
// need not name an existing file.
std::optional<std::filesystem::path> runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace lumivane::linux_os::xdg
