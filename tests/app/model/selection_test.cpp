// The selection across launches, reconnects and port changes, the profile keys, the picture
// settings of the selected camera, and the preferences.

#include "tests/app/model/model_fixture.h"

#include <algorithm>
#include <limits>

namespace lumivane::model::testing {
namespace {

using Values = controls::ProfileStore::Values;

// Most tests compare two views: what the running model holds in memory and what a newly opened
// store reads back. A check on only one of them would miss a change that was never saved, or one
// that was saved but not taken over.
class SelectionTest : public ModelFixture {
protected:
    // The ID passed in belongs to port 0x14100000, but the port-change test finds the same entry
    // after the camera has moved to 0x14300000. The key must therefore identify the unit and not
    // its port.
    std::string deskSerialKey() const { return serialKey(sim::SyntheticCamera::usbUniqueID(0x14100000, vendor, product), "LV2024A0117"); }
    // These are the profiles of the running model's own store, without reading the saved ones
    // again.
    const controls::ProfileStore::Profiles& profiles() const { return model->profileStore().profiles(); }
    // What a later launch would read from disk.
    controls::ProfileStore::Profiles savedProfiles() const { return profileStore().profiles(); }
};

TEST_F(SelectionTest, FirstLaunchHasNoSelectionAndTheDefaultPreferences) {
    // The model is made but not started, so these values come from its construction alone and need
    // no refresh or camera.
    makeModel();
    EXPECT_EQ(model->selectedID.get(), "");
    EXPECT_TRUE(model->applyOnConnect);
    EXPECT_TRUE(model->showPreview);
    EXPECT_FALSE(model->mirrorPreview);
    EXPECT_EQ(model->cameraStatus.get(), "No camera selected.");
    EXPECT_EQ(model->controlStatus.get(), "Choose a camera to see its controls.");
    EXPECT_EQ(model->picture.get(), framepath::PictureSettings{});
}

TEST_F(SelectionTest, WrongTypedOrAbsurdPreferencesReadAsTheirDefaults) {
    // Each key gets a value of the wrong type, except the serial, which is a string but not a
    // usable serial. The three switches get values that a lenient reader could take for the
    // opposite of their defaults: 0 for false where the default is true, "no" likewise, and "yes"
    // for true where the default is false.
    defaults->setObject(ProxyModel::selectedCameraIDKey, int64_t{42});
    defaults->setObject(ProxyModel::selectedCameraSerialKey, std::string("  0000 "));
    defaults->setObject(ProxyModel::duplicateSerialsKey, std::string("usb:1:2:ABC"));
    defaults->setObject(ProxyModel::unitsThatTookSharedSettingsKey, true);
    defaults->setObject(ProxyModel::applyProfileOnConnectKey, int64_t{0});
    defaults->setObject(ProxyModel::showPreviewKey, std::string("no"));
    defaults->setObject(ProxyModel::mirrorPreviewKey, std::string("yes"));
    startModel();
    EXPECT_EQ(model->selectedID.get(), "");
    EXPECT_FALSE(model->selectedSerial());
    // The unusable serial is erased from the preferences as well as ignored, so a later launch
    // does not meet it again.
    EXPECT_FALSE(defaults->object(ProxyModel::selectedCameraSerialKey));
    EXPECT_TRUE(model->duplicateSerials().known.empty());
    EXPECT_TRUE(model->tookSharedSettings().empty());
    EXPECT_TRUE(model->applyOnConnect);
    EXPECT_TRUE(model->showPreview);
    EXPECT_FALSE(model->mirrorPreview);
}

TEST_F(SelectionTest, HostileStoredValuesUnderEveryKeyNeverStopTheModel) {
    // The list covers wrong types, a number that is not equal to itself, empty values and very
    // long ones. The three-byte string needs its explicit length, because without it the
    // constructor would stop at the leading zero byte and yield an empty string.
    const std::vector<platform::PreferenceValue> hostile{
        true,
        int64_t{-1},
        std::numeric_limits<double>::quiet_NaN(),
        std::string(),
        std::string("\0\xff\xfe", 3),
        std::string(1 << 20, 'x'),
        std::vector<std::string>{},
        std::vector<std::string>{"", std::string(1 << 16, '/'), "usb:::"},
    };
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    for (const char* key : {ProxyModel::selectedCameraIDKey, ProxyModel::selectedCameraSerialKey,
                            ProxyModel::duplicateSerialsKey, ProxyModel::unitsThatTookSharedSettingsKey,
                            ProxyModel::applyProfileOnConnectKey, ProxyModel::showPreviewKey, ProxyModel::mirrorPreviewKey}) {
        // Seven keys times eight values give 56 models. Each is made while the odd value is
        // already stored, so reading it at construction is covered, and then has to find and
        // select the camera as usual.
        for (const auto& value : hostile) {
            defaults->setObject(key, value);
            makeModel();
            refresh();
            select(desk->uniqueID());
            EXPECT_EQ(model->currentCamera()->id, desk->uniqueID()) << key;
            // Without the removal, the last odd value of one key would still be stored during the
            // rounds of the next, and a failure could not be put down to one key.
            defaults->removeObject(key);
        }
    }
}

TEST_F(SelectionTest, StoredTextsThatAreNotUTF8AreNotUsedSoSavingKeepsWorking) {
    // The byte C0 does not occur in valid UTF-8. The whole text is dropped, not cut back to its
    // readable start, so the selection ends up empty and not as 0x14100000.
    defaults->setObject(ProxyModel::selectedCameraIDKey, std::string("0x14100000\xc0\xaf"));
    defaults->setObject(ProxyModel::duplicateSerialsKey, std::vector<std::string>{"usb:1:2:\xed\xa0\x80", "usb:1:2:ÄB"});
    startModel();
    EXPECT_EQ(model->selectedID.get(), "");
    // The list is filtered entry by entry: the broken one goes and the valid one stays, although
    // it contains a letter outside ASCII.
    EXPECT_EQ(model->duplicateSerials().known, std::set<std::string>{"usb:1:2:ÄB"});

    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    scheduler->runUntilIdle();
    select(desk->uniqueID());
    // Changing the largest zoom saves at once, so this is the step that would fail if one of the
    // broken texts had found its way into what is written.
    model->setMaxZoom(300);
    EXPECT_FALSE(model->saveProblem.get());
    EXPECT_EQ(savedProfiles().at(deskSerialKey()).at("soft-max"), Values{300});
}

TEST_F(SelectionTest, AnIDThatLooksLikeAPathIsOnlyEverAKey) {
    defaults->setObject(ProxyModel::selectedCameraIDKey, std::string("../../outside"));
    startModel();
    // No camera is connected, so there is no serial to file under and the remembered ID itself
    // becomes the profile key.
    model->setMaxZoom(300);
    EXPECT_TRUE(profiles().contains("../../outside"));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) files.push_back(entry.path());
    // Directory iteration has no specified order, so the paths are sorted before they are compared
    // with a fixed list. The exact comparison also catches an extra file or folder created from
    // the ID.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{directory / "Lumivane", profilesURL()}));
}

TEST_F(SelectionTest, ARememberedSelectionWaitsForItsControlsFromTheStart) {
    defaults->setObject(ProxyModel::selectedCameraIDKey, std::string("0x14100000120945a6"));
    // The status is checked before the model is started: the remembered ID alone decides that it
    // reads as waiting and not as a request to choose a camera.
    makeModel();
    EXPECT_EQ(model->controlStatus.get(), "Waiting for the camera…");
}

TEST_F(SelectionTest, PreferenceSettersWriteTheirKeys) {
    makeModel();
    // Each setter is given the opposite of its default, so a setter that wrote nothing could not
    // pass.
    model->setShowPreview(false);
    model->setMirrorPreview(true);
    model->setApplyOnConnect(false);
    EXPECT_EQ(defaults->boolean(ProxyModel::showPreviewKey), false);
    EXPECT_EQ(defaults->boolean(ProxyModel::mirrorPreviewKey), true);
    EXPECT_EQ(defaults->boolean(ProxyModel::applyProfileOnConnectKey), false);
    EXPECT_FALSE(model->showPreview);
    EXPECT_TRUE(model->mirrorPreview);
    EXPECT_FALSE(model->applyOnConnect);
}

TEST_F(SelectionTest, SelectingRemembersTheCameraAndItsSerialAndClearsTheLists) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    startModel();
    model->setWindowIsOpen(true);
    select(desk->uniqueID());
    EXPECT_EQ(defaults->string(ProxyModel::selectedCameraIDKey), desk->uniqueID());
    EXPECT_EQ(defaults->string(ProxyModel::selectedCameraSerialKey), "LV2024A0117");
    EXPECT_EQ(model->profileKey(desk->uniqueID()), deskSerialKey());
    EXPECT_EQ(model->settings.get().size(), 13u);
    // The line serves as a marker. Selecting the same camera again must return before the lists
    // are cleared, so the count stays 1, and must not make the sink connect again.
    model->appendLog("a line");

