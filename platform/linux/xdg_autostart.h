#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop/file_system.h"
#include "platform/desktop/login_items.h"
#include "platform/desktop/user_directories.h"

namespace lumivane::linux_os {

// The login item as an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/lumivane.desktop", that
// opens the installed app with the login marker. Enabled while the entry exists and is not hidden;
// not found while the installed app is missing. Nothing here waits for approval. Main queue only.
class XdgAutostart final : public platform::LoginItemService {
public:
    // `executable` is the installed app's (bin/lumivane of its install folder), `icon` what the
    // entry shows: a path, or the name of an icon of the desktop's theme.
    XdgAutostart(platform::UserDirectories directories, std::filesystem::path executable, std::string icon,
                 std::shared_ptr<platform::FileSystem> files);

    platform::LoginItemStatus status() override;
    platform::Status registerItem() override;
    platform::Status unregisterItem() override;

    std::filesystem::path entryPath() const;

private:
    bool appIsInstalled() const;

    const platform::UserDirectories directories_;
    const std::filesystem::path executable_;
    const std::string icon_;
    const std::shared_ptr<platform::FileSystem> files_;
};

}  // namespace lumivane::linux_os
