#pragma once

#include <string>

namespace lumivane::platform {

// The app's texts that name the system, its settings or the machine. Each system gives its own
// wording for the same situations; the logic picks the situation, never the words. Value type.
struct PlatformTexts {
    // Camera access is denied or restricted; says where to allow it.
    std::string cameraAccessOff;
    // The virtual camera is installed but the system has not listed it for a while.
    std::string virtualCameraNotLoaded;
};

}  // namespace lumivane::platform