    // The same selection again changes nothing.
    const int connects = sink->connects;
    select(desk->uniqueID());
    EXPECT_EQ(model->changeLog.get().size(), 1u);
    EXPECT_EQ(sink->connects, connects);

    // An empty ID means no selection. It has to remove the stored serial too, or the next launch
    // could still look for the camera by it.
    select("");
    EXPECT_FALSE(defaults->object(ProxyModel::selectedCameraSerialKey));
    EXPECT_TRUE(model->settings.get().empty());
    EXPECT_TRUE(model->changeLog.get().empty());
    EXPECT_EQ(model->controlStatus.get(), "Choose a camera to see its controls.");
}

TEST_F(SelectionTest, ACameraWithAPlaceholderSerialIsFiledUnderItsID) {
    // The text "none" is not taken as a serial, because many units could report it and would then
    // share one profile. The camera is treated as one without a serial.
    auto plain = plugWebcam("Plain Webcam", "none", 0x14100000);
    startModel();
    select(plain->uniqueID());
    EXPECT_FALSE(defaults->object(ProxyModel::selectedCameraSerialKey));
    EXPECT_EQ(model->profileKey(plain->uniqueID()), plain->uniqueID());
}

TEST_F(SelectionTest, ACameraWithASerialMovedToAnotherPortKeepsItsSelectionAndProfile) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    startModel();
    select(desk->uniqueID());
    // Setting the picture changes only the live one; the profile exists after savePicture.
    model->setPicture({.zoom = 150, .panX = 20});
    model->savePicture();
    EXPECT_TRUE(model->hasProfile);

    desk->unplug();
    scheduler->runUntilIdle();
    EXPECT_EQ(model->cameraStatus.get(), "The selected camera isn't connected. Waiting for it…");
    model->setPicture({});  // nothing saved: the profile keeps 150
    desk->plugIn(0x14300000);
    scheduler->runUntilIdle();
    // The camera's ID changes with its port, so this asks for the new one: the model has followed
    // the serial to the new ID and stored that in the preferences. The live zoom was put back to
    // its default while the camera was away, so the 150 below can only come from the saved
    // profile.
    EXPECT_EQ(model->selectedID.get(), desk->uniqueID());
    EXPECT_EQ(defaults->string(ProxyModel::selectedCameraIDKey), desk->uniqueID());
    EXPECT_EQ(model->selectedSerial(), "LV2024A0117");
    EXPECT_EQ(savedProfiles().at(deskSerialKey()).at("soft-zoom"), Values{150});
    EXPECT_EQ(model->picture.get().zoom, 150);
    EXPECT_EQ(engine->picture().zoom, 150);
    EXPECT_EQ(model->cameraStatus.get(),
              "Desk Webcam is idle and its light is off. It turns on when an app uses “Lumivane”.");
}

