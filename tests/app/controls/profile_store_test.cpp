/*
 * Runs the profile store on real files in a temporary folder and compares the exact bytes it
 * leaves there. Creating a store reads the file; each later change updates the values in memory,
 * takes in what is on disk and saves. Three kinds of trouble are kept apart: content that was read
 * but is damaged, a file that cannot be read, and a save that fails. Each sets a message in
 * saveProblem, which clears once a later change is saved.
 */
#include "app/controls/profile_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/sim/recording_log.h"

namespace lumivane::controls {
namespace {

namespace fs = std::filesystem;

// These user-visible texts are compared in full, so new wording in the store has to be repeated
// here. The first two belong to content that was read but refused, readProblem to a file that
// could not be read.
const std::string copyKept =
    "Your saved settings were damaged and couldn't be used. A copy of the file is in profiles.unreadable.json, next "
    "to it.";
const std::string noCopy = "Your saved settings were damaged and couldn't be used. Couldn't keep a copy of the file.";
const std::string readProblem = "Couldn't read your saved settings, so changes aren't being saved.";
// The expected JSON strings spell this key out, so it cannot be changed here alone.
const std::string camera = "usb:46d:85b:A1B2C3";

// The local disk, with copies that can be made to fail.
class FlakyFileSystem final : public platform::FileSystem {
public:
    bool exists(const Path& path) override { return disk.exists(path); }
    platform::Status createDirectories(const Path& directory) override { return disk.createDirectories(directory); }
    platform::Status copyItem(const Path& from, const Path& to) override {
        // Returns before touching the disk, so a failed copy leaves no partial file behind.
        if (failCopies) return platform::Error{"NSCocoaErrorDomain", 640, "The volume is full."};
        return disk.copyItem(from, to);
    }
    platform::Status moveItem(const Path& from, const Path& to) override { return disk.moveItem(from, to); }
    platform::Status replaceItem(const Path& original, const Path& replacement) override {
        return disk.replaceItem(original, replacement);
    }
    platform::Status removeItem(const Path& path) override { return disk.removeItem(path); }
    std::variant<std::string, platform::Error> readFile(const Path& path, size_t maximumSize) override {
        return disk.readFile(path, maximumSize);
    }
    platform::Status writeFileAtomically(const Path& path, std::string_view bytes) override {
        return disk.writeFileAtomically(path, bytes);
    }

    // Open to the tests, which set its interruptBeforeRename switch directly.
    platform::LocalFileSystem disk;
    // Looked at on each copy, so a test can change it while a store is in use.
    bool failCopies = false;
};

// GoogleTest builds a new fixture object for each test, so folders, log lines and failure switches
// do not carry over from one to the next.
class ProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the real
        // folder name can be read from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "lumivane-profiles-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Only the temporary root exists at this point; these two levels are left out so that
        // tests can check who creates them.
        directory = root / "data" / "Lumivane";
        url = directory / "profiles.json";
    }
    // A test that ends early can leave the file with mode 0, so the mode is restored before the
    // folder is deleted. If there is no file, chmod fails without effect and the result is
    // ignored.
    void TearDown() override {
        ::chmod(url.c_str(), 0644);
        fs::remove_all(root);
    }

    // Reads the file as it is now. A second call stands for a restart or for another running copy
    // of the app; all stores of a test share one file system and one log.
    ProfileStore load() { return ProfileStore(files, platform::Logger(log, "app", "app"), url); }
    // Goes around the store and its file system, so failure switches do not apply. The temporary
    // stream closes at the end of the statement, so the content is in place before the next step
    // of the test.
    void writeFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // A missing file gives an empty string, which then fails the comparison with the expected
    // content.
    std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::vector<std::string> logged() const {
        std::vector<std::string> texts;
        for (const auto& line : log->lines()) texts.push_back(line.text);
        return texts;
    }

    fs::path root, directory, url;
    std::shared_ptr<FlakyFileSystem> files = std::make_shared<FlakyFileSystem>();
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
};

