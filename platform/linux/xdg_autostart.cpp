/*
 * Reports, writes and removes the user's autostart entry. No state is cached: each status call
 * looks at the executable and the entry on disk, so an edit made by a desktop's settings shows up
 * at the next one. Registering checks the executable, builds the text and creates the folder
 * before it writes, so a failure in those steps leaves an existing entry as it was. An empty
 * status means success.
 */
#include "platform/linux/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/desktop/contained_removal.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/linux_texts.h"
#include "platform/linux/xdg_locations.h"

namespace lumivane::linux_os {

namespace {

// Registering, reading and removing share this name; after a change, entries written under the old
// one would stay behind and keep opening the app.
constexpr const char* entryName = "lumivane.desktop";

}  // namespace

XdgAutostart::XdgAutostart(platform::UserDirectories directories, std::filesystem::path executable, std::string icon,
                           std::shared_ptr<platform::FileSystem> files)
    : directories_(std::move(directories)),
      executable_(std::move(executable)),
      icon_(std::move(icon)),
      files_(std::move(files)) {}

std::filesystem::path XdgAutostart::entryPath() const { return xdg::autostartDirectory(directories_) / entryName; }

bool XdgAutostart::appIsInstalled() const {
    struct stat status {};
    // stat follows links, so a link to an executable file counts. The regular-file test is needed
    // because X_OK also succeeds on a folder that may be searched.
    return ::stat(executable_.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(executable_.c_str(), X_OK) == 0;
}

platform::LoginItemStatus XdgAutostart::status() {
    if (!appIsInstalled()) return platform::LoginItemStatus::notFound;
    if (!files_->exists(entryPath())) return platform::LoginItemStatus::notRegistered;
    const auto content = files_->readFile(entryPath());
    const auto* text = std::get_if<std::string>(&content);
    const auto keys = text ? desktopEntry::parse(*text) : std::nullopt;
    // An entry that can't be read or parsed counts as not registered, like a missing one.
    if (!keys) return platform::LoginItemStatus::notRegistered;
    auto is = [&](const char* key, const char* value) {
        const auto found = keys->find(key);
        return found != keys->end() && found->second == value;
    };
    // Either key switches an entry off while its file stays in place. The values are compared
    // exactly, and an absent key does not disable the entry.
    if (is("Hidden", "true") || is("X-GNOME-Autostart-enabled", "false")) return platform::LoginItemStatus::notRegistered;
    return platform::LoginItemStatus::enabled;
}

platform::Status XdgAutostart::registerItem() {
    if (!appIsInstalled()) {
        // bin/lumivane of the install folder, which is named.
        const auto folder = executable_.parent_path().parent_path();
        return platform::Error{"NSPOSIXErrorDomain", ENOENT,
                               "Lumivane isn't installed in " + displayPath(folder, directories_.home) + "."};
    }
    const auto text = desktopEntry::autostartEntry(executable_, icon_);
    if (!text) {
        return platform::Error{"NSPOSIXErrorDomain", EINVAL, "The install location's path can't be written in a desktop entry."};
    }
    if (auto failure = files_->createDirectories(xdg::autostartDirectory(directories_))) return failure;
    // Replaces the whole entry, including a Hidden=true that had switched it off.
    return files_->writeFileAtomically(entryPath(), *text);
}

platform::Status XdgAutostart::unregisterItem() {
    // Has to name the same file as entryPath(), here relative to the config folder. Whatever
    // outcome is not an error counts as success.
    const auto outcome = platform::removeItemInside(directories_.configHome, std::filesystem::path("autostart") / entryName);
    if (const auto* error = std::get_if<platform::Error>(&outcome)) return *error;
    return std::nullopt;
}

}  // namespace lumivane::linux_os
