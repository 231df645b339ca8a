#pragma once

#include <string>

namespace lumivane::platform {

// The app shell's texts that name the system's own places (its folder for applications, its
// settings, the computer). Each system gives its own table; the logic that picks a text stays the
// same.
struct ShellTexts {
    // Moving the app to where the system installs applications from.
    std::string moveOfferMessage;
    std::string moveOfferInformative;
    std::string newerVersionThere;  // appended to the informative text
    std::string moveButton;
    std::string copiedButNotOpened;
    std::string openItYourself;  // appended to the error
    std::string couldNotCopy;
    std::string copyItYourself;  // appended to the error
    // The login item.
    std::string loginItemApproval;
    // Uninstalling.
    std::string uninstallInformative;
    std::string uninstalledAfterRestart;
};

}  // namespace lumivane::platform