TEST_F(ProfileStoreTest, WithoutAFileTheFirstChangeCreatesFolderAndFile) {
    auto store = load();
    EXPECT_TRUE(store.profiles().empty());
    EXPECT_EQ(store.saveProblem(), std::nullopt);
    // Loading alone must not create the folder.
    EXPECT_FALSE(fs::exists(directory));

    store.setValues(ProfileStore::Values{-12}, "brightness", camera);
    store.setValues(ProfileStore::Values{3600, 0}, "pan-tilt", camera);
    // The catalogue has no soft-zoom, yet the value is stored: the store does not limit control
    // ids to the catalogue.
    store.setValues(ProfileStore::Values{150}, "soft-zoom", camera);
    EXPECT_EQ(readFile(url), R"({"usb:46d:85b:A1B2C3":{"brightness":[-12],"pan-tilt":[3600,0],"soft-zoom":[150]}})");
    EXPECT_EQ(store.saveProblem(), std::nullopt);

    auto reloaded = load();
    EXPECT_EQ(reloaded.profiles().at(camera).at("pan-tilt"), (ProfileStore::Values{3600, 0}));
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(ProfileStoreTest, AStoppedStoreNeverWritesTheFileBackOnceRemoved) {
    auto store = load();
    store.setValues(ProfileStore::Values{-12}, "brightness", camera);
    // Stopping is final for this store. The calls below try the different ways in which it could
    // write, and none may bring back a folder that was deleted.
    store.stopSaving();
    fs::remove_all(directory);
    store.setValues(ProfileStore::Values{5}, "contrast", camera);
    store.removeProfile(camera);
    store.save();
    store.refreshFromDisk();
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_EQ(store.saveProblem(), std::nullopt);
}

TEST_F(ProfileStoreTest, DecoderAcceptsOnlyObjectsOfObjectsOfIntegerArrays) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The extreme row holds the limits of a signed 64-bit integer; one more, 9223372036854775808,
    // must be refused rather than wrapped or rounded. 1e3 is refused although its value is whole,
    // and the byte 0xff never occurs in valid UTF-8. Refusal means an empty result, not an
    // exception.
    const Case cases[] = {
        {"empty object", "{}", true},
        {"any order and white space", " { \"b\" : { \"y\" : [ 1 , -2 ] } , \"a\" : { } } ", true},
        {"empty value list", R"({"k":{"c":[]}})", true},
        {"extreme integers", R"({"k":{"c":[-9223372036854775808,9223372036854775807]}})", true},
        {"top-level array", "[]", false},
        {"top-level number", "7", false},
        {"null", "null", false},
        {"empty file", "", false},
        {"not JSON", "brightness=5", false},
        {"truncated", R"({"k":{"c":[1)", false},
        {"trailing text", R"({"k":{}} x)", false},
        {"fraction", R"({"k":{"c":[1.5]}})", false},
        {"exponent", R"({"k":{"c":[1e3]}})", false},
        {"integer too large", R"({"k":{"c":[9223372036854775808]}})", false},
        {"string value", R"({"k":{"c":["1"]}})", false},
        {"nested array", R"({"k":{"c":[[1]]}})", false},
        {"nested object", R"({"k":{"c":{"x":[1]}}})", false},
        {"bare number", R"({"k":{"c":1}})", false},
        {"profile is an array", R"({"k":[1]})", false},
        {"profile is null", R"({"k":null})", false},
        {"boolean", R"({"k":{"c":[true]}})", false},
        {"invalid UTF-8 in a key", std::string("{\"k\xff\":{}}"), false},
        {"comment", "{/* */}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ProfileStore::decode(c.text).has_value(), c.valid) << c.name;
}

TEST_F(ProfileStoreTest, DamagedFileIsCopiedAsideAndReplacedByTheFirstChange) {
    // Valid JSON of the wrong shape, so the file counts as damaged and not as unreadable.
    writeFile(url, "[]");
    auto store = load();
    EXPECT_EQ(store.saveProblem(), copyKept);
    EXPECT_FALSE(store.unreadable());
    EXPECT_EQ(logged(), std::vector<std::string>{"Lumivane: profiles.json couldn't be read"});
    EXPECT_EQ(readFile(directory / "profiles.unreadable.json"), "[]");
    // The copy has to end up under its final name, with no intermediate file left beside it.
    EXPECT_FALSE(fs::exists(directory / "profiles.unreadable.json.new"));

    // The damaged content is safe in the copy, so this change may overwrite the original and clear
    // the message.
    store.setValues(ProfileStore::Values{5}, "gain", camera);
    EXPECT_EQ(readFile(url), R"({"usb:46d:85b:A1B2C3":{"gain":[5]}})");
    EXPECT_EQ(store.saveProblem(), std::nullopt);

    // A second damaged file replaces the earlier copy, so only the latest one is kept.
    writeFile(url, R"({"k":{"c":[0.5]}})");
    auto again = load();
    EXPECT_EQ(again.saveProblem(), copyKept);
    EXPECT_EQ(readFile(directory / "profiles.unreadable.json"), R"({"k":{"c":[0.5]}})");
}

TEST_F(ProfileStoreTest, DamagedFileWithoutACopyIsKeptUntilACopyCanBeMade) {
    writeFile(url, "not json");
    // Has to be set before load(), because the copy is attempted while the store is being created.
    files->failCopies = true;
    auto store = load();
    EXPECT_EQ(store.saveProblem(), noCopy);
    // The damaged file is still the only record of the old settings, so the change stays in memory
    // and the file is left alone.
    store.setValues(ProfileStore::Values{5}, "gain", camera);
    EXPECT_EQ(readFile(url), "not json");
    EXPECT_EQ(store.saveProblem(), noCopy);

    files->failCopies = false;
    // The next change tries the copy again. Once that works, the file receives both hue and the
    // gain that was held in memory.
    store.setValues(ProfileStore::Values{7}, "hue", camera);
    EXPECT_EQ(readFile(directory / "profiles.unreadable.json"), "not json");
    EXPECT_EQ(readFile(url), R"({"usb:46d:85b:A1B2C3":{"gain":[5],"hue":[7]}})");
    EXPECT_EQ(store.saveProblem(), std::nullopt);
}

TEST_F(ProfileStoreTest, UnreadableFileStopsSavingUntilItReadsAgain) {
    writeFile(url, R"({"other":{"zoom":[200]}})");
    const bool root = ::geteuid() == 0;  // permissions do not stop root from reading
    if (root) {
        fs::remove(url);
        // A folder at the file's path exists but cannot be read as a file, which gives root the
        // same situation as missing permissions give other users.
        fs::create_directories(url / "in-the-way");
    } else {
        ASSERT_EQ(::chmod(url.c_str(), 0), 0);
    }
    auto store = load();
    EXPECT_TRUE(store.unreadable());
    EXPECT_EQ(store.saveProblem(), readProblem);
    EXPECT_EQ(logged(), std::vector<std::string>{
                            "Lumivane: profiles.json exists but couldn't be read; not saving until it can be"});

    store.setValues(ProfileStore::Values{-3}, "brightness", camera);
    // Changes a value whose stored counterpart the store has not been able to read yet, which sets
    // up the conflict resolved below.
    store.setValues(ProfileStore::Values{1}, "zoom", "other");
    EXPECT_EQ(store.saveProblem(), readProblem);

    if (root) {
        fs::remove_all(url);
        // The file returns with an extra focus value, as if something else had written to it in
        // the meantime.
        writeFile(url, R"({"other":{"zoom":[200],"focus":[10]}})");
    } else {
        ASSERT_EQ(::chmod(url.c_str(), 0644), 0);
        writeFile(url, R"({"other":{"zoom":[200],"focus":[10]}})");
    }
    // This change makes the store read the file again and merge. The zoom of 1 set in memory wins
    // over the 200 on disk, focus is taken from the file, and the held brightness is saved along
    // with gain.
    store.setValues(ProfileStore::Values{4}, "gain", camera);
    EXPECT_FALSE(store.unreadable());
    EXPECT_EQ(store.saveProblem(), std::nullopt);
    EXPECT_EQ(readFile(url),
              R"({"other":{"focus":[10],"zoom":[1]},"usb:46d:85b:A1B2C3":{"brightness":[-3],"gain":[4]}})");
}

TEST_F(ProfileStoreTest, HeldBackFileThatTheUserDeletesLetsSavingResume) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string problem;
    };
    const Case cases[] = {
        {"damaged, no copy kept",
         [&] {
             writeFile(url, "not json");
             files->failCopies = true;
         },
         noCopy},
        {"unreadable", [&] { fs::create_directories(url / "in-the-way"); }, readProblem},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the folder and the copy switch are reset before each of
        // them.
        fs::remove_all(directory);
        files->failCopies = false;
        c.damage();
        auto store = load();
        EXPECT_EQ(store.saveProblem(), c.problem) << c.name;
        store.setValues(ProfileStore::Values{5}, "gain", camera);

        // Removes a file in the first row and a non-empty folder in the second, which a plain
        // remove would refuse.
        fs::remove_all(url);
        // With the file gone there is nothing left to preserve, so everything in memory is
        // written, including the gain set while saving was held back. In the first row copies
        // still fail, so resuming must not depend on one.
        store.setValues(ProfileStore::Values{7}, "hue", camera);
        EXPECT_EQ(store.saveProblem(), std::nullopt) << c.name;
        EXPECT_FALSE(store.unreadable()) << c.name;
        EXPECT_EQ(readFile(url), R"({"usb:46d:85b:A1B2C3":{"gain":[5],"hue":[7]}})") << c.name;
    }
}

