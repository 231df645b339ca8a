#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/desktop/platform_texts.h"
#include "platform/desktop/user_directories.h"

// The Linux backend's own wording for the situations the app describes to the user: what the
// capture system reports, and the Linux text for camera access. One table, reached by the
// platform's texts seam; the logic that picks a text never changes.
namespace lumivane::linux_os::texts {

inline constexpr std::string_view errorDomain = "lumivane.linux";

// The status line while the user may not open the cameras' device nodes.
inline constexpr std::string_view cameraAccessOff =
    "Camera access is off. Add yourself to the “video” group (sudo usermod -aG video $USER), then log out and back in.";

inline constexpr std::string_view usbRequestsUnavailable =
    "This system reaches the camera’s controls through its V4L2 driver, not as a raw USB device.";
inline constexpr std::string_view cameraDisconnected = "The camera was disconnected.";
inline constexpr std::string_view cameraStoppedAnswering = "The camera stopped sending pictures.";

// A camera's controls through the kernel's camera driver: a request the camera or its driver
// refused, one it did not answer in time, and a camera the driver offers no video node for.
inline constexpr std::string_view controlRefused = "The camera refused the request.";
inline constexpr std::string_view controlTimedOut = "The camera didn’t answer in time.";
inline constexpr std::string_view noCameraDriverNode = "The camera has no video device of the kernel’s camera driver.";

// The virtual camera is installed but PipeWire has not listed it for a while.
inline constexpr std::string_view virtualCameraNotLoaded =
    "The virtual camera is installed, but PipeWire hasn’t listed it yet. Logging out and back in usually fixes this.";

// The app's texts that name the system, in Linux's wording.
const platform::PlatformTexts& platformTexts();

// The system's reason for an errno, as strerror gives it ("Device or resource busy").
std::string reason(int error);

// Opening a camera: another program streams from it, the user may not open it, it is gone, or it
// failed otherwise; each with the system's reason.
std::string cameraInUse(std::string_view name, int error);
std::string cameraNotPermitted(std::string_view name, int error);
std::string cameraNotConnected(std::string_view name);
std::string cameraCannotStart(std::string_view name, int error);

}  // namespace lumivane::linux_os::texts

namespace lumivane::linux_os {

// The app's texts on a Linux desktop, naming the install location as the user knows it.
platform::PlatformTexts linuxTexts(const platform::UserDirectories& directories);

// A path as the user reads it: below the home directory with "~".
std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace lumivane::linux_os
