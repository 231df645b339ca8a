#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/camera_extension/camera_device_interface.h"
#include "platform/linux/linux_device_interface.h"
#include "platform/linux/packaged_install.h"
#include "platform/linux/user_service_manager.h"
#include "platform/media/pixel_buffer.h"
#include "platform/base/serial_queue.h"
#include "platform/camera_extension/system_extensions.h"

namespace lumivane::linux_os {

// What the app's composition root takes from the real Linux system for its frame path and its
// installer: the device interface to the virtual camera, the extension manager, and the canvas
// buffers in shared memory.
struct LinuxAppSystem {
    std::shared_ptr<LinuxDeviceInterface> deviceInterface;
    std::shared_ptr<UserServiceManager> extensionManager;
    std::shared_ptr<platform::PixelBufferAllocator> canvasBuffers;
};

// The app's backends, with `lumivane-extension` beside the app's executable (`appExecutable`, by
// default this process's own) or, in the Debian package's layout, in `../libexec/lumivane/`: it
// admits that executable as the app, and it is the only process the app sends frames to. For the
// `packaged` app, the package's extension and its user unit. `workQueue` runs the extension
// manager's requests. Fails with a reason when the user has no runtime directory.
std::variant<LinuxAppSystem, std::string> makeLinuxAppSystem(std::shared_ptr<platform::SerialQueue> workQueue,
                                                             std::filesystem::path appExecutable = {},
                                                             const std::optional<PackagedInstall>& packaged = std::nullopt);

}  // namespace lumivane::linux_os
