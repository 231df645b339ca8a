#include "platform/linux/linux_app_system.h"

#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/linux/sink_socket.h"

namespace lumivane::linux_os {

std::variant<LinuxAppSystem, std::string> makeLinuxAppSystem(std::shared_ptr<platform::SerialQueue> workQueue,
                                                             std::filesystem::path appExecutable,
                                                             const std::optional<PackagedInstall>& packaged) {
    if (appExecutable.empty()) {
        std::error_code error;
        appExecutable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return "cannot tell this program's path: " + error.message();
    }
    auto socketPath = sinkSocketPath();
    if (auto* failure = std::get_if<std::string>(&socketPath)) return *failure;
    const auto socket = std::get<std::filesystem::path>(socketPath);
    UserServiceManager::Settings settings{
        .extensionExecutable = packaged ? packaged->extensionExecutable() : appExecutable.parent_path() / "lumivane-extension",
        .extensionArguments = {"--app", packaged ? packaged->executable().string() : appExecutable.string()},
        .socketPath = socket,
        .unitDirectory = UserServiceManager::defaultUnitDirectory().value_or(std::filesystem::path{}),
        .packagedUnit = packaged ? std::optional(packaged->userUnit()) : std::nullopt,
        .workQueue = std::move(workQueue),
    };
    return LinuxAppSystem{std::make_shared<LinuxDeviceInterface>(socket),
                          UserServiceManager::create(std::move(settings)),
                          std::make_shared<MemfdPixelBufferAllocator>()};
}

}  // namespace lumivane::linux_os
