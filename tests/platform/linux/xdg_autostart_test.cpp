/*
 * Drives the login entry through a real file system in a temporary home. The fixture takes the
 * user directories from the environment, derives the install location from them and builds an
 * XdgAutostart on both; the tests then register, query and unregister while looking at the desktop
 * file on disk. Registering and unregistering return an error, or nothing on success. The last two
 * tests need no home and check only how Exec values are written and how an entry's text is parsed.
 */
#include "platform/linux/xdg_autostart.h"

#include <gtest/gtest.h>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/xdg_locations.h"
#include "tests/support/temporary_home.h"

namespace lumivane::linux_os {
namespace {

using platform::LoginItemStatus;
using testing::TemporaryHome;
namespace fs = std::filesystem;

// Members initialise in the order they are declared, and that order matters: the home comes first
// so that the directories read from the environment are the temporary ones, and the install
// location and the autostart are built from those.
class XdgAutostartTest : public ::testing::Test {
protected:
    TemporaryHome home;
    std::optional<platform::UserDirectories> directories = xdg::userDirectories();
    fs::path installed = xdg::installLocation(*directories);
    XdgAutostart autostart{*directories, installed / "bin" / "lumivane",
                           (installed / "share" / "icons" / "lumivane.svg").string(),
                           std::make_shared<platform::LocalFileSystem>()};
    // Worked out from the temporary home rather than asked of the autostart, so that its own path
    // can be compared with this one.
    fs::path entry = home.directories().configHome / "autostart" / "lumivane.desktop";
};

TEST_F(XdgAutostartTest, TheEnvironmentsDirectoriesAreTheTemporaryHomes) {
    ASSERT_TRUE(directories);
    EXPECT_EQ(directories->home, home.root());
    EXPECT_EQ(directories->configHome, home.directories().configHome);
    EXPECT_EQ(installed, home.root() / ".local" / "opt" / "Lumivane");
    EXPECT_EQ(autostart.entryPath(), entry);
}

TEST_F(XdgAutostartTest, WithoutTheInstalledAppTheItemIsNotFoundAndCannotBeRegistered) {
    EXPECT_EQ(autostart.status(), LoginItemStatus::notFound);
    const auto failure = autostart.registerItem();
    // A value here is the error, so this asserts that registering failed; the entry must not be
    // left behind by the failed attempt.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->localizedDescription, "Lumivane isn't installed in ~/.local/opt/Lumivane.");
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(XdgAutostartTest, RegisteringWritesAnEntryThatOpensTheInstalledAppAsALoginLaunch) {
    TemporaryHome::makeInstallTree(installed, "9");
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(autostart.registerItem(), std::nullopt);
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled);

    // Parsed rather than compared as text, so the order of the keys in the file does not matter.
    const auto keys = desktopEntry::parse(TemporaryHome::read(entry));
    ASSERT_TRUE(keys);
    // The home's name has a space, so the executable is quoted.
    std::string exec = "\"";
    exec += (installed / "bin" / "lumivane").string();
    exec += "\" --launched-at-login";
    EXPECT_EQ(keys->at("Exec"), exec);
    EXPECT_EQ(keys->at("Type"), "Application");
    EXPECT_EQ(keys->at("Icon"), (installed / "share" / "icons" / "lumivane.svg").string());

    EXPECT_EQ(autostart.unregisterItem(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(autostart.unregisterItem(), std::nullopt);  // nothing there: nothing to do
}

TEST_F(XdgAutostartTest, ThePackagedAppOpensFromUsrWithItsThemesIcon) {
    const auto usr = home.root() / "root" / "usr";
    // Same directories, so the same entry file as the fixture's autostart; only the executable and
    // the icon differ. The icon is a theme name here and must reach the entry unchanged, not as a
    // path.
    XdgAutostart packaged{*directories, usr / "bin" / "lumivane", "app.lumivane.Lumivane",
                          std::make_shared<platform::LocalFileSystem>()};
    EXPECT_EQ(packaged.status(), LoginItemStatus::notFound);
    ASSERT_TRUE(packaged.registerItem());
    // The place named is two levels above the executable, with the home shortened:
    // root/usr/bin/lumivane gives ~/root/usr.
    EXPECT_EQ(packaged.registerItem()->localizedDescription, "Lumivane isn't installed in ~/root/usr.");

    TemporaryHome::write(usr / "bin" / "lumivane", "lumivane\n");
    fs::permissions(usr / "bin" / "lumivane", fs::perms::owner_all);
    EXPECT_EQ(packaged.registerItem(), std::nullopt);
    EXPECT_EQ(packaged.status(), LoginItemStatus::enabled);
    const auto keys = desktopEntry::parse(TemporaryHome::read(entry));
    ASSERT_TRUE(keys);
    std::string exec = "\"";
    exec += (usr / "bin" / "lumivane").string();
    exec += "\" --launched-at-login";
    EXPECT_EQ(keys->at("Exec"), exec);
    EXPECT_EQ(keys->at("Icon"), "app.lumivane.Lumivane");
}

TEST_F(XdgAutostartTest, AHiddenOrDisabledEntryCountsAsNotRegistered) {
    TemporaryHome::makeInstallTree(installed, "9");
    // The app is installed, so only the entry's text decides the status. Text that does not parse,
    // or is empty, counts the same as an entry switched off by either key.
    for (const std::string text : {"[Desktop Entry]\nType=Application\nExec=lumivane\nHidden=true\n",
                                    "[Desktop Entry]\nExec=lumivane\nX-GNOME-Autostart-enabled=false\n",
                                    "not a desktop entry", ""}) {
        TemporaryHome::write(entry, text);
        EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered) << text;
    }
    // Like the second text above this has no Type, so a missing Type is not what switched that one
    // off, and Hidden counts by its value, not its presence.
    TemporaryHome::write(entry, "[Desktop Entry]\nExec=lumivane\nHidden=false\n");
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostartTest, AnEntryPlantedAsALinkIsReplacedAndRemovedAsTheLink) {
    TemporaryHome::makeInstallTree(installed, "9");
    const auto target = home.root() / "Documents" / "notes.desktop";
    TemporaryHome::write(target, "keep");
    // Nothing has been registered yet, so the directory for the link has to be made first.
    fs::create_directories(entry.parent_path());
    fs::create_symlink(target, entry);
    EXPECT_EQ(autostart.registerItem(), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(entry));
    // Writing through the link would have replaced this text with the entry.
    EXPECT_EQ(TemporaryHome::read(target), "keep");

    // The entry is a plain file by now, and a link cannot be created over an existing path.
    fs::remove(entry);
    fs::create_symlink(target, entry);
    EXPECT_EQ(autostart.unregisterItem(), std::nullopt);
    // Asks about the link itself. Following it would also report nothing when the link was left
    // behind and its target deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_EQ(TemporaryHome::read(target), "keep");
}

TEST(DesktopEntryTest, ExecArgumentsAreQuotedAndEscapedByTheFormatsRules) {
    struct Case {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<std::string> exec;
    };
    // Reserved characters put the argument in quotes, and escaping happens twice, once for the
    // quotes and once for the file's string values: a dollar sign, backquote or double quote gets
    // two backslashes before it, and one backslash becomes four. A percent sign is doubled without
    // quotes. A newline or tab, in the executable or an argument, gives no value at all.
    for (const auto& [executable, arguments, exec] : std::vector<Case>{
             {"/opt/lumivane", {}, "/opt/lumivane"},
             {"/home/a b/lumivane", {"--launched-at-login"}, "\"/home/a b/lumivane\" --launched-at-login"},
             {"/home/100%/x", {}, "/home/100%%/x"},
             {"/home/$USER/`x`", {}, "\"/home/\\\\$USER/\\\\`x\\\\`\""},
             {"/home/a\"b", {}, "\"/home/a\\\\\"b\""},
             {"/home/a\\b", {}, "\"/home/a\\\\\\\\b\""},
             {"/home/a;rm -rf ~/x", {}, "\"/home/a;rm -rf ~/x\""},
             {"/home/a\nb", {}, std::nullopt},
             {"/opt/lumivane", {"a\tb"}, std::nullopt},
         }) {
        EXPECT_EQ(desktopEntry::execValue(executable, arguments), exec) << executable;
    }
}

TEST(DesktopEntryTest, OnlyTheMainGroupIsRead) {
    // The Exec of the other group comes first and must not win; spaces around the key and the
    // value are dropped, and a line holding only a carriage return is passed over.
    const auto keys = desktopEntry::parse("# c\n[Desktop Action x]\nExec=evil\n[Desktop Entry]\nExec = good \n\r\n");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("Exec"), "good");
    EXPECT_FALSE(desktopEntry::parse("[Desktop Action x]\nExec=evil\n"));
    EXPECT_FALSE(desktopEntry::parse(std::string(100'000, 'x')));
}

}  // namespace
}  // namespace lumivane::linux_os
