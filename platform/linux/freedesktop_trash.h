#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/desktop/trash.h"
#include "platform/desktop/user_directories.h"

namespace lumivane::linux_os {

// The user's Trash as the freedesktop Trash specification lays it out, so that every desktop's
// file manager shows what went there and can restore it: "$XDG_DATA_HOME/Trash" for items on the
// home's file system, the file system's own "$topdir/.Trash/$uid" (a sticky, unlinked folder) or
// "$topdir/.Trash-$uid" for others. Each item gets its ".trashinfo" first, claimed exclusively, and
// is then renamed in without replacing anything; an item is never copied. Any thread.
class FreedesktopTrash final : public platform::Trash {
public:
    explicit FreedesktopTrash(platform::UserDirectories directories) : directories_(std::move(directories)) {}

    platform::Status moveToTrash(const std::filesystem::path& item) override;

    std::filesystem::path homeTrash() const { return directories_.dataHome / "Trash"; }

    // A path as the ".trashinfo" file's "Path" key holds it: every byte but unreserved ones and
    // "/" percent-encoded.
    static std::string encodedPath(std::string_view path);

private:
    const platform::UserDirectories directories_;
};

}  // namespace lumivane::linux_os
