/*
 * Tests how an install tree is recognised by its version file, and how an item below a base folder
 * is removed without leaving that base. The tests build real files, links and a FIFO under a
 * TemporaryHome of their own. Recognition goes from parsing the text to finding the file in a
 * tree. removeItemInside answers with a variant: an Error when it refuses, true when it removed
 * something, false when there was nothing to remove.
 */
#include "platform/desktop/install_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/desktop/contained_removal.h"
#include "tests/support/temporary_home.h"

namespace lumivane::platform {
namespace {

using testing::TemporaryHome;
namespace fs = std::filesystem;

TEST(InstallTreeTest, TheVersionFileIsReadOnlyInTheFormatTheBuildWrites) {
    EXPECT_EQ(installTree::parseVersionFile("[Lumivane Install]\nIdentifier=app.lumivane.Lumivane\nCFBundleVersion=12\n"
                                            "CFBundleShortVersionString=0.1.0\n"),
              (installTree::BundleInfo{"app.lumivane.Lumivane", "12", "0.1.0"}));
    EXPECT_EQ(installTree::parseVersionFile("[Lumivane Install]\nIdentifier=x.y\n"),
              (installTree::BundleInfo{"x.y", std::nullopt, std::nullopt}));
    // A missing or foreign header, an empty or repeated Identifier, an escape character in a value
    // and a line without an equals sign each reject the whole text: no partly filled BundleInfo
    // comes back.
    for (const std::string& hostile : std::vector<std::string>{"", "Identifier=x.y\n", "[Other]\nIdentifier=x.y\n", "[Lumivane Install]\n",
                                      "[Lumivane Install]\nIdentifier=\n", "[Lumivane Install]\nIdentifier=a\nIdentifier=b\n",
                                      "[Lumivane Install]\nIdentifier=x.y\nCFBundleVersion=1\x1b[2J\n",
                                      "[Lumivane Install]\nIdentifier=x.y\ngarbage\n",
                                      "[Lumivane Install]\nIdentifier=x.y\n" + std::string(5000, '#')}) {
        EXPECT_EQ(installTree::parseVersionFile(hostile), std::nullopt) << hostile;
    }
}

TEST(InstallTreeTest, ATreeCountsOnlyWithItsOwnMarkerReachedWithoutLinks) {
    TemporaryHome home;
    const auto tree = home.root() / "Lumivane";
    TemporaryHome::makeInstallTree(tree, "9");
    EXPECT_TRUE(installTree::isInstallTree(tree, "app.lumivane.Lumivane"));
    EXPECT_FALSE(installTree::isInstallTree(tree, "org.example.Other"));
    EXPECT_EQ(installTree::containing(tree / "bin" / "lumivane", "app.lumivane.Lumivane"), tree);
    // Another path in the same bin folder yields nothing, so lying somewhere below a valid tree is
    // not enough for containing.
    EXPECT_EQ(installTree::containing(tree / "bin" / "lumivane-extension", "app.lumivane.Lumivane"), std::nullopt);

    // A marker that is a link to another tree's marker, or a tree that is a link, does not count.
    const auto fake = home.root() / "bin-holder";
    TemporaryHome::write(fake / "bin" / "lumivane", "x");
    fs::create_directories(fake / "share" / "lumivane");
    fs::create_symlink(tree / "share" / "lumivane" / "version", fake / "share" / "lumivane" / "version");
    EXPECT_FALSE(installTree::isInstallTree(fake, "app.lumivane.Lumivane"));
    fs::create_directory_symlink(tree, home.root() / "link");
    EXPECT_FALSE(installTree::isInstallTree(home.root() / "link", "app.lumivane.Lumivane"));
    EXPECT_FALSE(installTree::isInstallTree(home.root() / "missing", "app.lumivane.Lumivane"));
}

TEST(InstallTreeTest, AFifoInPlaceOfTheVersionFileIsNoMarkerAndNeverBlocks) {
    TemporaryHome home;
    const auto tree = home.root() / "Lumivane";
    TemporaryHome::makeInstallTree(tree, "9");
    const auto version = tree / installTree::versionFile;
    fs::remove(version);
    ASSERT_EQ(::mkfifo(version.c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is set, so the read gets its
    // own thread and a time limit. The async policy matters: a deferred task would start only in
    // get, and wait_for would report deferred instead of ready.
    auto reading = std::async(std::launch::async, [&] { return installTree::read(tree); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Blocked in open: a writer lets it go, so that the test ends.
        ::close(::open(version.c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "reading the version file blocked on a FIFO";
    }
    EXPECT_EQ(reading.get(), std::nullopt);
}

TEST(ContainedRemovalTest, PathsThatCouldLeaveTheBaseAreRefused) {
    TemporaryHome home;
    TemporaryHome::write(home.root() / "keep", "x");
    // The empty path and "." name the base itself, "a/../.." climbs above it, and joining an
    // absolute path would replace it. "a/./b" would stay inside, yet is refused too. The test
    // creates no base, and a missing base gives false further down, so EINVAL shows that the path
    // is judged first.
    for (const fs::path& relative : {fs::path(""), fs::path(".."), fs::path("."), fs::path("a/../.."),
                                    fs::path("/etc"), fs::path("a/./b")}) {
        const auto outcome = removeItemInside(home.root() / "base", relative);
        ASSERT_TRUE(std::holds_alternative<Error>(outcome)) << relative;
        EXPECT_EQ(std::get<Error>(outcome).code, EINVAL);
    }
    EXPECT_EQ(TemporaryHome::read(home.root() / "keep"), "x");
}

TEST(ContainedRemovalTest, AFolderIsRemovedWholeButLinksInsideItAreRemovedAsLinks) {
    TemporaryHome home;
    const auto base = home.root() / "base";
    TemporaryHome::write(base / "Lumivane" / "a" / "b" / "file", "ours");
    TemporaryHome::write(home.root() / "Documents" / "letter.txt", "keep");
    fs::create_directory_symlink(home.root() / "Documents", base / "Lumivane" / "a" / "docs");
    fs::create_symlink(home.root() / "Documents" / "letter.txt", base / "Lumivane" / "letter");

    // A removal that descended through the docs link would delete letter.txt. The second call
    // finds nothing left, which counts as false and not as an error.
    EXPECT_EQ(std::get<bool>(removeItemInside(base, "Lumivane")), true);
    EXPECT_FALSE(fs::exists(base / "Lumivane"));
    EXPECT_EQ(TemporaryHome::read(home.root() / "Documents" / "letter.txt"), "keep");
    EXPECT_EQ(std::get<bool>(removeItemInside(base, "Lumivane")), false);
    EXPECT_EQ(std::get<bool>(removeItemInside(home.root() / "no-base", "Lumivane")), false);
}

TEST(ContainedRemovalTest, ALinkOnTheWayIsNeverFollowed) {
    TemporaryHome home;
    const auto base = home.root() / "base";
    TemporaryHome::write(home.root() / "elsewhere" / "app.desktop", "theirs");
    fs::create_directories(base);
    fs::create_directory_symlink(home.root() / "elsewhere", base / "applications");
    const auto outcome = removeItemInside(base, "applications/app.desktop");
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    // Opening a link with O_NOFOLLOW fails with ELOOP, or with ENOTDIR where O_DIRECTORY is asked
    // for as well, so either code is a proper refusal.
    EXPECT_TRUE(std::get<Error>(outcome).code == ENOTDIR || std::get<Error>(outcome).code == ELOOP);
    EXPECT_EQ(TemporaryHome::read(home.root() / "elsewhere" / "app.desktop"), "theirs");
}

}  // namespace
}  // namespace lumivane::platform
