#pragma once

#include <filesystem>
#include <memory>

#include "platform/camera_extension/system_extensions.h"

namespace lumivane::linux_os {

// The system's rule that the virtual camera is installed only for an app that runs from its install
// location: an activation from any other copy (a build tree, a download) fails with the
// unsupported-location code, which the installer turns into its "has to be in the Applications
// folder" status; everything else goes to the extension manager behind. Deactivation is never
// refused, so that an uninstall works from anywhere. Any thread.
class InstallLocationGate final : public platform::sysext::ExtensionManager {
public:
    InstallLocationGate(std::shared_ptr<platform::sysext::ExtensionManager> manager,
                        std::filesystem::path runningExecutable, std::filesystem::path installedExecutable)
        : manager_(std::move(manager)),
          runningExecutable_(std::move(runningExecutable)),
          installedExecutable_(std::move(installedExecutable)) {}

    void submitRequest(std::shared_ptr<platform::sysext::Request> request) override;

    // The same file, compared as resolved paths; a path that cannot be resolved matches nothing.
    static bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

private:
    const std::shared_ptr<platform::sysext::ExtensionManager> manager_;
    const std::filesystem::path runningExecutable_;
    const std::filesystem::path installedExecutable_;
};

}  // namespace lumivane::linux_os
