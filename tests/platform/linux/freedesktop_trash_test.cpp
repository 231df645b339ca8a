/*
 * Exercises the trash mover on real files under a temporary home and checks where an item ends up,
 * what its info file says and what stays untouched. A test writes its items through TemporaryHome,
 * calls moveToTrash and reads the outcome back from the trash's files and info folders. An item on
 * another file system is looked for in a trash at the top of that file system instead. moveToTrash
 * answers with an empty optional on success and otherwise with a value carrying an errno code. The
 * path encoding is tested alone at the end, without a home.
 */
#include "platform/linux/freedesktop_trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/temporary_home.h"

namespace lumivane::linux_os {
namespace {

using testing::TemporaryHome;
namespace fs = std::filesystem;

class FreedesktopTrashTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so the home has to come before
    // the trash and the two paths taken from it.
    TemporaryHome home;
    FreedesktopTrash trash{home.directories()};
    fs::path files = home.directories().dataHome / "Trash" / "files";
    fs::path info = home.directories().dataHome / "Trash" / "info";
};

TEST_F(FreedesktopTrashTest, AFolderGoesToTheHomeTrashWithItsInfoForRestoring) {
    const auto folder = home.root() / "Lumivane";
    TemporaryHome::write(folder / "bin" / "lumivane", "app");
    EXPECT_EQ(trash.moveToTrash(folder), std::nullopt);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(TemporaryHome::read(files / "Lumivane" / "bin" / "lumivane"), "app");

    const std::string text = TemporaryHome::read(info / "Lumivane.trashinfo");
    std::smatch match;
    // regex_match has to cover the whole text, so an extra line fails, and since the dot does not
    // match a newline the path stays on one line. The match points into text, which therefore has
    // to be a named string that outlives it.
    ASSERT_TRUE(std::regex_match(text, match,
                                 std::regex(R"(\[Trash Info\]\nPath=(.*)\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n)")))
        << text;
    // The home's name has a space: percent-encoded.
    EXPECT_EQ(match[1].str(), FreedesktopTrash::encodedPath(folder.string()));
    EXPECT_NE(match[1].str().find("%20"), std::string::npos);
    // The mask keeps the ordinary permission bits, which must be exactly 0700: the trash is open
    // to its owner alone.
    EXPECT_EQ(fs::status(home.directories().dataHome / "Trash").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(FreedesktopTrashTest, ASecondItemOfTheSameNameGetsAnotherNameAndNothingIsReplaced) {
    for (const auto& content : {"first", "second", "third"}) {
        TemporaryHome::write(home.root() / "a.txt", content);
        // Each round can write a.txt afresh because the one before moved it away. The number goes
        // after the full name, extension included: a.txt, then a.txt.2, then a.txt.3.
        EXPECT_EQ(trash.moveToTrash(home.root() / "a.txt"), std::nullopt);
    }
    EXPECT_EQ(TemporaryHome::read(files / "a.txt"), "first");
    EXPECT_EQ(TemporaryHome::read(files / "a.txt.2"), "second");
    EXPECT_EQ(TemporaryHome::read(files / "a.txt.3"), "third");
    EXPECT_TRUE(fs::exists(info / "a.txt.3.trashinfo"));
}

TEST_F(FreedesktopTrashTest, AnInfoFileLeftWithoutItsItemIsNotReused) {
    // Only the info file is planted, with no a.txt in the files folder. A name thus counts as
    // taken as soon as its info exists, and the item becomes a.txt.2.
    TemporaryHome::write(info / "a.txt.trashinfo", "someone else's");
    TemporaryHome::write(home.root() / "a.txt", "mine");
    EXPECT_EQ(trash.moveToTrash(home.root() / "a.txt"), std::nullopt);
    EXPECT_EQ(TemporaryHome::read(info / "a.txt.trashinfo"), "someone else's");
    EXPECT_EQ(TemporaryHome::read(files / "a.txt.2"), "mine");
}

TEST_F(FreedesktopTrashTest, ALinkGoesAsTheLinkAndWhatItPointsToStays) {
    TemporaryHome::write(home.root() / "Documents" / "letter.txt", "keep");
    fs::create_directory_symlink(home.root() / "Documents", home.root() / "link");
    EXPECT_EQ(trash.moveToTrash(home.root() / "link"), std::nullopt);
    // is_symlink looks at the entry itself, so a copy of the folder behind the link would fail
    // here.
    EXPECT_TRUE(fs::is_symlink(files / "link"));
    EXPECT_EQ(TemporaryHome::read(home.root() / "Documents" / "letter.txt"), "keep");
}

TEST_F(FreedesktopTrashTest, AMissingItemFailsAndLeavesNoInfoBehind) {
    const auto failure = trash.moveToTrash(home.root() / "nothing");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ENOENT);
    // Both a missing and an empty info folder pass. The existence check comes first because
    // is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(info) && !fs::is_empty(info));
    EXPECT_TRUE(trash.moveToTrash(home.root() / ".."));
}

TEST_F(FreedesktopTrashTest, ABareHomeGetsItsTrashMadeAndNeverUsesTheCurrentFolder) {
    ASSERT_FALSE(fs::exists(home.directories().dataHome));
    const auto before = fs::current_path();
    fs::create_directories(home.root() / "work");
    // The current folder belongs to the whole process, so it is put back before the results are
    // checked. From work, "../item" means the item directly in the home's root.
    fs::current_path(home.root() / "work");
    TemporaryHome::write(home.root() / "item", "x");
    EXPECT_EQ(trash.moveToTrash("../item"), std::nullopt);
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(home.root() / "work"));
    EXPECT_EQ(TemporaryHome::read(files / "item"), "x");
}

TEST_F(FreedesktopTrashTest, AnItemOnAnotherFileSystemGoesToThatFileSystemsOwnTrash) {
    // /dev/shm is its own file system where it is mounted; the test is skipped elsewhere.
    const fs::path topdir = "/dev/shm";
    struct stat homeStatus {}, topStatus {};
    // symlink_status does not follow links, so even a dangling .Trash causes a skip; the checks
    // below expect the per-user .Trash-<uid> folder.
    if (::stat(home.root().c_str(), &homeStatus) != 0 || ::stat(topdir.c_str(), &topStatus) != 0 ||
        homeStatus.st_dev == topStatus.st_dev || fs::exists(fs::symlink_status(topdir / ".Trash"))) {
        GTEST_SKIP() << "no second file system to trash from";
    }
    std::string pattern = (topdir / "lumivane-trash-test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path item = pattern;
    TemporaryHome::write(item / "file", "x");
    const fs::path trashDir = topdir / (".Trash-" + std::to_string(::getuid()));
    // Noted before the move, since afterwards the folder exists either way and the cleanup could
    // not tell whether this test made it.
    const bool trashExisted = fs::exists(trashDir);

    EXPECT_EQ(trash.moveToTrash(item), std::nullopt);
    EXPECT_FALSE(fs::exists(item));
    const auto name = item.filename().string();
    EXPECT_EQ(TemporaryHome::read(trashDir / "files" / name / "file"), "x");
    const std::string info = TemporaryHome::read(trashDir / "info" / (name + ".trashinfo"));
    // Relative to the file system's top directory.
    EXPECT_NE(info.find("\nPath=" + name + "\n"), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(files / name));

    fs::remove_all(trashDir / "files" / name);
    fs::remove(trashDir / "info" / (name + ".trashinfo"));
    if (!trashExisted) {
        std::error_code ignored;
        // remove refuses a folder that is not empty, so entries that others put there meanwhile
        // survive, and the error is dropped.
        fs::remove(trashDir / "files", ignored);
        fs::remove(trashDir / "info", ignored);
        fs::remove(trashDir, ignored);
    }
}

TEST(FreedesktopTrashPathTest, PathsArePercentEncodedExceptUnreservedBytesAndSlashes) {
    // Encoding works on bytes, not characters: é is two bytes in UTF-8 and becomes %C3%A9, while a
    // literal percent sign becomes %25.
    EXPECT_EQ(FreedesktopTrash::encodedPath("/home/a b/x%y/é~_-.z"), "/home/a%20b/x%25y/%C3%A9~_-.z");
    EXPECT_EQ(FreedesktopTrash::encodedPath("/a\nb"), "/a%0Ab");
}

}  // namespace
}  // namespace lumivane::linux_os
