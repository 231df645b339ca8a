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

    // Moving the app to where the system installs applications from.
    std::string moveOfferMessage;
    std::string moveOfferInformative;
    std::string newerVersionThere;  // appended to the informative text
    std::string moveButton;
    std::string copiedButNotOpened;
    std::string openItYourself;  // appended to the error
    std::string couldNotCopy;
    std::string copyItYourself;  // appended to the error
    // The login item waits for the user's approval.
    std::string loginItemApproval;
    // Uninstalling: what the confirmation says, and the outcome when the virtual camera goes only
    // at the next restart.
    std::string uninstallInformative;
    std::string uninstalledAfterRestart;
    // Uninstalling an app that the system's package manager installed, which removes the app
    // itself: what the confirmation says, and the outcome. Empty where there are no packages.
    std::string packagedUninstallInformative;
    std::string packagedUninstalled;
    // The system refused the virtual camera because the app runs from elsewhere than its install
    // location.
    std::string installLocationRequired;
};

}  // namespace lumivane::platform
