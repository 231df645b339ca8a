/*
 * Checks how a camera's unique ID and the serial it reports become a key that stays the same on
 * another USB port, how cameras that share a serial are marked, and how a selected camera is found
 * again after it moved. usableSerial decides whether the reported text can identify a camera,
 * serialKey joins the result to vendor and product, and markDuplicates reports shared serials
 * under that same key. One test carries keys through a profile file on disk and reads them back.
 * DuplicateSerials keeps what was learned from one markDuplicates call to the next.
 */
#include "app/model/camera_identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/controls/profile_store.h"
#include "platform/sim/recording_log.h"

namespace lumivane::model {
namespace {

// USB-style unique IDs: location, then vendor and product.
const std::string portA = "0x14100000f1e00c4";
// The last eight digits are two groups of four, 0f1e and 00c4, which the keys below show without
// leading zeros as f1e and c4. The three port IDs differ only in the digits before them.
const std::string portB = "0x14200000f1e00c4";
const std::string portC = "0x14300000f1e00c4";
// The location here has eight digits where the ports above have seven, so vendor and product are
// found by counting from the end.
const std::string otherModel = "0x14400000046d085b";
// Not in the USB form: there is no vendor or product to take out of it.
const std::string builtIn = "FaceTime-HD-Camera-3F2A";

TEST(CameraIdentityTest, UsableSerials) {
    struct Case {
        std::optional<std::string> serial;
        std::optional<std::string> usable;
    };
    // Refused are blank texts, texts of one repeated character and stock placeholders, whatever
    // their case. Trimming comes first, so "  0000  " is refused like "0000". "01" passes because
    // its characters differ, and "ab12" keeps its lower case.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  \n\t", std::nullopt},
        {"0000", std::nullopt},
        {"  0000  ", std::nullopt},
        {"a", std::nullopt},
        {"Serial Number", std::nullopt},
        {"SERIALNUMBER", std::nullopt},
        {" Default String\n", std::nullopt},
        {"N/A", std::nullopt},
        {"0123456789ABCDEF", std::nullopt},
        {"Not Available", std::nullopt},
        {"  AB12 ", "AB12"},
        {"ab12", "ab12"},
        {"01", "01"},
        {"1234567", "1234567"},
        // Characters, not bytes: é is two bytes.
        {"\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        // Unicode white space and line ends: no-break, ideographic and narrow no-break spaces, next line.
        {"\xC2\xA0" "AB12\xC2\xA0", "AB12"},
        {"\xE3\x80\x80" "AB12\xE2\x80\xAF\xC2\x85", "AB12"},
        {"\xC2\xA0\xC2\xA0", std::nullopt},
        {"\xC2\xA0 0000 \xE2\x80\xA8", std::nullopt},
        {"\xC2\xA0none", std::nullopt},
        // Stray bytes count as characters of their own and are kept as read.
        {"\xFF\xFE", "\xFF\xFE"},
        {"\xFF\xFF", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usableSerial(c.serial), c.usable) << c.serial.value_or("<none>");
}

// " AB12 " on portA and "AB12" on portB give the same key, so what is stored under it follows the
// camera to another port. Without a usable serial the whole unique ID is the key, which ties it to
// the port.
TEST(CameraIdentityTest, SerialKeysLeaveThePortOut) {
    EXPECT_EQ(serialKey(portA, " AB12 "), "usb:f1e:c4:AB12");
    EXPECT_EQ(serialKey(portB, "AB12"), "usb:f1e:c4:AB12");
    EXPECT_EQ(serialKey(portA, "none"), portA);
    EXPECT_EQ(serialKey(portA, std::nullopt), portA);
    // A usable serial isn't enough: without vendor and product the ID stays the key.
    EXPECT_EQ(serialKey(builtIn, "AB12"), builtIn);
    EXPECT_NE(serialKey(otherModel, "AB12"), serialKey(portA, "AB12"));
    EXPECT_EQ(serialKey(otherModel, "AB12"), "usb:46d:85b:AB12");
}

// Bytes that don't form valid UTF-8 each become U+FFFD, the bytes EF BF BD: FF FE gives two of
// them, ED A0 80 three. Valid sequences pass unchanged, whatever their length.
TEST(CameraIdentityTest, SerialKeysAreValidUTF8AndKeepValidSerialsExactly) {
    const std::pair<std::string, std::string> cases[] = {
        {"Caf\xC3\xA9-01", "usb:f1e:c4:Caf\xC3\xA9-01"},
        {"\xF0\x9F\x93\xB7 cam", "usb:f1e:c4:\xF0\x9F\x93\xB7 cam"},
        {"AB\xFF\xFE", "usb:f1e:c4:AB\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"AB\xC3", "usb:f1e:c4:AB\xEF\xBF\xBD"},              // cut short
        {"AB\xC0\xAF", "usb:f1e:c4:AB\xEF\xBF\xBD\xEF\xBF\xBD"},  // over-long '/'
        {"AB\xED\xA0\x80", "usb:f1e:c4:AB\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    };
    for (const auto& [serial, key] : cases) EXPECT_EQ(serialKey(portA, serial), key);
}

TEST(CameraIdentityTest, HostileSerialDoesNotStopSavingOtherCameras) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "lumivane-identity-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the buffer must be writable and pattern holds the real
    // directory name afterwards. ASSERT ends the test here on failure, before anything is written
    // or removed under a name that was not created.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path url = fs::path(pattern) / "profiles.json";
    controls::ProfileStore store(std::make_shared<platform::LocalFileSystem>(),
                                 platform::Logger(std::make_shared<sim::RecordingLog>(), "app", "app"), url);
    store.setValues(controls::ProfileStore::Values{3}, "gain", serialKey(portA, "\x80\xFFserial\xFE"));
    store.setValues(controls::ProfileStore::Values{4}, "gain", serialKey(otherModel, "AB12"));
    EXPECT_EQ(store.saveProblem(), std::nullopt);
    // A second store on the same path has to read the file, so the checks below see what was saved
    // and not what the first store holds in memory.
    controls::ProfileStore reloaded(std::make_shared<platform::LocalFileSystem>(),
                                    platform::Logger(std::make_shared<sim::RecordingLog>(), "app", "app"), url);
    // Two profiles: the camera with the broken serial is kept as well, under its repaired key.
    EXPECT_EQ(reloaded.profiles().size(), 2u);
    EXPECT_EQ(reloaded.profiles().at("usb:46d:85b:AB12").at("gain"), controls::ProfileStore::Values{4});
    fs::remove_all(pattern);
}

// Once two connected cameras have shown the same key, its serial can't tell them apart any more,
// even when just one of them is plugged in later.
TEST(CameraIdentityTest, SharedSerialsAreLearnedOnceAndMarkedForever) {
    DuplicateSerials duplicates;
    const std::vector<CameraRef> both{{portA, "Cam", "ABC123", std::nullopt},
                                      {portB, "Cam", "ABC123", std::nullopt},
                                      {otherModel, "Other", "ABC123", std::nullopt},
                                      {builtIn, "Built-in", std::nullopt, std::nullopt}};
    auto marked = markDuplicates(both, duplicates);
    const std::string key = "usb:f1e:c4:ABC123";
    EXPECT_EQ(marked.newlyFound, (std::map<std::string, std::vector<std::string>>{{key, {portA, portB}}}));
    // A marked camera loses its serial and carries the shared key in the last field instead.
    EXPECT_EQ(marked.cameras[0], (CameraRef{portA, "Cam", std::nullopt, key}));
    EXPECT_EQ(marked.cameras[1], (CameraRef{portB, "Cam", std::nullopt, key}));
    EXPECT_EQ(marked.cameras[2], both[2]);  // another model with the same text is its own camera
    EXPECT_EQ(marked.cameras[3], both[3]);
    EXPECT_EQ(duplicates.known, std::set<std::string>{key});

    // Seen alone, portB's serial would look unique. The key remembered in duplicates still marks
    // it, and nothing is reported as new a second time.
    auto alone = markDuplicates({both[1]}, duplicates);
    EXPECT_TRUE(alone.newlyFound.empty());
    EXPECT_EQ(alone.cameras[0], (CameraRef{portB, "Cam", std::nullopt, key}));
}

// Trimmed, the two serials are equal, but neither is usable, so they build no common key. The
// cameras stay unmarked and keep the serial as it was read.
TEST(CameraIdentityTest, PlaceholderSerialsNeverFormAGroup) {
    DuplicateSerials duplicates;
    auto marked = markDuplicates({{portA, "Cam", "0000", std::nullopt}, {portB, "Cam", " 0000", std::nullopt}}, duplicates);
    EXPECT_TRUE(marked.newlyFound.empty());
    EXPECT_TRUE(duplicates.known.empty());
    EXPECT_EQ(marked.cameras[0].serial, "0000");
}

// A remembered serial picks the camera that carries it, if just one does. Failing that, the only
// newcomer of the same model is taken, unless it reports a different serial. Nothing is followed
// while the selected ID is still listed.
TEST(CameraIdentityTest, MovedCameraIsFollowedBySerialOrAsTheOnlyNewcomer) {
    const CameraRef a{portA, "Cam", "AB12", std::nullopt};
    const CameraRef b{portB, "Cam", "AB12", std::nullopt};
    const CameraRef bNoSerial{portB, "Cam", std::nullopt, std::nullopt};
    const CameraRef cNoSerial{portC, "Cam", std::nullopt, std::nullopt};
    const CameraRef cSerial{portC, "Cam", "ZZ99", std::nullopt};
    struct Case {
        const char* name;
        std::string selected;
        std::optional<std::string> remembered;
        std::vector<CameraRef> cameras;
        // IDs of the cameras listed before. One of these was already there, so it can't be the
        // selected camera on a new port.
        std::set<std::string> previous;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"followed by its serial", portA, "AB12", {b}, {portA}, portB},
        {"still where it was", portA, "AB12", {a}, {portA}, std::nullopt},
        {"two carry the serial", portA, "AB12", {a, b}, {portA}, std::nullopt},
        {"not a USB camera", builtIn, "AB12", {b}, {}, std::nullopt},
        {"one newcomer without a remembered serial", portA, std::nullopt, {bNoSerial}, {}, portB},
        {"two newcomers", portA, std::nullopt, {bNoSerial, cNoSerial}, {}, std::nullopt},
        {"newcomer listed before", portA, std::nullopt, {bNoSerial}, {portB}, std::nullopt},
        {"selected one present", portA, std::nullopt, {a, bNoSerial}, {}, std::nullopt},
        {"other model", portA, std::nullopt, {{otherModel, "Other", std::nullopt, std::nullopt}}, {}, std::nullopt},
        {"remembered serial absent; the newcomer has none", portA, "AB12", {cNoSerial}, {}, portC},
        {"remembered serial absent; the newcomer has another", portA, "AB12", {cSerial}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto moved = findMovedCamera(c.selected, c.remembered, c.cameras, c.previous);
        EXPECT_EQ(moved ? std::optional<std::string>(moved->id) : std::nullopt, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace lumivane::model
