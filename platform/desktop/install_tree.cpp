/*
 * Decides whether a folder is an install tree by the marker file inside it. `containing` climbs
 * from an executable to the candidate folder, `isInstallTree` compares identifiers, and `read`
 * fetches the marker through `openBelow` and hands its text to `parseVersionFile`. A missing,
 * linked, oversized or malformed marker ends as none or false. No state is kept between calls.
 */
#include "platform/desktop/install_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumivane::platform::installTree {

namespace {

// Anything longer is not a version file of ours.
constexpr size_t maximumVersionFileSize = 4096;

// Opens `relative` below the directory `directoryFd`, one component at a time, never following a
// symbolic link. -1 when any component is missing, a link or of the wrong kind. The last component
// is opened without waiting, so that a FIFO or a device in its place never blocks the caller.
int openBelow(int directoryFd, const std::filesystem::path& relative) {
    // The walk closes each directory as it steps down, so it starts from a duplicate and leaves
    // the caller's descriptor open. The caller closes the returned one too.
    int current = ::dup(directoryFd);
    if (current < 0) return -1;
    auto component = relative.begin();
    while (component != relative.end()) {
        const std::string name = component->string();
        const bool last = std::next(component) == relative.end();
        // O_NOFOLLOW guards only the final name of a path, hence one `openat` per component:
        // `share` and `lumivane` must be directories, `version` gets O_NONBLOCK.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
        int next;
        do {
            next = ::openat(current, name.c_str(), flags);
        } while (next < 0 && errno == EINTR);
        ::close(current);
        if (next < 0) return -1;
        current = next;
        ++component;
    }
    return current;
}

// Without the cast, bytes from 0x80 up (UTF-8 text) would be negative where char is signed, and be
// refused.
bool isPrintable(std::string_view value) {
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::optional<BundleInfo> parseVersionFile(std::string_view text) {
    if (text.size() > maximumVersionFileSize) return std::nullopt;
    BundleInfo info;
    bool header = false;
    bool identifier = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes the rest of the text and ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!header) {
            if (line != versionFileHeader) return std::nullopt;
            header = true;
            continue;
        }
        if (line.empty() || line.front() == '#') continue;
        // The first '=' splits, so `CFBundleVersion=1=2` gives "1=2". Unknown keys pass, but still
        // need an '=' and printable text.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || !isPrintable(line)) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "Identifier") {
            // A second identifier voids the file; for a repeated version key the last value wins.
            if (identifier || value.empty()) return std::nullopt;
            info.identifier = value;
            identifier = true;
        } else if (key == "CFBundleVersion") {
            info.bundleVersion = value;
        } else if (key == "CFBundleShortVersionString") {
            info.bundleShortVersionString = value;
        }
    }
    if (!identifier) return std::nullopt;
    return info;
}

std::optional<BundleInfo> read(const std::filesystem::path& tree) {
    const int treeFd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (treeFd < 0) return std::nullopt;
    const int fd = openBelow(treeFd, std::filesystem::path(versionFile));
    ::close(treeFd);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::string text;
    // Asked of the open descriptor, so the check and the read concern the same file.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<size_t>(status.st_size) <= maximumVersionFileSize) {
        // One byte beyond the limit: a file that grew since `fstat` is refused for its size, not
        // parsed cut short.
        text.resize(maximumVersionFileSize + 1);
        size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<size_t>(got);
        }
        text.resize(filled);
    }
    ::close(fd);
    // Text left empty by a failed check has no identifier, so it parses to none.
    return parseVersionFile(text);
}

bool isInstallTree(const std::filesystem::path& tree, std::string_view identifier) {
    const auto info = read(tree);
    return info && info->identifier == identifier;
}

std::optional<std::filesystem::path> containing(const std::filesystem::path& executable,
                                                std::string_view identifier) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(executable, error);
    if (error) return std::nullopt;
    // Qualified because the parameter `executable` hides the constant.
    const std::filesystem::path expected(installTree::executable);
    const auto bin = resolved.parent_path();
    // `/opt/x/bin/lumivane` passes and gives the tree `/opt/x`.
    if (resolved.filename() != expected.filename() || bin.filename() != expected.parent_path()) return std::nullopt;
    auto tree = bin.parent_path();
    if (!isInstallTree(tree, identifier)) return std::nullopt;
    return tree;
}

}  // namespace lumivane::platform::installTree
