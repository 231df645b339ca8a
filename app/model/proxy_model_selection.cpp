// The selection and the preferences: which camera the user picked and how it is recognised across
// reconnects and port changes, the profile key its saved settings are filed under, the digital zoom
// and pan of the selected camera, and the app's seven preference keys.

#include "app/model/proxy_model.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace lumivane::model {

namespace {

// A stored profile as the picture settings read it. Stored numbers beyond the range of the
// settings' integers are pinned to that range, so that the limits of the settings apply to them.
framepath::ProfileValues pictureProfile(const controls::ProfileStore::Profile* profile) {
    framepath::ProfileValues values;
    // No stored profile gives no entries, so a camera without one gets the picture that
    // `fromProfileEntries` builds from nothing.
    if (!profile) return values;
    for (const auto& [id, numbers] : *profile) {
        std::vector<int> converted;
        for (int64_t number : numbers) {
            // The clamp runs in 64 bits, before the narrowing cast: a stored 3000000000 becomes
            // 2147483647 rather than wrapping to a negative number.
            converted.push_back(static_cast<int>(std::clamp<int64_t>(number, std::numeric_limits<int>::min(),
                                                                     std::numeric_limits<int>::max())));
        }
        values.emplace(id, std::move(converted));
    }
    return values;
}

std::vector<std::string> sortedList(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isUTF8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        uint32_t codePoint = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) cannot start a character, and 0xF8 and above
            // match no lead pattern.
            return false;
        }
        // A sequence cut off by the end of the text is rejected here, before the loop below would
        // read past it.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) |
            // 0x29 = 0xE9.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, the least code point that needs that many bytes. C0 AF
        // decodes to 0x2F, below the 0x80 for two bytes, and so is refused as overlong.
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A stored text the model files profiles under: one that is not UTF-8 could never be saved in the
// profiles file, and would keep every later save from working.
std::optional<std::string> storedText(std::optional<std::string> text) {
    if (text && !isUTF8(*text)) return std::nullopt;
    return text;
}

// Unreadable entries are dropped one by one, so a single bad text does not cost the rest of the
// list.
std::vector<std::string> storedTexts(std::optional<std::vector<std::string>> texts) {
    std::vector<std::string> kept;
    for (auto& text : texts.value_or(std::vector<std::string>{})) {
        if (isUTF8(text)) kept.push_back(std::move(text));
    }
    return kept;
}

}  // namespace

// Sets the observable values directly instead of through the setters, so that loading neither
// writes the preferences back nor triggers the resets and the refresh of `selectionChanged`.
void ProxyModel::readPreferences() {
    selectedID.set(storedText(defaults_->string(selectedCameraIDKey)).value_or(""));
    // Only a serial that identifies a camera is ever remembered; anything else stored is dropped.
    if (defaults_->object(selectedCameraSerialKey)) {
        selectedSerial_ = usableSerial(storedText(defaults_->string(selectedCameraSerialKey)));
        if (!selectedSerial_) removeDefault(selectedCameraSerialKey);
    }
    for (auto& key : storedTexts(defaults_->stringArray(duplicateSerialsKey))) duplicateSerials_.known.insert(std::move(key));
    for (auto& key : storedTexts(defaults_->stringArray(unitsThatTookSharedSettingsKey))) {
        tookSharedSettings_.insert(std::move(key));
    }
    applyOnConnect.set(defaults_->boolean(applyProfileOnConnectKey).value_or(true));
    showPreview.set(defaults_->boolean(showPreviewKey).value_or(true));
    mirrorPreview.set(defaults_->boolean(mirrorPreviewKey).value_or(false));
}

void ProxyModel::setSelectedID(std::string id) {
    std::string previous = selectedID.get();
    selectedID.set(std::move(id));
    selectionChanged(previous);
}

// Moves all per-camera state over to the new selection. The serial has to be settled before the
// picture and the profile flag are loaded, because `profileKey` answers for the selected camera
// from `selectedSerial_`.
void ProxyModel::selectionChanged(const std::string& previousID) {
    if (selectedID.get() == previousID) return;
    setDefault(selectedCameraIDKey, selectedID.get());

    // The serial handed over by `adoptCamera` is only the fallback: a usable serial of the listed
    // camera replaces it. With neither, the remembered serial is removed.
    std::optional<std::string> serial = serialToKeep_;
    const auto& listed = cameras.get();
    auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& camera) { return camera.id == selectedID.get(); });
    if (found != listed.end()) {
        if (auto usable = usableSerial(found->serial)) serial = std::move(usable);
    }
    rememberSerial(serial);
    serialToKeep_.reset();
    adoptedKey_.reset();

    // Emptied so that `updateSettings` finds no old values and does not log the differences
    // between two cameras as changes.
    settings.set(std::vector<CameraSetting>{});
    changeLog.set(std::vector<std::string>{});
    resetControlState();
    loadPicture();
    updateHasProfile();
    refresh();
}

