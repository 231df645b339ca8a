/*
 * Checks the Linux wording of the app's messages: they name the install location below the home,
 * none is empty, and none uses terms from another system. The shortening of paths for display is
 * tested on its own.
 */
#include "platform/linux/linux_texts.h"

#include <gtest/gtest.h>

namespace lumivane::linux_os {
namespace {

TEST(LinuxTextsTest, TheTextsNameTheInstallLocationAndNothingOfAnotherSystem) {
    const platform::UserDirectories directories{"/home/ada", "/home/ada/.local/share", "/home/ada/.config",
                                                "/home/ada/.cache", "/home/ada/.local/state"};
    const auto texts = linuxTexts(directories);
    EXPECT_EQ(texts.moveOfferMessage, "Install Lumivane in ~/.local/opt/Lumivane?");
    for (const auto& text : {texts.cameraAccessOff, texts.virtualCameraNotLoaded, texts.moveOfferMessage,
                             texts.moveOfferInformative, texts.newerVersionThere, texts.moveButton,
                             texts.copiedButNotOpened, texts.openItYourself, texts.couldNotCopy, texts.copyItYourself,
                             texts.loginItemApproval, texts.uninstallInformative, texts.uninstalledAfterRestart}) {
        EXPECT_FALSE(text.empty());
        // Nor a camera permission of the app's own, which exists only inside a sandbox.
        for (const auto* foreign : {"macOS", "Mac", "System Settings", "Applications folder", "Drag", "camera permission"}) {
            // The search is case-sensitive, so "Mac" does not cover "macOS" and both are listed.
            // It also matches inside words: a text with "Machine" would fail.
            EXPECT_EQ(text.find(foreign), std::string::npos) << text;
        }
    }
}

TEST(LinuxTextsTest, PathsBelowTheHomeAreShownWithATilde) {
    EXPECT_EQ(displayPath("/home/ada/.local/opt/Lumivane", "/home/ada"), "~/.local/opt/Lumivane");
    EXPECT_EQ(displayPath("/opt/Lumivane", "/home/ada"), "/opt/Lumivane");
    // /home/adam begins with the same characters as /home/ada, so a plain prefix comparison would
    // wrongly give "~m/x". The home has to end at a slash.
    EXPECT_EQ(displayPath("/home/adam/x", "/home/ada"), "/home/adam/x");
}

}  // namespace
}  // namespace lumivane::linux_os
