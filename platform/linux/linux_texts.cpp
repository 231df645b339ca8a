#include "platform/linux/linux_texts.h"

#include <cstring>

namespace lumivane::linux_os::texts {

const platform::PlatformTexts& platformTexts() {
    static const platform::PlatformTexts table{
        .cameraAccessOff = std::string(cameraAccessOff),
        .virtualCameraNotLoaded = std::string(virtualCameraNotLoaded),
    };
    return table;
}

std::string reason(int error) {
    char buffer[128];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(error);
}

std::string cameraInUse(std::string_view name, int error) {
    return std::string(name) + " is in use by another program (" + reason(error) + ").";
}

std::string cameraNotPermitted(std::string_view name, int error) {
    return "Lumivane may not open " + std::string(name) + " (" + reason(error) +
           "). Add yourself to the “video” group, then log out and back in.";
}

std::string cameraNotConnected(std::string_view name) { return std::string(name) + " isn't connected."; }

std::string cameraCannotStart(std::string_view name, int error) {
    return "Can't start " + std::string(name) + " (" + reason(error) + ").";
}

}  // namespace lumivane::linux_os::texts