void ProxyModel::setShowPreview(bool show) {
    showPreview.set(show);
    setDefault(showPreviewKey, show);
}

void ProxyModel::setMirrorPreview(bool mirror) {
    mirrorPreview.set(mirror);
    setDefault(mirrorPreviewKey, mirror);
}

void ProxyModel::setApplyOnConnect(bool apply) {
    applyOnConnect.set(apply);
    setDefault(applyProfileOnConnectKey, apply);
}

// For the selected camera the remembered serial counts, not the listed one, so its key stays the
// same while it is unplugged. Another camera that is not listed is keyed without a serial.
std::string ProxyModel::profileKey(const std::string& cameraID) const {
    std::optional<std::string> serial;
    if (cameraID == selectedID.get()) {
        serial = selectedSerial_;
    } else {
        const auto& listed = cameras.get();
        auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& camera) { return camera.id == cameraID; });
        if (found != listed.end()) serial = found->serial;
    }
    return serialKey(cameraID, serial);
}

// Returns whether the serial changed; an unchanged one is not written again.
bool ProxyModel::rememberSerial(const std::optional<std::string>& serial) {
    if (serial == selectedSerial_) return false;
    selectedSerial_ = serial;
    if (serial) {
        setDefault(selectedCameraSerialKey, *serial);
    } else {
        removeDefault(selectedCameraSerialKey);
    }
    return true;
}

// Stores `duplicateSerials_.known` as it stands; the keys in `newlyFound` are not added here, so
// the caller must have put them there already.
void ProxyModel::recordDuplicates(const std::map<std::string, std::vector<std::string>>& newlyFound) {
    setDefault(duplicateSerialsKey, sortedList(duplicateSerials_.known));
    for (const auto& [key, ids] : newlyFound) {
        if (!selectedID.get().empty() && selectedSerial_ && profileKey(selectedID) == key) {
            // From now on the selected camera's profile key is its ID.
            selectedSerial_.reset();
            removeDefault(selectedCameraSerialKey);
        }
    }
    // The selected camera's key may just have changed, so `migrateProfile` must run again for it,
    // and the picture is reloaded from the profile under the current key.
    adoptedKey_.reset();
    loadPicture();
    syncProfileState();
}

// Makes `camera` the successor of the selected one and brings the profile along. The moves come
// before `setSelectedID`, since `profileKey(selectedID)` must still name the old camera and the
// selection change then loads the picture from the new key.
void ProxyModel::adoptCamera(const CameraRef& camera) {
    serialToKeep_ = usableSerial(camera.serial);
    // If the new camera's serial can't be used, the remembered one is kept. `selectionChanged`
    // picks up `serialToKeep_` and clears it.
    if (!serialToKeep_) serialToKeep_ = selectedSerial_;
    const std::string newKey = serialKey(camera.id, serialToKeep_);
    profileStore_.moveProfile(profileKey(selectedID), newKey);
    profileStore_.moveProfile(selectedID, newKey);
    syncProfileState();
    setSelectedID(camera.id);
}

// Brings settings filed under other keys to the selected camera's current key. It works once per
// key: later calls return at once until `adoptedKey_` is reset or the key changes.
void ProxyModel::migrateProfile(const CameraRef& camera, bool serialChanged) {
    const std::string key = profileKey(selectedID);
    if (adoptedKey_ == key) return;
    adoptedKey_ = key;

    bool moved = profileStore_.moveProfile(camera.id, key);
    // The ID names a port, and a profile under it may be another unit's that used the port: it
    // only moves into an empty key. What this run itself saved under the ID for this unit while its
    // serial could not be read is newer than the unit's serial profile, and is laid over it.
    if (auto filed = filedUnderID_.find(camera.id); filed != filedUnderID_.end() && key != camera.id) {
        // Taken out before the erase, which invalidates `filed`.
        const std::set<std::string> ids = std::move(filed->second);
        filedUnderID_.erase(filed);
        if (const auto* underID = storedProfile(camera.id); !moved && underID) {
            // Copied first, because the second loop takes entries out of the very profile
            // `underID` points to. If "a" and "b" are stored under the ID and only "a" was noted
            // by `noteFiledUnderID`, "a" moves to the key and "b" stays.
            controls::ProfileStore::Profile newer;
            for (const auto& [id, values] : *underID) {
                if (ids.contains(id)) newer.emplace(id, values);
            }
            for (const auto& [id, values] : newer) {
                profileStore_.setValues(values, id, key);
                profileStore_.setValues(std::nullopt, id, camera.id);
            }
            moved = !newer.empty();
        }
    }

    bool copied = false;
    if (camera.sharedSerialKey && !tookSharedSettings_.contains(key)) {
        // The unit is marked even if there turns out to be nothing to copy, so it gets this one
        // chance only and later changes to the shared profile don't reach it.
        tookSharedSettings_.insert(key);
        setDefault(unitsThatTookSharedSettingsKey, sortedList(tookSharedSettings_));
        profileStore_.refreshFromDisk();
        const auto* shared = storedProfile(*camera.sharedSerialKey);
        // A profile the unit already has is never overwritten by the shared one, which itself
        // stays in place for other units.
        if (shared && !storedProfile(key)) {
            const auto entries = *shared;
            for (const auto& [id, values] : entries) profileStore_.setValues(values, id, key);
            copied = true;
        }
    }
    if (!copied && !moved && !serialChanged) return;

    loadPicture();
    syncProfileState();
    // Applied only if this camera's channel is already open; otherwise `finishReadingControls`
    // applies the profile once the controls are read.
    if (applyOnConnect && uvcCameraID_ == selectedID.get() && uvc_) applyProfile();
}

