#pragma once

#include <filesystem>
#include <optional>

namespace lumivane::linux_os {

// Lumivane as its Debian package lays it out under /usr: the app in bin/, the virtual camera's
// extension and the loopback helper in libexec/lumivane/, the extension's user unit in
// lib/systemd/user/ and the licence in share/doc/lumivane/. The package manager installs and
// removes all of it; the app never writes there. Value type.
class PackagedInstall {
public:
    // The packaged install the running executable belongs to: its real location (through every
    // symbolic link) is bin/lumivane of /usr below `root`, with the packaged extension beside it.
    // None for a copy anywhere else, whatever that copy's folder holds. `root` is "/" but in tests.
    static std::optional<PackagedInstall> find(const std::filesystem::path& runningExecutable,
                                               const std::filesystem::path& root = "/");
    // The package's layout below `root`, whether it is installed or not.
    static PackagedInstall below(const std::filesystem::path& root) { return PackagedInstall(root / "usr"); }

    // "/usr" (below the root).
    const std::filesystem::path& prefix() const { return prefix_; }
    std::filesystem::path executable() const { return prefix_ / "bin" / "lumivane"; }
    std::filesystem::path extensionExecutable() const { return prefix_ / "libexec" / "lumivane" / "lumivane-extension"; }
    std::filesystem::path loopbackHelper() const { return prefix_ / "libexec" / "lumivane" / "lumivane-loopback-setup"; }
    std::filesystem::path userUnit() const { return prefix_ / "lib" / "systemd" / "user" / "lumivane-extension.service"; }
    std::filesystem::path license() const { return prefix_ / "share" / "doc" / "lumivane" / "copyright"; }

private:
    explicit PackagedInstall(std::filesystem::path prefix) : prefix_(std::move(prefix)) {}

    std::filesystem::path prefix_;
};

}  // namespace lumivane::linux_os
