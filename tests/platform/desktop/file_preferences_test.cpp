/*
 * Checks a JSON preferences store against real files in a temporary directory. Opening a new store
 * on the same path stands for a new launch, so whatever it returns must have come from disk. The
 * stores of one test share a file system object, through which a write can be interrupted, and a
 * list that collects the problems they report.
 */
#include "platform/desktop/file_preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumivane::platform {
namespace {

namespace fs = std::filesystem;

class FilePreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run in parallel out of each other's
        // directories.
        root = fs::temp_directory_path() / ("lumivane-preferences-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an earlier run with the same process id would otherwise be read as stored
        // preferences.
        fs::remove_all(root);
        file = root / "Lumivane" / "preferences.json";
    }
    void TearDown() override { fs::remove_all(root); }

    FilePreferences open() {
        // The callback refers to the fixture, so a store must not outlive the test.
        return FilePreferences(file, fileSystem, [this](const std::string& text) { problems.push_back(text); });
    }
    void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before a store opens it.
        std::ofstream(path) << bytes;
    }
    std::string read(const fs::path& path) {
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    fs::path root;
    fs::path file;
    std::shared_ptr<LocalFileSystem> fileSystem = std::make_shared<LocalFileSystem>();
    std::vector<std::string> problems;
};

// The first store is gone before the second one opens, so nothing can be answered from its memory.
// An empty list and false must come back as values, distinct from a missing key, which reads as
// nullopt.
TEST_F(FilePreferencesTest, TheSevenKeysKeepTheirTypesAcrossLaunches) {
    {
        auto preferences = open();
        preferences.setObject("selectedCameraID", std::string("0x1400000046d0825"));
        preferences.setObject("selectedCameraSerial", std::string("A1B2C3"));
        preferences.setObject("duplicateSerials", std::vector<std::string>{"usb:46d:825:0", "usb:46d:825:1"});
        preferences.setObject("unitsThatTookSharedSettings", std::vector<std::string>{});
        preferences.setObject("applyProfileOnConnect", false);
        preferences.setObject("showPreview", true);
        preferences.setObject("mirrorPreview", true);
    }
    auto preferences = open();
    EXPECT_EQ(preferences.string("selectedCameraID"), "0x1400000046d0825");
    EXPECT_EQ(preferences.string("selectedCameraSerial"), "A1B2C3");
    EXPECT_EQ(preferences.stringArray("duplicateSerials"), (std::vector<std::string>{"usb:46d:825:0", "usb:46d:825:1"}));
    EXPECT_EQ(preferences.stringArray("unitsThatTookSharedSettings"), std::vector<std::string>{});
    EXPECT_EQ(preferences.boolean("applyProfileOnConnect"), false);
    EXPECT_EQ(preferences.boolean("showPreview"), true);
    EXPECT_EQ(preferences.boolean("mirrorPreview"), true);
    EXPECT_TRUE(problems.empty());
}

TEST_F(FilePreferencesTest, ARemovedKeyStaysRemoved) {
    // The value has to reach the file within the call, as this temporary store ends with the
    // statement.
    open().setObject("selectedCameraSerial", std::string("A1"));
    open().removeObject("selectedCameraSerial");
    EXPECT_EQ(open().object("selectedCameraSerial"), std::nullopt);
}

TEST_F(FilePreferencesTest, ValuesOfOtherTypesAreKeptAsWritten) {
    write(file, R"({"showPreview": 1, "applyProfileOnConnect": "yes", "mirrorPreview": 2.5,
                    "duplicateSerials": ["a", 3], "selectedCameraID": null, "other": {"x": 1}})");
    auto preferences = open();
    EXPECT_EQ(preferences.object("showPreview"), PreferenceValue(int64_t{1}));
    // The number 1 stays an integer and is not taken for true.
    EXPECT_EQ(preferences.boolean("showPreview"), std::nullopt);
    EXPECT_EQ(preferences.object("applyProfileOnConnect"), PreferenceValue(std::string("yes")));
    EXPECT_EQ(preferences.object("mirrorPreview"), PreferenceValue(2.5));
    EXPECT_EQ(preferences.object("duplicateSerials"), std::nullopt);  // a mixed list is no list of texts
    EXPECT_EQ(preferences.object("selectedCameraID"), std::nullopt);
    // Unexpected types alone do not make the file damaged, so nothing is reported.
    EXPECT_TRUE(problems.empty());
}

TEST_F(FilePreferencesTest, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
    // The inputs include an object cut short and well-formed JSON whose top level is a list
    // instead of an object.
    for (const char* damaged : {"{\"showPreview\": tru", "[1, 2]", "", "\xff\xfe"}) {
        SCOPED_TRACE(damaged);
        // The list grows over the whole test, and the check below expects exactly one report for
        // each damaged file.
        problems.clear();
        write(file, damaged);
        auto preferences = open();
        EXPECT_EQ(preferences.object("showPreview"), std::nullopt);
        // The copy has the same name in every round, so a later one must replace the earlier one.
        EXPECT_EQ(read(root / "Lumivane" / "preferences.unreadable.json"), damaged);
        EXPECT_EQ(problems.size(), 1u);
        // After setting the damaged file aside, the store must be able to write a good one in its
        // place.
        preferences.setObject("showPreview", false);
        EXPECT_EQ(open().boolean("showPreview"), false);
        fs::remove(file);
    }
}

TEST_F(FilePreferencesTest, WritesAreAtomicSoACrashLeavesTheOldFile) {
    open().setObject("selectedCameraID", std::string("old"));
    // Set only after the first write, so that "old" is already on disk when the second write is
    // cut off.
    fileSystem->interruptBeforeRename = true;
    open().setObject("selectedCameraID", std::string("new"));
    fileSystem->interruptBeforeRename = false;
    EXPECT_EQ(open().string("selectedCameraID"), "old");
}

TEST_F(FilePreferencesTest, TheFileLivesInTheUsersConfigDirectory) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv runs, because the pointer from getenv may no longer hold the old value
    // afterwards.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/config/home", 1);
    EXPECT_EQ(FilePreferences::defaultLocation(), fs::path("/config/home/Lumivane/preferences.json"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    const auto fallback = FilePreferences::defaultLocation();
    ASSERT_TRUE(fallback);
    // A relative path is not accepted. Dropping the file name and then the Lumivane directory must
    // leave a directory named .config.
    EXPECT_EQ(fallback->parent_path().parent_path().filename(), ".config");
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(FilePreferencesTest, AnUnwritableDirectoryKeepsTheValuesForTheRun) {
    // A regular file in the directory's place makes saving fail whatever rights the test runs
    // with, which permission bits would not do for root.
    write(root / "Lumivane", "a file where the directory should be");
    auto preferences = open();
    preferences.setObject("showPreview", false);
    // Asks the same store again instead of opening a new one, since the value exists only in its
    // memory.
    EXPECT_EQ(preferences.boolean("showPreview"), false);
    EXPECT_FALSE(problems.empty());
}

}  // namespace
}  // namespace lumivane::platform