// Pushes without saving, so showing a stored picture never writes to the profile store.
void ProxyModel::loadPicture() {
    const controls::ProfileStore::Profile* profile = selectedID.get().empty() ? nullptr : storedProfile(profileKey(selectedID));
    pushPicture(framepath::PictureSettings::fromProfileEntries(pictureProfile(profile)));
}

// A profile that exists but has no entries counts as none.
void ProxyModel::updateHasProfile() {
    const controls::ProfileStore::Profile* profile = selectedID.get().empty() ? nullptr : storedProfile(profileKey(selectedID));
    hasProfile.set(profile != nullptr && !profile->empty());
}

void ProxyModel::syncProfileState() {
    updateHasProfile();
    saveProblem.set(profileStore_.saveProblem());
}

void ProxyModel::setPicture(const framepath::PictureSettings& settings) {
    using framepath::PictureSettings;
    PictureSettings kept = settings;
    // The limit is settled first because the zoom is bounded by it: with a limit of 300, a zoom of
    // 500 becomes 300. `lowestMaxZoom` must not be below 100, or `std::clamp` would get crossed
    // bounds.
    kept.maxZoom = std::clamp(settings.maxZoom, PictureSettings::lowestMaxZoom, PictureSettings::highestMaxZoom);
    kept.zoom = std::clamp(settings.zoom, 100, kept.maxZoom);
    kept.panX = std::clamp(settings.panX, -PictureSettings::panLimit, PictureSettings::panLimit);
    kept.panY = std::clamp(settings.panY, -PictureSettings::panLimit, PictureSettings::panLimit);
    pushPicture(kept);
}

// Remembers which entries were saved under the bare ID in this run, so that `migrateProfile` can
// tell them from entries another unit left at the same port.
void ProxyModel::noteFiledUnderID(const std::string& cameraID, const std::string& id) {
    const auto& listed = cameras.get();
    if (std::any_of(listed.begin(), listed.end(), [&](const CameraRef& camera) { return camera.id == cameraID; })) {
        filedUnderID_[cameraID].insert(id);
    }
}

void ProxyModel::pushPicture(const framepath::PictureSettings& settings) {
    picture.set(settings);
    capture_->setPicture(settings);
}

void ProxyModel::savePicture() {
    if (selectedID.get().empty()) return;
    const std::string key = profileKey(selectedID);
    // An unchanged picture is not stored again, unless the last save had a problem: then the
    // entries are set once more even if they match.
    if (!profileStore_.saveProblem()) {
        const auto stored = framepath::PictureSettings::fromProfileEntries(pictureProfile(storedProfile(key)));
        if (stored == picture.get()) return;
    }
    for (const auto& [id, values] : picture.get().profileEntries()) {
        std::optional<controls::ProfileStore::Values> stored;
        if (values) stored = controls::ProfileStore::Values(values->begin(), values->end());
        profileStore_.setValues(std::move(stored), id, key);
        if (key == selectedID.get()) noteFiledUnderID(key, id);
    }
    syncProfileState();
}

// Pushed in two steps. Lowering the limit to 200 at zoom 250 first shows limit 200 with zoom 250,
// then zoom 200; raising it leaves the zoom alone. Only the final state is saved.
void ProxyModel::setMaxZoom(int maxZoom) {
    framepath::PictureSettings settings = picture;
    settings.maxZoom = std::clamp(maxZoom, framepath::PictureSettings::lowestMaxZoom,
                                  framepath::PictureSettings::highestMaxZoom);
    pushPicture(settings);
    settings.zoom = std::min(settings.zoom, settings.maxZoom);
    pushPicture(settings);
    savePicture();
}

// The zoom limit is kept. Each value is pushed on its own, but the store is written once, at the
// end.
void ProxyModel::resetPicture() {
    framepath::PictureSettings settings = picture;
    settings.zoom = 100;
    pushPicture(settings);
    settings.panX = 0;
    pushPicture(settings);
    settings.panY = 0;
    pushPicture(settings);
    savePicture();
}

// The pointer reaches into the store's own map, so copy what you need before changing the store.
const controls::ProfileStore::Profile* ProxyModel::storedProfile(const std::string& key) const {
    const auto& profiles = profileStore_.profiles();
    auto found = profiles.find(key);
    return found == profiles.end() ? nullptr : &found->second;
}

}  // namespace lumivane::model
