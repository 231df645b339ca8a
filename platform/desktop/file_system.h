#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/error.h"

namespace lumivane::platform {

// The file operations the app needs, each answering with an error instead of throwing. Any thread.
class FileSystem {
public:
    using Path = std::filesystem::path;

    static constexpr const char* posixDomain = "NSPOSIXErrorDomain";
    static constexpr int64_t noSuchFile = ENOENT;
    static constexpr int64_t notARegularFile = EINVAL;
    static constexpr int64_t fileTooLarge = EFBIG;
    static constexpr size_t unlimitedSize = SIZE_MAX;

    virtual ~FileSystem() = default;
    virtual bool exists(const Path& path) = 0;
    virtual Status createDirectories(const Path& directory) = 0;
    // Copies a file, or a folder with everything in it (links as links).
    virtual Status copyItem(const Path& from, const Path& to) = 0;
    // Fails when something is at `to` already.
    virtual Status moveItem(const Path& from, const Path& to) = 0;
    // Puts `replacement` in the place of `original` in one step, keeping no backup; folders too.
    virtual Status replaceItem(const Path& original, const Path& replacement) = 0;
    virtual Status removeItem(const Path& path) = 0;
    // Reads a whole regular file (a symbolic link to one counts) without ever waiting for a writer:
    // fails with `noSuchFile` when nothing or a dangling link is at the path, `notARegularFile` for
    // a folder, pipe, socket or device, and `fileTooLarge` when it holds more than `maximumSize`
    // bytes. Codes are POSIX error numbers in `posixDomain`.
    virtual std::variant<std::string, Error> readFile(const Path& path, size_t maximumSize = unlimitedSize) = 0;
    // Writes the whole file or nothing: a temporary file in the same directory, flushed to disk,
    // then renamed over the target. A crash at any point leaves the old file or the new one.
    virtual Status writeFileAtomically(const Path& path, std::string_view bytes) = 0;
};

// The local disk. `interruptBeforeRename` makes atomic writes stop after the temporary file is
// written and flushed, as if the process died there (the temporary file stays).
class LocalFileSystem final : public FileSystem {
public:
    bool exists(const Path& path) override;
    Status createDirectories(const Path& directory) override;
    Status copyItem(const Path& from, const Path& to) override;
    Status moveItem(const Path& from, const Path& to) override;
    Status replaceItem(const Path& original, const Path& replacement) override;
    Status removeItem(const Path& path) override;
    std::variant<std::string, Error> readFile(const Path& path, size_t maximumSize = unlimitedSize) override;
    Status writeFileAtomically(const Path& path, std::string_view bytes) override;

    bool interruptBeforeRename = false;
};

// The user's directory for application data on this system: $XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share. None when no home directory is known.
std::optional<std::filesystem::path> userApplicationDataDirectory();

}  // namespace lumivane::platform
