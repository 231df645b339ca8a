/*
 * Builds the sentences shown to the user on Linux. The camera messages put a camera's name and,
 * where there is an errno, the system's reason into a fixed sentence. The install texts come from
 * linuxTexts, which works out the install location once, shortens it with displayPath and puts it
 * into each text that names the place; platformTexts keeps one such table for the whole process.
 */
#include "platform/linux/linux_texts.h"

#include <cstring>

#include "platform/linux/xdg_locations.h"

namespace lumivane::linux_os::texts {

// The table is built on the first call, which C++ makes safe between threads. Directories that
// change later don't alter it, and the returned reference stays valid while the program runs.
const platform::PlatformTexts& platformTexts() {
    // Without a home directory the install-location texts name the bare location.
    static const platform::PlatformTexts table =
        linux_os::linuxTexts(linux_os::xdg::userDirectories().value_or(platform::UserDirectories{}));
    return table;
}

std::string reason(int error) {
    char buffer[128];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // The returned pointer is used, not the buffer, which may be untouched. The text is copied
    // into a string because the buffer ends with this function. Without a text, errno 16 would
    // read "error 16".
    return text ? std::string(text) : "error " + std::to_string(error);
}

// For a camera named "Cam" and EBUSY this gives "Cam is in use by another program (Device or
// resource busy)."
std::string cameraInUse(std::string_view name, int error) {
    return std::string(name) + " is in use by another program (" + reason(error) + ").";
}

std::string cameraNotPermitted(std::string_view name, int error) {
    return "Lumivane may not open " + std::string(name) + " (" + reason(error) +
           "). Add yourself to the “video” group, then log out and back in.";
}

// Takes no errno, as the sentence is itself the reason.
std::string cameraNotConnected(std::string_view name) { return std::string(name) + " isn't connected."; }

std::string cameraCannotStart(std::string_view name, int error) {
    return "Can't start " + std::string(name) + " (" + reason(error) + ").";
}

}  // namespace lumivane::linux_os::texts

namespace lumivane::linux_os {

// Compares the paths by their text only, so symbolic links are not followed. With home /home/user,
// /home/user/apps/x becomes ~/apps/x, while /opt/x gives ../../opt/x and is therefore returned
// whole.
std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home) {
    const auto relative = path.lexically_relative(home);
    // The result is empty when no relative path exists, as for an absolute path and an empty home.
    // That test has to come first, since an empty path has no first element to read.
    if (relative.empty() || relative.begin()->string() == "..") return path.string();
    return "~/" + relative.string();
}

platform::PlatformTexts linuxTexts(const platform::UserDirectories& directories) {
    const std::string place = displayPath(xdg::installLocation(directories), directories.home);
    // Designated initializers must follow the order in which PlatformTexts declares its fields.
    // Texts that begin with a blank line are worded to follow another text as a paragraph of their
    // own.
    return {
        .cameraAccessOff = std::string(linux_os::texts::cameraAccessOff),
        .virtualCameraNotLoaded = std::string(linux_os::texts::virtualCameraNotLoaded),
        .moveOfferMessage = "Install Lumivane in " + place + "?",
        .moveOfferInformative = "The virtual camera can only be installed from " + place +
                                ". Lumivane will copy itself there, add itself to your desktop's applications and "
                                "open again. A copy that is running there is quit first.",
        .newerVersionThere = "\n\nA newer version is already in " + place + ". Moving this one replaces it.",
        .moveButton = "Install",
        .copiedButNotOpened = "Lumivane was copied to " + place + ", but it didn't open.",
        .openItYourself = "\n\nOpen it from your desktop's applications yourself.",
        .couldNotCopy = "Couldn't copy Lumivane to " + place + ".",
        .copyItYourself = "\n\nCopy Lumivane's folder to " + place + " yourself and open it from there.",
        .loginItemApproval = "Allow Lumivane in your desktop's settings for programs that open at login.",
        // Outside a sandbox there is no camera permission of the app's own to remove.
        .uninstallInformative =
            "This removes the virtual camera, the login item, your saved camera settings and preferences, then "
            "moves Lumivane to the Trash.",
        .uninstalledAfterRestart =
            "The virtual camera disappears after you restart your computer. The app is in the Trash.",
        .packagedUninstallInformative =
            "Lumivane was installed by your package manager, which removes it (sudo apt remove lumivane).\n\n"
            "This removes what Lumivane keeps for you: the virtual camera’s service, the login item, your saved "
            "camera settings and preferences. Then Lumivane quits.",
        .packagedUninstalled = "To remove Lumivane itself, use your package manager: sudo apt remove lumivane",
        .installLocationRequired = "Lumivane has to be in " + place + " before the virtual camera can be installed.",
    };
}

}  // namespace lumivane::linux_os