TEST_F(SelectionTest, ACameraWithoutASerialMovedToAnotherPortTakesItsProfileAlong) {
    auto plain = plugWebcam("Plain Webcam", std::nullopt, 0x14100000);
    startModel();
    select(plain->uniqueID());
    model->setMaxZoom(400);
    // The old ID is kept in a string of its own, because uniqueID() gives a different answer once
    // the camera is on the other port.
    const std::string oldID = plain->uniqueID();
    ASSERT_TRUE(profiles().contains(oldID));

    plain->unplug();
    scheduler->runUntilIdle();
    plain->plugIn(0x14300000);
    scheduler->runUntilIdle();
    EXPECT_EQ(model->selectedID.get(), plain->uniqueID());
    // The profile is moved and not copied. A copy left under the old ID would be picked up by the
    // next unit without a serial on that port.
    EXPECT_FALSE(savedProfiles().contains(oldID));
    EXPECT_EQ(savedProfiles().at(plain->uniqueID()).at("soft-max"), Values{400});
    EXPECT_EQ(model->picture.get().maxZoom, 400);
}

TEST_F(SelectionTest, ASerialLearnedAsDuplicateFilesTheCameraUnderItsIDAndItTakesTheSharedProfileOnce) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    startModel();
    select(desk->uniqueID());
    model->setMaxZoom(600);
    ASSERT_TRUE(profiles().contains(deskSerialKey()));

    // Two connected units now report the same serial, so it no longer tells them apart. The model
    // remembers it as a duplicate, forgets it as the selected serial and files the camera under
    // its ID from here on.
    auto twin = plugWebcam("Desk Webcam", "LV2024A0117", 0x14200000);
    scheduler->runUntilIdle();
    EXPECT_TRUE(model->duplicateSerials().known.contains(deskSerialKey()));
    EXPECT_EQ(defaults->stringArray(ProxyModel::duplicateSerialsKey), std::vector<std::string>{deskSerialKey()});
    EXPECT_FALSE(model->selectedSerial());
    EXPECT_FALSE(defaults->object(ProxyModel::selectedCameraSerialKey));
    EXPECT_EQ(model->profileKey(desk->uniqueID()), desk->uniqueID());
    // The unit copied the shared profile to its own key, once.
    EXPECT_EQ(savedProfiles().at(desk->uniqueID()).at("soft-max"), Values{600});
    EXPECT_TRUE(model->tookSharedSettings().contains(desk->uniqueID()));
    EXPECT_EQ(model->picture.get().maxZoom, 600);

    // The unit's own profile now differs from the shared one. If going to the twin and back copied
    // the shared profile again, the 800 would fall back to 600.
    model->setMaxZoom(800);
    select(twin->uniqueID());
    select(desk->uniqueID());
    EXPECT_EQ(savedProfiles().at(desk->uniqueID()).at("soft-max"), Values{800});
}

