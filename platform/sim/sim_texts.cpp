#include "platform/sim/sim_texts.h"

namespace lumivane::sim {

const platform::PlatformTexts& simTexts() {
    static const platform::PlatformTexts texts{
        .cameraAccessOff = "Camera access is off. Allow it in System Settings → Privacy & Security → Camera.",
        .virtualCameraNotLoaded =
            "The virtual camera is installed, but macOS hasn't loaded it yet. Restarting your Mac usually fixes this.",
    };
    return texts;
}

}  // namespace lumivane::sim
