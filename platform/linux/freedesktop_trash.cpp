/*
 * Moves a file or folder to the trash by renaming it, so the trash must lie on the item's own file
 * system. `moveToTrash` resolves the item's folder, compares devices and picks either the home
 * trash or one at the top of the item's mount. `moveInto` then claims a name by creating the info
 * file, and renames the item under that name. If the rename fails, the info file is removed again.
 * Nothing is copied, and failures are returned as POSIX errors.
 */
#include "platform/linux/freedesktop_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace lumivane::linux_os {

namespace {

// How many names "name", "name.2", … are tried before giving up.
constexpr int maximumNameAttempts = 10000;

// The code has to be saved from errno before other calls are made, since those may change it.
platform::Error posixError(int code, const std::string& what) {
    return platform::Error{"NSPOSIXErrorDomain", code, what + ": " + std::strerror(code)};
}

// Closes its descriptor on each return path of `moveInto`; copying is deleted because two owners
// would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// A folder of the trash, made 0700 when missing; it must be a real folder (not a link) of this user.
bool ensurePrivateFolder(const std::filesystem::path& folder) {
    // An existing entry is fine at this point; the lstat below decides whether it is acceptable,
    // and doesn't follow a link.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

// The mount point of the file system holding `folder` (a resolved path).
std::filesystem::path mountPoint(std::filesystem::path folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return folder;
    const dev_t device = status.st_dev;
    // Climbs while the parent is on the same device. With a volume mounted at /mnt/usb,
    // /mnt/usb/a/b climbs to /mnt/usb and stops there because /mnt is on another device. The root
    // has no relative path, which ends the loop.
    while (folder.has_relative_path()) {
        const auto parent = folder.parent_path();
        if (::stat(parent.c_str(), &status) != 0 || status.st_dev != device) break;
        folder = parent;
    }
    return folder;
}

// The trash of the file system mounted at `topdir`, made when missing. None when neither form is
// usable.
std::optional<std::filesystem::path> topdirTrash(const std::filesystem::path& topdir) {
    const std::string uid = std::to_string(::getuid());
    const auto shared = topdir / ".Trash";
    struct stat status {};
    // The shared folder counts only if it is a real folder with the sticky bit, which keeps users
    // from removing or renaming each other's entries. For uid 1000 the choices are .Trash/1000,
    // then .Trash-1000.
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) &&
        ensurePrivateFolder(shared / uid)) {
        return shared / uid;
    }
    const auto own = topdir / (".Trash-" + uid);
    if (ensurePrivateFolder(own)) return own;
    return std::nullopt;
}

// Local time without a zone, such as 2024-05-01T09:30:00: 19 characters, well within the buffer.
std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal that arrives before any byte is written is no failure; a short write just
        // continues from `written`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Moves `item` into `trash` under a free name, its info file claimed first.
platform::Status moveInto(const std::filesystem::path& trash, const std::filesystem::path& item,
                          const std::string& infoPath) {
    const std::string what = "couldn't move “" + item.filename().string() + "” to the Trash";
    if (!ensurePrivateFolder(trash) || !ensurePrivateFolder(trash / "files") || !ensurePrivateFolder(trash / "info")) {
        return posixError(errno ? errno : EACCES, what);
    }
    // Later steps name files relative to these descriptors, so they keep working in the same two
    // folders even if a path is renamed meanwhile.
    const Descriptor files(::open((trash / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Descriptor info(::open((trash / "info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!files.valid() || !info.valid()) return posixError(errno, what);

    const std::string content = "[Trash Info]\nPath=" + FreedesktopTrash::encodedPath(infoPath) +
                                "\nDeletionDate=" + deletionDate() + "\n";
    const std::string base = item.filename().string();
    for (int attempt = 1; attempt <= maximumNameAttempts; ++attempt) {
        // For a.txt the names tried are a.txt, a.txt.2, a.txt.3 and so on.
        const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::string infoName = name + ".trashinfo";
        // O_EXCL makes creation the claim: of two processes trying the same name, one succeeds and
        // the other gets EEXIST and moves on to the next.
        const int infoFd = ::openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (infoFd < 0) {
            if (errno == EEXIST) continue;
            return posixError(errno, what);
        }
        // The info is flushed before the item moves, so the record of where it came from comes
        // first.
        const bool written = writeAll(infoFd, content) && ::fsync(infoFd) == 0;
        ::close(infoFd);
        if (!written) {
            const int code = errno;
            ::unlinkat(info.get(), infoName.c_str(), 0);
            return posixError(code, what);
        }
        // RENAME_NOREPLACE refuses to overwrite an item that sits in the files folder without an
        // info file. That case ends in EEXIST: the claim is dropped and the next name tried.
        if (::renameat2(AT_FDCWD, item.c_str(), files.get(), name.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
        const int code = errno;
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (code == EEXIST) continue;
        return posixError(code, what);
    }
    return posixError(EEXIST, what);
}

}  // namespace

std::string FreedesktopTrash::encodedPath(std::string_view path) {
    std::string encoded;
    for (const char c : path) {
        // Unsigned, so that a byte above 0x7F prints as two digits: “é” becomes %C3%A9, and a
        // space %20.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                                c == '/';
        if (unreserved) {
            encoded += c;
        } else {
            // A percent sign, two digits and the terminating null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        }
    }
    return encoded;
}

platform::Status FreedesktopTrash::moveToTrash(const std::filesystem::path& given) {
    const std::string what = "couldn't move “" + given.filename().string() + "” to the Trash";
    std::error_code error;
    const auto absolute = std::filesystem::absolute(given, error).lexically_normal();
    const auto name = absolute.filename();
    // A path such as "/" or one ending in a slash has no last name, and is refused.
    if (error || name.empty() || name == "." || name == "..") return posixError(EINVAL, what);
    // The folder holding the item is resolved; the item itself is not, so a link goes as the link.
    const auto folder = std::filesystem::canonical(absolute.parent_path(), error);
    if (error) return posixError(error.value(), what);
    const auto item = folder / name;

    struct stat itemStatus {};
    // lstat describes a link itself, so a dangling link can be moved too, and the device compared
    // below is the link's own.
    if (::lstat(item.c_str(), &itemStatus) != 0) return posixError(errno, what);

    // Never fall back to some other folder when the home trash's place cannot be made.
    std::filesystem::create_directories(directories_.dataHome, error);
    struct stat dataStatus {};
    if (error || ::stat(directories_.dataHome.c_str(), &dataStatus) != 0) {
        return posixError(error ? error.value() : errno, what);
    }
    // A rename can't cross file systems, hence the device check. The home trash records the
    // absolute path.
    if (dataStatus.st_dev == itemStatus.st_dev) return moveInto(homeTrash(), item, item.string());

    const auto topdir = mountPoint(folder);
    const auto trash = topdirTrash(topdir);
    if (!trash) return posixError(EXDEV, what);
    // A mount's own trash records the path relative to its top, so it stays valid when the volume
    // is mounted elsewhere: /mnt/usb/docs/a.txt is stored as docs/a.txt.
    return moveInto(*trash, item, item.lexically_relative(topdir).string());
}

}  // namespace lumivane::linux_os