// The port's ID was the profile key of a unit without a serial that used the port before; a unit
// with a profile of its own under its serial plugged into that port keeps it, and so does the other.
TEST_F(SelectionTest, AProfileUnderThePortIDStaysWhenAUnitWithItsOwnSerialProfileTakesThePort) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    {
        auto store = profileStore();
        store.setValues(Values{10}, "brightness", deskSerialKey());
        store.setValues(Values{120}, "soft-zoom", deskSerialKey());
        store.setValues(Values{60}, "brightness", desk->uniqueID());
    }
    // Only the ID is remembered, without a serial, so the model has to learn the serial at launch
    // and then choose between the two profiles.
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    startModel();
    EXPECT_EQ(model->selectedSerial(), "LV2024A0117");
    const auto saved = savedProfiles();
    // The whole profile is compared, so an entry merged in from the serial profile, such as the
    // zoom of 120, would fail here as well as a changed brightness.
    EXPECT_EQ(saved.at(desk->uniqueID()), (controls::ProfileStore::Profile{{"brightness", Values{60}}}));
    EXPECT_EQ(saved.at(deskSerialKey()).at("brightness"), Values{10});
    EXPECT_EQ(saved.at(deskSerialKey()).at("soft-zoom"), Values{120});
    EXPECT_EQ(model->picture.get().zoom, 120);
    // The camera itself received 10, the serial profile's value, and not the 60 filed under its
    // port. Profiles are applied on connecting because that preference is on by default.
    EXPECT_EQ(desk->uvc()->currentValue(sim::webcam::processingUnitID, sim::webcam::pu::brightness),
              (std::vector<int64_t>{10}));
}

