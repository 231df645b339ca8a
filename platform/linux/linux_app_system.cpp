/*
 * Settles the paths of the app, its extension and their socket, then builds the three backends
 * from them. The device interface and the service manager get the same extension and socket path,
 * so that the one talks to the service the other sets up. A path that cannot be found out ends it
 * with a reason before any backend is made.
 */
#include "platform/linux/linux_app_system.h"

#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/linux/sink_socket.h"

namespace lumivane::linux_os {

namespace {

// The app's extension: beside it in the install tree, or where the Debian package puts it
// (`../libexec/lumivane/` of the app's `bin`).
std::filesystem::path extensionOf(const std::filesystem::path& app) {
    // For "/usr/bin/app" the candidates are "/usr/bin/lumivane-extension" and
    // "/usr/libexec/lumivane/lumivane-extension".
    const auto beside = app.parent_path() / "lumivane-extension";
    const auto packaged = app.parent_path().parent_path() / "libexec" / "lumivane" / "lumivane-extension";
    std::error_code error;
    // The packaged place is taken only if the first is absent and it exists itself. With neither
    // there, the path beside the app is returned, so the result may name a missing file.
    if (!std::filesystem::exists(beside, error) && std::filesystem::exists(packaged, error)) return packaged;
    return beside;
}

}  // namespace

std::variant<LinuxAppSystem, std::string> makeLinuxAppSystem(std::shared_ptr<platform::SerialQueue> workQueue,
                                                             std::filesystem::path appExecutable,
                                                             const std::optional<PackagedInstall>& packaged) {
    if (appExecutable.empty()) {
        std::error_code error;
        // The kernel's link to the running executable, which doesn't depend on argv or the working
        // directory.
        appExecutable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return "cannot tell this program's path: " + error.message();
    }
    auto socketPath = sinkSocketPath();
    if (auto* failure = std::get_if<std::string>(&socketPath)) return *failure;
    const auto socket = std::get<std::filesystem::path>(socketPath);
    const auto extension = packaged ? packaged->extensionExecutable() : extensionOf(appExecutable);
    // `extension` and `socket` are copied in, as the device interface below needs them too.
    UserServiceManager::Settings settings{
        .extensionExecutable = extension,
        .extensionArguments = {"--app", packaged ? packaged->executable().string() : appExecutable.string()},
        .socketPath = socket,
        .unitDirectory = UserServiceManager::defaultUnitDirectory().value_or(std::filesystem::path{}),
        .packagedUnit = packaged ? std::optional(packaged->userUnit()) : std::nullopt,
        .workQueue = std::move(workQueue),
    };
    return LinuxAppSystem{std::make_shared<LinuxDeviceInterface>(extension, socket),
                          UserServiceManager::create(std::move(settings)),
                          std::make_shared<MemfdPixelBufferAllocator>()};
}

}  // namespace lumivane::linux_os
