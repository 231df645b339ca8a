/*
 * Supplies the user-facing sentences of the simulated system from one constant table, so code that
 * asks a platform for its wording gets fixed English text here. A caller receives a reference to
 * that table and picks the entry it needs; nothing is computed or changed afterwards. Entries that
 * begin with two line breaks read as a second paragraph, to be put after another message and not
 * shown alone.
 */
#include "platform/sim/sim_texts.h"

namespace lumivane::sim {

const platform::PlatformTexts& simTexts() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. Designated initializers have to follow the order in which the struct declares its
    // fields.
    static const platform::PlatformTexts texts{
        .cameraAccessOff = "Camera access is off. Allow it in System Settings → Privacy & Security → Camera.",
        .virtualCameraNotLoaded =
            "The virtual camera is installed, but macOS hasn't loaded it yet. Restarting your Mac usually fixes this.",
        .moveOfferMessage = "Move Lumivane to the Applications folder?",
        .moveOfferInformative = "The virtual camera can only be installed from the Applications folder. Lumivane will "
                                "copy itself there and open again. A copy that is running there is quit first.",
        .newerVersionThere = "\n\nA newer version is already in the Applications folder. Moving this one replaces it.",
        .moveButton = "Move to Applications",
        .copiedButNotOpened = "Lumivane was copied to the Applications folder, but it didn't open.",
        .openItYourself = "\n\nOpen it from the Applications folder yourself.",
        .couldNotCopy = "Couldn't copy Lumivane to the Applications folder.",
        .copyItYourself = "\n\nDrag Lumivane into the Applications folder yourself and open it from there.",
        .loginItemApproval = "Allow Lumivane in System Settings → General → Login Items & Extensions.",
        .uninstallInformative =
            "This removes the virtual camera, the login item, your saved camera settings and preferences, and "
            "Lumivane's camera permission, then moves Lumivane to the Trash.\n\nmacOS may ask for your password to "
            "remove the virtual camera.",
        .uninstalledAfterRestart = "The virtual camera disappears after you restart your Mac. The app is in the Trash.",
        // No package manager installs the app on this system.
        .packagedUninstallInformative = {},
        .packagedUninstalled = {},
        .installLocationRequired =
            "Lumivane has to be in the Applications folder before the virtual camera can be installed.",
    };
    return texts;
}

}  // namespace lumivane::sim