// While a unit's serial cannot be read yet, what the user changes is filed under its port's ID; once
// the serial reads, those changes are laid over the unit's older serial profile, and nothing else
// under the ID moves. A unit that left the port before its serial read takes nothing along.
TEST_F(SelectionTest, ChangesFiledUnderThePortIDWhileTheSerialWasUnreadableFollowTheSameUnitOnly) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    {
        auto store = profileStore();
        store.setValues(Values{10}, "brightness", deskSerialKey());
        store.setValues(Values{120}, "soft-zoom", deskSerialKey());
        store.setValues(Values{60}, "contrast", desk->uniqueID());  // another unit's, from an earlier run
    }
    bool serialReadable = false;
    auto with = collaborators();
    // The wrapper lists the simulated cameras and strips their serials while the flag is false. It
    // holds the flag by reference, so the test can make the serial readable in the middle of a run
    // without making a new model.
    with.discoverCameras = [this, &serialReadable] {
        auto cameras = discovery->listCameras();
        if (!serialReadable) {
            for (auto& camera : cameras) camera.serial.reset();
        }
        return cameras;
    };
    makeModel(with);
    startModel();
    select(desk->uniqueID());
    ASSERT_EQ(model->profileKey(desk->uniqueID()), desk->uniqueID());
    // Both changes go under the port's ID for now. The control is written through the queues, so
    // they have to run before the saved brightness is read.
    model->setMaxZoom(400);
    model->setControl("brightness", {30});
    scheduler->runUntilIdle();
    ASSERT_EQ(savedProfiles().at(desk->uniqueID()).at("brightness"), Values{30});

    serialReadable = true;
    // This refresh is the first to see the serial. Brightness goes from 10 to 30 and the largest
    // zoom of 400 is added, while the zoom of 120 stays because it was not changed meanwhile. The
    // contrast of 60 was not set in this run, so it remains under the ID.
    refresh();
    auto saved = savedProfiles();
    EXPECT_EQ(saved.at(deskSerialKey()).at("brightness"), Values{30});
    EXPECT_EQ(saved.at(deskSerialKey()).at("soft-max"), Values{400});
    EXPECT_EQ(saved.at(deskSerialKey()).at("soft-zoom"), Values{120});
    EXPECT_EQ(saved.at(desk->uniqueID()), (controls::ProfileStore::Profile{{"contrast", Values{60}}}));
    EXPECT_EQ(model->picture.get().maxZoom, 400);

    // A unit whose serial cannot be read changes a setting, leaves, and a unit with a serial
    // profile of its own takes the port.
    serialReadable = false;
    auto plain = plugWebcam("Desk Webcam", "LV2024A0342", 0x14200000);
    scheduler->runUntilIdle();
    select(plain->uniqueID());
    model->setControl("brightness", {50});
    scheduler->runUntilIdle();
    // The entry is written through a separate store while the model runs, so the unit that arrives
    // next already has a profile under its serial.
    profileStore().setValues(Values{15}, "brightness", serialKey(plain->uniqueID(), "LV2024A0342"));
    plain->unplug();
    scheduler->runUntilIdle();
    serialReadable = true;
    // The same simulated camera plays the second unit, on the same port and so with the same ID.
    // The unplugging in between is what separates the two: the brightness of 50 must stay under
    // the ID and not replace the 15.
    plain->plugIn(0x14200000);
    scheduler->runUntilIdle();
    saved = savedProfiles();
    EXPECT_EQ(saved.at(plain->uniqueID()).at("brightness"), Values{50});
    EXPECT_EQ(saved.at(serialKey(plain->uniqueID(), "LV2024A0342")).at("brightness"), Values{15});
}

