#pragma once

#include <string>
#include <string_view>

#include "platform/base/four_cc.h"

// The fixed identities of the virtual camera. The device ID binds the two deliverables: the app
// finds the virtual camera among the system's cameras by it.
namespace lumivane::extension {

inline constexpr std::string_view deviceName = "Lumivane";
inline constexpr std::string_view deviceID = "6B1F2B7E-5C0A-4D0E-9C77-2E4F5C1A9D10";
inline constexpr std::string_view outputStreamID = "0C3A7D52-8E1B-4F61-A3B9-7D2E5F8A4C11";
inline constexpr std::string_view sinkStreamID = "9E4D1B73-2A6C-4B08-8F15-3C7A6D9E2B12";
inline constexpr std::string_view providerManufacturer = "Lumivane";
inline constexpr std::string_view deviceModel = "Lumivane";
inline constexpr platform::FourCC deviceTransportType = platform::fourCC("virt");
inline constexpr std::string_view deviceQueueLabel = "lumivane.frames";

inline constexpr std::string_view framesCategory = "frames";
inline constexpr std::string_view sinkCategory = "sink";

// The canvas every frame of the virtual camera has.
inline constexpr int canvasWidth = 1920;
inline constexpr int canvasHeight = 1080;
inline constexpr platform::FourCC canvasPixelFormat = platform::pixel_format::bgra;

// The app's bundle identifier (a build setting shared with the app): the only signing identifier
// admitted as the sink's client.
std::string_view appBundleIdentifier();
// The extension's own bundle identifier, which is also its log subsystem.
std::string extensionBundleIdentifier(std::string_view appBundleID = appBundleIdentifier());

}  // namespace lumivane::extension
