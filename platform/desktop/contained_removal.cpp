/*
 * Removes a file or a folder tree by stepping through open directory descriptors instead of whole
 * paths, so a folder swapped for a link midway can't redirect a later step. removeItemInside()
 * checks the relative path, opens one folder after another from the base and hands the last name
 * to removeEntry(), which calls itself for subfolders. The inner helpers pass errno values up, and
 * the outer function turns them into an Error.
 */
#include "platform/desktop/contained_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lumivane::platform {

namespace {

Error posixError(int code, const std::string& what) {
    return Error{"NSPOSIXErrorDomain", code, what + ": " + std::strerror(code)};
}

int openDirectoryAt(int parentFd, const char* name) {
    int fd;
    do {
        // O_NOFOLLOW together with O_DIRECTORY makes a link fail here instead of being opened.
        fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Removes the entry `name` of the directory `parentFd`: a folder with its content, anything else
// (a link included) as itself. 0 or an errno value.
int removeEntry(int parentFd, const char* name) {
    struct stat status {};
    if (::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ::unlinkat(parentFd, name, 0) == 0 ? 0 : errno;

    const int fd = openDirectoryAt(parentFd, name);
    if (fd < 0) return errno;
    // From here the stream owns `fd`: closedir() closes it, and only a failed fdopendir() leaves
    // that to this function.
    DIR* directory = ::fdopendir(fd);
    if (!directory) {
        const int code = errno;
        ::close(fd);
        return code;
    }
    int failure = 0;
    while (true) {
        // readdir() returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (!entry) {
            if (errno != 0 && failure == 0) failure = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // A failed entry doesn't stop the loop: the others are still tried, and the first error is
        // the one returned.
        if (const int code = removeEntry(::dirfd(directory), entry->d_name); code != 0 && failure == 0) {
            failure = code;
        }
    }
    ::closedir(directory);
    if (failure != 0) return failure;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

std::variant<bool, Error> removeItemInside(const std::filesystem::path& base, const std::filesystem::path& relative) {
    const std::string what = "couldn't remove “" + relative.string() + "”";
    if (relative.empty() || relative.is_absolute()) return posixError(EINVAL, what);
    for (const auto& component : relative) {
        // A trailing slash is refused too: “logs/” ends in an empty component.
        if (component.empty() || component == "." || component == "..") return posixError(EINVAL, what);
    }

    int current = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        if (errno == ENOENT) return false;
        return posixError(errno, what);
    }
    const auto last = std::prev(relative.end());
    for (auto component = relative.begin(); component != last; ++component) {
        const int next = openDirectoryAt(current, component->c_str());
        // Saved before close(), which may change errno.
        const int code = errno;
        ::close(current);
        if (next < 0) {
            if (code == ENOENT) return false;
            // A link or a file where a folder should be: whatever it leads to is not ours.
            return posixError(code, what);
        }
        current = next;
    }
    const std::string name = last->string();
    struct stat status {};
    // Looked up first so that a missing item answers false, not the ENOENT that removeEntry()
    // would return.
    if (::fstatat(current, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        ::close(current);
        if (code == ENOENT) return false;
        return posixError(code, what);
    }
    const int code = removeEntry(current, name.c_str());
    ::close(current);
    if (code != 0) return posixError(code, what);
    return true;
}

}  // namespace lumivane::platform