TEST_F(SelectionTest, ThePictureIsKeptWithinItsLimits) {
    using framepath::PictureSettings;
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    startModel();
    select(desk->uniqueID());
    struct Case {
        PictureSettings given;
        PictureSettings kept;
    };
    for (const auto& c : {
             // Zoom stays between 100 and the largest zoom, that one between 150 and 800, and each
             // pan between -100 and 100. The largest zoom has to be limited first: for 900 of 1000
             // it becomes 800 and the zoom follows to 800, and for 140 of 0 it becomes 150, so the
             // 140 can stay.
             Case{{.zoom = 0}, {.zoom = 100}},
             Case{{.zoom = -50, .panX = -101, .panY = 101}, {.zoom = 100, .panX = -100, .panY = 100}},
             Case{{.zoom = 250, .maxZoom = 200}, {.zoom = 200, .maxZoom = 200}},
             Case{{.zoom = 900, .maxZoom = 1000}, {.zoom = 800, .maxZoom = 800}},
             Case{{.zoom = 140, .maxZoom = 0}, {.zoom = 140, .maxZoom = 150}},
             Case{{.zoom = 175, .panX = 40, .panY = -60, .maxZoom = 300}, {.zoom = 175, .panX = 40, .panY = -60, .maxZoom = 300}},
         }) {
        model->setPicture(c.given);
        EXPECT_EQ(model->picture.get(), c.kept) << c.given.zoom << " " << c.given.maxZoom;
        EXPECT_EQ(engine->picture(), c.kept) << c.given.zoom << " " << c.given.maxZoom;
    }
}

TEST_F(SelectionTest, ThePictureIsSavedOnlyWhenItDiffersAndResetRemovesItsEntries) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    startModel();
    select(desk->uniqueID());
    model->setPicture({.zoom = 180, .panX = -40, .panY = 30});
    EXPECT_EQ(engine->picture().zoom, 180);
    EXPECT_FALSE(model->hasProfile);  // dragging saves nothing

    // Lowering the largest zoom to 150 pulls the zoom down from 180 and, unlike setPicture, saves
    // the picture, including the pan that was only live until now.
    model->setMaxZoom(150);
    EXPECT_EQ(model->picture.get(), (framepath::PictureSettings{.zoom = 150, .panX = -40, .panY = 30, .maxZoom = 150}));
    const auto saved = savedProfiles().at(deskSerialKey());
    EXPECT_EQ(saved.at("soft-zoom"), Values{150});
    EXPECT_EQ(saved.at("soft-pan"), (Values{-40, 30}));
    EXPECT_EQ(saved.at("soft-max"), Values{150});

    // Resetting removes the zoom and pan entries but leaves the largest zoom, which is a setting
    // of its own.
    model->resetPicture();
    EXPECT_EQ(savedProfiles().at(deskSerialKey()), (controls::ProfileStore::Profile{{"soft-max", Values{150}}}));
    EXPECT_EQ(engine->picture(), (framepath::PictureSettings{.maxZoom = 150}));
    // 200 is the default, so this entry goes too. Nothing is left in the profile, and it is
    // removed and not kept empty.
    model->setMaxZoom(200);
    EXPECT_FALSE(savedProfiles().contains(deskSerialKey()));
    EXPECT_FALSE(model->hasProfile);
}

TEST_F(SelectionTest, StoredPictureNumbersBeyondAnyLimitAreClamped) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    {
        auto store = profileStore();
        // Both numbers are chosen to look harmless when cut to 32 bits: the first would become 0
        // and end as 150, the second would become 150. Only limiting them at full width, before
        // any narrowing, gives 800 for both.
        store.setValues(Values{int64_t{1} << 40}, "soft-max", deskSerialKey());
        store.setValues(Values{(int64_t{1} << 32) + 150}, "soft-zoom", deskSerialKey());
    }
    defaults->setObject(ProxyModel::selectedCameraIDKey, desk->uniqueID());
    defaults->setObject(ProxyModel::selectedCameraSerialKey, std::string("LV2024A0117"));
    makeModel();
    EXPECT_EQ(model->picture.get().maxZoom, 800);
    EXPECT_EQ(model->picture.get().zoom, 800);
}

}  // namespace
}  // namespace lumivane::model::testing