TEST_F(ProfileStoreTest, OnlyARegularFileOfModestSizeIsRead) {
    struct Case {
        const char* name;
        std::function<void()> place;
        std::optional<std::string> problem;
        bool unreadable;
    };
    // The digits alone reach the limit, and the 14 characters around them push the file past it.
    const std::string large = "{\"k\":{\"c\":[" + std::string(ProfileStore::maximumFileSize, '1') + "]}}";
    // The rows fall into three groups: a pipe or device counts as unreadable and holds saving
    // back, an oversized regular file counts as damaged and is copied aside, and a link to nothing
    // counts as having no file.
    const Case cases[] = {
        // Would block the main thread for ever waiting for a writer.
        {"pipe", [&] { ASSERT_EQ(::mkfifo(url.c_str(), 0644), 0); }, readProblem, true},
        // Would grow without limit.
        {"link to an endless device", [&] { fs::create_symlink("/dev/zero", url); }, readProblem, true},
        {"dangling link", [&] { fs::create_symlink(directory / "gone.json", url); }, std::nullopt, false},
        {"larger than the limit", [&] { writeFile(url, large); }, copyKept, false},
        {"link to a regular file",
         [&] {
             writeFile(directory / "elsewhere.json", R"({"a":{"gain":[1]}})");
             fs::create_symlink(directory / "elsewhere.json", url);
         },
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(directory);
        // Loading does not create the folder, and the steps that place something at the path need
        // it.
        fs::create_directories(directory);
        c.place();
        auto store = load();
        EXPECT_EQ(store.saveProblem(), c.problem) << c.name;
        EXPECT_EQ(store.unreadable(), c.unreadable) << c.name;
        if (std::string(c.name) == "link to a regular file") {
            EXPECT_EQ(store.profiles().at("a").at("gain"), ProfileStore::Values{1});
        }
        if (std::string(c.name) == "dangling link") {
            // Read back through the same path, so the check passes whether the save replaced the
            // link or wrote to its target.
            store.setValues(ProfileStore::Values{2}, "gain", camera);
            EXPECT_EQ(readFile(url), R"({"usb:46d:85b:A1B2C3":{"gain":[2]}})");
        }
    }
}

TEST_F(ProfileStoreTest, KeyThatIsNotUTF8DoesNotStopLaterSaves) {
    auto store = load();
    store.setValues(ProfileStore::Values{1}, "gain", "usb:46d:85b:\xff\xfe");
    // This second save is the point of the test: the bad key is still in memory and must not make
    // writing fail for the other camera.
    store.setValues(ProfileStore::Values{2}, "gain", camera);
    EXPECT_EQ(store.saveProblem(), std::nullopt);
    auto reloaded = load();
    EXPECT_EQ(reloaded.profiles().at(camera).at("gain"), ProfileStore::Values{2});
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD. It appears once for each of
    // the two invalid bytes, so after a reload the profile has a different key from the one it was
    // set under.
    EXPECT_EQ(reloaded.profiles().at("usb:46d:85b:\xEF\xBF\xBD\xEF\xBF\xBD").at("gain"), ProfileStore::Values{1});
}

TEST_F(ProfileStoreTest, RemovingTheLastValueRemovesTheCamera) {
    auto store = load();
    store.setValues(ProfileStore::Values{1}, "gain", camera);
    // An empty optional removes a single value. As it was the last one, the camera's entry goes as
    // well, and the file holds an empty object instead of being deleted.
    store.setValues(std::nullopt, "gain", camera);
    EXPECT_EQ(readFile(url), "{}");
    store.setValues(ProfileStore::Values{1}, "gain", camera);
    store.removeProfile(camera);
    EXPECT_EQ(readFile(url), "{}");
}

TEST_F(ProfileStoreTest, MovesAProfileOnlyToAFreeKey) {
    auto store = load();
    store.setValues(ProfileStore::Values{1}, "gain", "a");
    store.setValues(ProfileStore::Values{2}, "gain", "b");
    const std::string before = readFile(url);
    // Refused in turn because the target is taken, because source and target are the same, and
    // because the source does not exist. None of these may alter the file.
    EXPECT_FALSE(store.moveProfile("a", "b"));
    EXPECT_FALSE(store.moveProfile("a", "a"));
    EXPECT_FALSE(store.moveProfile("missing", "c"));
    EXPECT_EQ(readFile(url), before);
    EXPECT_TRUE(store.moveProfile("a", "c"));
    EXPECT_EQ(readFile(url), R"({"b":{"gain":[2]},"c":{"gain":[1]}})");
}

TEST_F(ProfileStoreTest, ChangesPickUpWhatAnotherCopyOfTheAppSaved) {
    auto first = load();
    // Both stores load before either one saves, so the second knows nothing of "a". If it wrote
    // only its own memory, the first store's value would be lost; it has to take in the file
    // before saving.
    auto second = load();
    first.setValues(ProfileStore::Values{1}, "gain", "a");
    second.setValues(ProfileStore::Values{2}, "hue", "b");
    EXPECT_EQ(readFile(url), R"({"a":{"gain":[1]},"b":{"hue":[2]}})");
}

TEST_F(ProfileStoreTest, FailedSaveIsReportedAndKeepsTheValuesInMemory) {
    // A plain file where the folder belongs makes creating the folder fail for root too, which
    // missing permissions would not.
    writeFile(root / "data" / "Lumivane", "a file where the folder should be");
    auto store = load();
    store.setValues(ProfileStore::Values{9}, "gain", camera);
    ASSERT_TRUE(store.saveProblem().has_value());
    // rfind with position 0 tests for a prefix; the reason that follows it is left open.
    EXPECT_EQ(store.saveProblem()->rfind("Couldn't save your settings: ", 0), 0u) << *store.saveProblem();
    // Exactly one line, about the failed save: loading with the folder's path blocked counts as
    // having no file and logs nothing.
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0].text.rfind("Lumivane: couldn't save profiles: ", 0), 0u);
    EXPECT_EQ(store.profiles().at(camera).at("gain"), ProfileStore::Values{9});
}

