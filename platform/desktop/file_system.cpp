/*
 * Carries out file operations on the local disk and reports failures as values: a Status is empty
 * on success, and errors carry an errno value or one of the class's own codes. Simple operations
 * lean on std::filesystem with an error_code, so they don't throw for file system errors.
 * Replacing, reading and writing use system calls directly, because they depend on atomic renames,
 * on checking the opened file itself and on flushing to disk. A separate function finds the user's
 * data folder from the environment.
 */
#include "platform/desktop/file_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumivane::platform {

namespace {

Error posixError(int code, const std::string& what) {
    return Error{FileSystem::posixDomain, code, what + ": " + std::strerror(code)};
}

Status fromErrorCode(const std::error_code& code, const std::string& what) {
    if (!code) return std::nullopt;
    return posixError(code.value(), what);
}

// Writes all of `bytes` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take fewer bytes than asked: of 10 bytes with 4 written, the next turn sends
        // the remaining 6.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

bool LocalFileSystem::exists(const Path& path) {
    std::error_code ignored;
    // symlink_status() looks at the link itself, so a link whose target is gone still exists. A
    // path that can't be examined answers false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

Status LocalFileSystem::createDirectories(const Path& directory) {
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    return fromErrorCode(code, "couldn't create the folder “" + directory.string() + "”");
}

Status LocalFileSystem::copyItem(const Path& from, const Path& to) {
    std::error_code code;
    // A folder is copied whole, its symbolic links as links: nothing it points to is copied along.
    const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(from, code));
    const auto options = folder ? std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks
                                : std::filesystem::copy_options::none;
    // Neither set of options allows overwriting, so a file already at the target is an error.
    std::filesystem::copy(from, to, options, code);
    return fromErrorCode(code, "couldn't copy “" + from.filename().string() + "”");
}

Status LocalFileSystem::moveItem(const Path& from, const Path& to) {
    // rename() alone would silently replace an existing file. It also doesn't copy, so a move to
    // another file system fails with EXDEV.
    if (exists(to)) return posixError(EEXIST, "couldn't move “" + from.filename().string() + "”");
    std::error_code code;
    std::filesystem::rename(from, to, code);
    return fromErrorCode(code, "couldn't move “" + from.filename().string() + "”");
}

Status LocalFileSystem::replaceItem(const Path& original, const Path& replacement) {
    const std::string what = "couldn't replace “" + original.filename().string() + "”";
    if (::rename(replacement.c_str(), original.c_str()) == 0) return std::nullopt;
    // These codes mean rename() can't put one over the other: the original is a folder with
    // content (ENOTEMPTY, EEXIST), only the original is a folder (EISDIR), or only the replacement
    // is (ENOTDIR). Other errors are final.
    if (errno != ENOTEMPTY && errno != EEXIST && errno != EISDIR && errno != ENOTDIR) return posixError(errno, what);
    // A folder, or a folder in the place of something else: swap the two in one step, then remove
    // the old one from the replacement's name.
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, original.c_str(), RENAME_EXCHANGE) != 0) {
        return posixError(errno, what);
    }
    // After the swap the old item lies under the replacement's name. The new one is already in
    // place, so a failed cleanup doesn't turn the result into an error.
    std::error_code ignored;
    std::filesystem::remove_all(replacement, ignored);
    return std::nullopt;
}

Status LocalFileSystem::removeItem(const Path& path) {
    std::error_code code;
    // A missing path is no error: remove_all() then removes nothing.
    std::filesystem::remove_all(path, code);
    return fromErrorCode(code, "couldn't remove “" + path.filename().string() + "”");
}

std::variant<std::string, Error> LocalFileSystem::readFile(const Path& path, size_t maximumSize) {
    const std::string name = path.filename().string();
    // Not blocking: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return posixError(errno, "couldn't open “" + name + "”");
    struct stat info {};
    // Asks the open descriptor, not the path, so the checks and the reads below concern the same
    // file even if the name is reused meanwhile.
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return posixError(code, "couldn't read “" + name + "”");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{posixDomain, notARegularFile, "couldn't read “" + name + "”: it isn't a regular file"};
    }
    // Closes `fd`, so its result must be returned at once and `fd` not used again.
    auto tooLarge = [&] {
        ::close(fd);
        return Error{posixDomain, fileTooLarge, "couldn't read “" + name + "”: it is too large"};
    };
    if (static_cast<uintmax_t>(info.st_size) > maximumSize) return tooLarge();
    // The size read may differ from the one reported (a file still growing): stop past the limit.
    std::string content;
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return posixError(code, "couldn't read “" + name + "”");
        }
        if (got == 0) break;
        // The limit itself is allowed: with a maximum of 100000, a chunk of 65536 and one of 34464
        // fit exactly, and one byte more is refused.
        if (content.size() + static_cast<size_t>(got) > maximumSize) return tooLarge();
        content.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

Status LocalFileSystem::writeFileAtomically(const Path& path, std::string_view bytes) {
    const std::string name = path.filename().string();
    std::string temporary = (path.parent_path() / ("." + name + ".XXXXXX")).string();
    // The temporary file lies in the target's own folder, so the later rename stays within one
    // file system and is atomic. mkstemp() writes the name it chose into `temporary`.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return posixError(errno, "couldn't write “" + name + "”");
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return posixError(code, "couldn't write “" + name + "”");
    };
    // mkstemp() creates the file readable by its owner only, hence the fchmod(). fsync() comes
    // before the rename so that after a crash the final name can't point to content that never
    // reached the disk. errno is passed by value before fail() closes and unlinks, which may
    // change it.
    if (::fchmod(fd, 0644) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) return fail(errno);
    // fail() isn't used from here on, because it would close the descriptor a second time, and
    // that number may by then belong to another thread's file.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return posixError(code, "couldn't write “" + name + "”");
    }
    // When set, the call ends with the finished temporary file still on disk and `path` unchanged.
    if (interruptBeforeRename) return posixError(EINTR, "couldn't write “" + name + "”");
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return posixError(code, "couldn't write “" + name + "”");
    }
    // Make the rename itself durable.
    const Path directory = path.has_parent_path() ? path.parent_path() : Path(".");
    // The new content is already visible under its name, so failing to open or flush the folder
    // isn't reported.
    if (const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> userApplicationDataDirectory() {
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
        std::filesystem::path path(dataHome);
        // A relative XDG_DATA_HOME is passed over, and the home folder decides: HOME=/home/u gives
        // /home/u/.local/share.
        if (path.is_absolute()) return path;
    }
    std::filesystem::path home;
    if (const char* variable = std::getenv("HOME"); variable && *variable) {
        home = variable;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    }
    // A relative HOME ends here with none, since the password database is consulted only when HOME
    // is unset or empty.
    if (home.empty() || !home.is_absolute()) return std::nullopt;
    return home / ".local" / "share";
}

}  // namespace lumivane::platform
