#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/composition/app_delegate.h"
#include "app/shell/flows/extension_installer.h"
#include "platform/desktop/camera_authorization.h"
#include "platform/camera_extension/camera_device_interface.h"
#include "platform/media/capture.h"
#include "platform/base/host_clock.h"
#include "platform/base/log.h"
#include "platform/media/pixel_buffer.h"
#include "platform/desktop/platform_texts.h"
#include "platform/desktop/preferences.h"
#include "platform/base/serial_queue.h"
#include "platform/usb/usb_host.h"
#include "platform/base/wall_clock.h"
#include "platform/desktop/workspace.h"

namespace lumivane::shell {

// The app composed alike on every system it runs on: the sink sender over the virtual camera's
// device interface, the capture engine, camera discovery, the preferences and saved settings, and
// the model's collaborators. Each system hands in only what is its own. Main queue only.
struct AppComposition {
    std::shared_ptr<ExtensionInstaller> installer;
    std::shared_ptr<platform::cmio::DeviceInterface> deviceInterface;
    std::shared_ptr<platform::capture::CaptureSystem> captureSystem;
    std::shared_ptr<platform::UsbHost> usb;
    std::shared_ptr<platform::CameraAuthorization> authorization;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<platform::QueueFactory> queues;
    std::shared_ptr<platform::SerialQueue> mainQueue;
    std::shared_ptr<platform::HostClock> clock;
    std::shared_ptr<platform::WallClock> wallClock;
    std::shared_ptr<platform::Log> log;
    platform::PlatformTexts texts;
    // Whether the device interface may keep a caller waiting (a real extension that does not
    // answer): then the sink opens, is checked and stops on a queue of its own, off the main queue.
    bool sinkOffMainQueue = false;
    // Where canvas buffers come from; none for plain process memory.
    std::shared_ptr<platform::PixelBufferAllocator> canvasBuffers;
    bool startedByRestart = false;
    std::function<void()> restartApp;
    // Where the preferences and saved settings live instead of the user's directories.
    std::optional<std::filesystem::path> dataDirectory;
    // A folder of this app's own inside Lumivane's folders, for an app whose files must never mix
    // with the installed app's; empty for the installed app's own places.
    std::filesystem::path subfolder;
    // The preferences when no file can hold them.
    std::shared_ptr<platform::Preferences> unsavedPreferences;

    // The preferences file: in `dataDirectory`, else in the user's configuration directory; none
    // without one.
    std::optional<std::filesystem::path> preferencesFile() const;
    // The saved settings (profiles.json): in `dataDirectory`, else in the user's data directory.
    std::filesystem::path profilesFile() const;
    // The delegate's set-up; the system adds what only it has (install flows, menus, texts).
    AppDelegate::Setup setup() const;
};

}  // namespace lumivane::shell
