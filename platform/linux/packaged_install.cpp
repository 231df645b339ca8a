#include "platform/linux/packaged_install.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::linux_os {

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<PackagedInstall> PackagedInstall::find(const std::filesystem::path& runningExecutable,
                                                     const std::filesystem::path& root) {
    std::error_code error;
    const auto running = std::filesystem::canonical(runningExecutable, error);
    if (error) return std::nullopt;
    const auto resolvedRoot = std::filesystem::canonical(root, error);
    if (error) return std::nullopt;
    const auto install = below(resolvedRoot);
    // The folder may be reached through links (/bin on a merged /usr), the executable itself may not:
    // a link there to a program elsewhere is that program's copy, not the package's.
    const auto bin = std::filesystem::canonical(install.prefix() / "bin", error);
    if (error || running != bin / "lumivane" || !isExecutableFile(install.extensionExecutable())) return std::nullopt;
    return install;
}

}  // namespace lumivane::linux_os
