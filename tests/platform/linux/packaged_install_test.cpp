/*
 * Checks when a running program counts as the one installed by the system package. The tests build
 * a small tree with its own usr folder and pass its root to PackagedInstall::find, so the
 * machine's real /usr plays no part. find answers with the package's paths only if the resolved
 * program is usr/bin/lumivane below that root and the package's extension is there and executable.
 */
#include "platform/linux/packaged_install.h"

#include <gtest/gtest.h>

#include "tests/support/temporary_home.h"

namespace lumivane::linux_os {
namespace {

using testing::TemporaryHome;
namespace fs = std::filesystem;

void writeProgram(const fs::path& path) {
    TemporaryHome::write(path, "#!/bin/sh\n");
    // The owner's execute bit is what counts here: find turns the package down if its extension
    // lacks it.
    fs::permissions(path, fs::perms::owner_all);
}

// A root with the package's layout in its /usr.
class PackagedInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeProgram(usr / "bin" / "lumivane");
        writeProgram(usr / "libexec" / "lumivane" / "lumivane-extension");
    }

    TemporaryHome home;
    fs::path root = home.root() / "root";
    fs::path usr = root / "usr";
};

TEST_F(PackagedInstallTest, TheAppInUsrBinWithThePackagesExtensionIsThePackagedApp) {
    const auto packaged = PackagedInstall::find(usr / "bin" / "lumivane", root);
    ASSERT_TRUE(packaged);
    // find returns resolved paths, so the expected prefix is resolved as well, in case the
    // temporary home lies behind a link.
    const auto prefix = fs::canonical(usr);
    EXPECT_EQ(packaged->prefix(), prefix);
    EXPECT_EQ(packaged->executable(), prefix / "bin" / "lumivane");
    EXPECT_EQ(packaged->extensionExecutable(), prefix / "libexec" / "lumivane" / "lumivane-extension");
    // SetUp creates neither this helper nor the unit and licence below, so these paths are derived
    // from the prefix without a check that the files exist.
    EXPECT_EQ(packaged->loopbackHelper(), prefix / "libexec" / "lumivane" / "lumivane-loopback-setup");
    EXPECT_EQ(packaged->userUnit(), prefix / "lib" / "systemd" / "user" / "lumivane-extension.service");
    EXPECT_EQ(packaged->license(), prefix / "share" / "doc" / "lumivane" / "copyright");

    // Reached through a linked folder, as /bin is on a merged /usr.
    fs::create_directory_symlink("usr/bin", root / "bin");
    EXPECT_TRUE(PackagedInstall::find(root / "bin" / "lumivane", root));
}

TEST_F(PackagedInstallTest, AnyOtherCopyIsNotThePackagedApp) {
    // The same layout anywhere but below the root.
    const auto elsewhere = home.root() / "elsewhere" / "usr";
    writeProgram(elsewhere / "bin" / "lumivane");
    writeProgram(elsewhere / "libexec" / "lumivane" / "lumivane-extension");
    EXPECT_FALSE(PackagedInstall::find(elsewhere / "bin" / "lumivane", root));
    // An install tree, and a program of another name in /usr/bin.
    TemporaryHome::makeInstallTree(home.root() / ".local" / "opt" / "Lumivane", "9");
    EXPECT_FALSE(PackagedInstall::find(home.root() / ".local" / "opt" / "Lumivane" / "bin" / "lumivane", root));
    writeProgram(usr / "bin" / "lumivane-copy");
    // The folder and the extension are right here; the file name alone rules the program out.
    EXPECT_FALSE(PackagedInstall::find(usr / "bin" / "lumivane-copy", root));
    // A program that /usr/bin/lumivane merely links to.
    fs::remove(usr / "bin" / "lumivane");
    fs::create_symlink(elsewhere / "bin" / "lumivane", usr / "bin" / "lumivane");
    // The path looks right, but it resolves to a program outside the root. This differs from the
    // linked bin folder above, whose target is the real program inside usr.
    EXPECT_FALSE(PackagedInstall::find(usr / "bin" / "lumivane", root));
    EXPECT_FALSE(PackagedInstall::find(elsewhere / "bin" / "lumivane", root));
    // A path that cannot be resolved gives an empty result, not an exception.
    EXPECT_FALSE(PackagedInstall::find(home.root() / "missing", root));
}

TEST_F(PackagedInstallTest, WithoutThePackagesExtensionTheAppIsNotPackaged) {
    const auto extension = usr / "libexec" / "lumivane" / "lumivane-extension";
    // The extension is still in place but can no longer be run, which is as good as missing.
    fs::permissions(extension, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(PackagedInstall::find(usr / "bin" / "lumivane", root));
    fs::remove(extension);
    // Directories normally carry execute bits too, so a check of the permissions alone would
    // accept this one; the extension has to be a file.
    fs::create_directory(extension);
    EXPECT_FALSE(PackagedInstall::find(usr / "bin" / "lumivane", root));
}

}  // namespace
}  // namespace lumivane::linux_os