TEST_F(ProfileStoreTest, SaveInterruptedBeforeTheRenameLeavesTheOldFileWhole) {
    auto store = load();
    store.setValues(ProfileStore::Values{1}, "gain", camera);
    const std::string before = readFile(url);
    // Set only after a first successful save, so there is a complete older file that has to
    // survive.
    files->disk.interruptBeforeRename = true;
    store.setValues(ProfileStore::Values{2}, "gain", camera);
    EXPECT_EQ(readFile(url), before);
    EXPECT_TRUE(store.saveProblem().has_value());

    files->disk.interruptBeforeRename = false;
    // Saving recovers without a reload, and only the newest value is written; the 2 that failed to
    // save does not reappear.
    store.setValues(ProfileStore::Values{3}, "gain", camera);
    EXPECT_EQ(readFile(url), R"({"usb:46d:85b:A1B2C3":{"gain":[3]}})");
    EXPECT_EQ(store.saveProblem(), std::nullopt);
}

TEST(ProfileStoreLocationTest, DefaultsToTheUsersApplicationDataFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before the first setenv, which may invalidate the pointer from getenv. After that the
    // pointer is only tested for null.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(ProfileStore::defaultURL(), fs::path("/data/home/Lumivane/profiles.json"));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // The XDG rules ignore a relative path, so the location falls back to .local/share.
    EXPECT_EQ(ProfileStore::defaultURL().filename(), "profiles.json");
    EXPECT_TRUE(ProfileStore::defaultURL().is_absolute());
    EXPECT_NE(ProfileStore::defaultURL().string().find(".local/share/Lumivane"), std::string::npos);
    // The environment belongs to the whole process, so later tests must find it as it was, with
    // unset kept distinct from empty.
    if (saved) {
        ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

// Settings forgotten while the file could not be read stay forgotten when it reads again: the
// file's old entries do not come back through the merge.
TEST_F(ProfileStoreTest, RemovalsMadeWhileUnreadableSurviveTheMerge) {
    const std::string content =
        R"({"other":{"zoom":[200]},"plain-id":{"gain":[3]},"usb:46d:85b:A1B2C3":{"brightness":[-3],"hue":[7]}})";
    writeFile(url, content);
    const bool root = ::geteuid() == 0;  // permissions do not stop root from reading
    if (root) {
        // Moved aside rather than deleted, because the same content has to come back later in the
        // test.
        fs::rename(url, directory / "aside.json");
        fs::create_directories(url / "in-the-way");
    } else {
        ASSERT_EQ(::chmod(url.c_str(), 0), 0);
    }
    auto store = load();
    ASSERT_TRUE(store.unreadable());

    // Three kinds of change are made blind: a whole profile is forgotten, one value is set again
    // in it, and the only value of another profile is removed.
    store.removeProfile(camera);
    store.setValues(ProfileStore::Values{9}, "contrast", camera);  // set again after the forget
    store.setValues(std::nullopt, "gain", "plain-id");
    EXPECT_TRUE(store.unreadable());

    if (root) {
        fs::remove_all(url);
        fs::rename(directory / "aside.json", url);
    } else {
        ASSERT_EQ(::chmod(url.c_str(), 0644), 0);
    }
    // Triggers the reading and the merge. Brightness and hue stay forgotten while the newer
    // contrast is kept, plain-id disappears with its last value, and "other", which was never
    // touched, comes through from the file.
    store.setValues(ProfileStore::Values{1}, "sharpness", "third");
    EXPECT_FALSE(store.unreadable());
    EXPECT_EQ(readFile(url), R"({"other":{"zoom":[200]},"third":{"sharpness":[1]},"usb:46d:85b:A1B2C3":{"contrast":[9]}})");
}

}  // namespace
}  // namespace lumivane::controls
