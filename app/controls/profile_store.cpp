/*
 * Keeps the saved values of each camera in memory and writes them to a JSON file, holding back
 * while that file has content it could not take over. Each change first calls refreshFromDisk,
 * then edits profiles_, then calls save. While unreadable_ or damagedWithoutCopy_ is set, save
 * does nothing and removals are recorded, so that a later refresh can merge the file with memory.
 * saveProblem_ carries the message, and also tells refreshFromDisk not to replace memory.
 */
#include "app/controls/profile_store.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace lumivane::controls {

namespace {

constexpr const char* readProblem = "Couldn't read your saved settings, so changes aren't being saved.";
constexpr const char* damagedCopyKept =
    "Your saved settings were damaged and couldn't be used. A copy of the file is in profiles.unreadable.json, next "
    "to it.";
constexpr const char* damagedNoCopy =
    "Your saved settings were damaged and couldn't be used. Couldn't keep a copy of the file.";

}  // namespace

ProfileStore::ProfileStore(std::shared_ptr<platform::FileSystem> files, platform::Logger log,
                           std::optional<std::filesystem::path> url)
    : files_(std::move(files)), log_(std::move(log)), url_(url ? std::move(*url) : defaultURL()) {
    Reading reading = read();
    switch (reading.outcome) {
        // Having no file is the normal first start: the profiles stay empty, and the first save
        // creates it.
        case Read::missing:
            break;
        case Read::unreadable:
            unreadable_ = true;
            saveProblem_ = readProblem;
            log_.log("Lumivane: profiles.json exists but couldn't be read; not saving until it can be");
            break;
        case Read::damaged:
            markDamaged();
            log_.log("Lumivane: profiles.json couldn't be read");
            break;
        case Read::decoded:
            profiles_ = std::move(reading.profiles);
            break;
    }
}

std::filesystem::path ProfileStore::defaultURL() {
    const auto base = platform::userApplicationDataDirectory().value_or(std::filesystem::path("."));
    return base / "Lumivane" / "profiles.json";
}

void ProfileStore::markDamaged() {
    const bool kept = keepUnreadableCopy();
    // Only a damaged file without a copy blocks saving. With a copy the next save may overwrite
    // it, and the message stays until that save succeeds.
    damagedWithoutCopy_ = !kept;
    saveProblem_ = kept ? damagedCopyKept : damagedNoCopy;
}

ProfileStore::Reading ProfileStore::read() const {
    if (!files_->exists(url_)) return {Read::missing, {}};
    auto content = files_->readFile(url_, maximumFileSize);
    if (const auto* error = std::get_if<platform::Error>(&content)) {
        // A dangling link, or a file gone since, holds nothing to protect; an oversized one is no
        // profiles.json the app wrote.
        if (error->domain == platform::FileSystem::posixDomain) {
            if (error->code == platform::FileSystem::noSuchFile) return {Read::missing, {}};
            if (error->code == platform::FileSystem::fileTooLarge) return {Read::damaged, {}};
        }
        // Other errors say nothing about the content, which may still be good, so the file must
        // not be overwritten.
        return {Read::unreadable, {}};
    }
    auto decoded = decode(std::get<std::string>(content));
    if (!decoded) return {Read::damaged, {}};
    return {Read::decoded, std::move(*decoded)};
}

bool ProfileStore::keepUnreadableCopy() {
    const auto directory = url_.parent_path();
    const auto copy = directory / "profiles.unreadable.json";
    const auto temporary = directory / "profiles.unreadable.json.new";
    // The copy is made under a temporary name and then put in place, so a failed copy leaves an
    // earlier one untouched. A leftover of a previous attempt is removed first.
    if (files_->exists(temporary)) files_->removeItem(temporary);
    platform::Status status = files_->copyItem(url_, temporary);
    // A status holds an error, so an empty one means success.
    if (!status) {
        status = files_->exists(copy) ? files_->replaceItem(copy, temporary) : files_->moveItem(temporary, copy);
        if (!status) return true;
    }
    files_->removeItem(temporary);
    return false;
}

void ProfileStore::refreshFromDisk() {
    if (stopped_) return;
    if (unreadable_ || damagedWithoutCopy_) {
        Reading reading = read();
        if (reading.outcome == Read::missing) {
            // The file the store held back for is gone: nothing is left to protect, so memory is
            // saved by the change that follows, creating the file.
            unreadable_ = false;
            damagedWithoutCopy_ = false;
            saveProblem_.reset();
            removedProfiles_.clear();
            removedValues_.clear();
        } else if (reading.outcome == Read::decoded) {
            // Removals are applied before memory is merged in. A value removed and later set again
            // is thus erased from the file's content and then added with its new value.
            for (const auto& key : removedProfiles_) reading.profiles.erase(key);
            for (const auto& [key, ids] : removedValues_) {
                auto profile = reading.profiles.find(key);
                if (profile == reading.profiles.end()) continue;
                for (const auto& id : ids) profile->second.erase(id);
                // Keeps the rule that a camera without values has no profile.
                if (profile->second.empty()) reading.profiles.erase(profile);
            }
            removedProfiles_.clear();
            removedValues_.clear();
            // Memory wins for each control it holds, while controls and cameras found only in the
            // file are kept.
            for (auto& [key, profile] : profiles_) {
                for (auto& [control, values] : profile) reading.profiles[key][control] = values;
            }
            profiles_ = std::move(reading.profiles);
            unreadable_ = false;
            damagedWithoutCopy_ = false;
            saveProblem_.reset();
        } else if (damagedWithoutCopy_ && reading.outcome == Read::damaged && keepUnreadableCopy()) {
            // The file gave no profiles, so memory stays as it is; with a copy kept, the next save
            // may replace the file.
            damagedWithoutCopy_ = false;
            saveProblem_ = damagedCopyKept;
        }
        return;
    }
    // After a failed save memory holds changes that the file lacks, and reading the file now would
    // lose them.
    if (saveProblem_) return;
    Reading reading = read();
    // Takes over what was written to the file since the last read. If the file is gone, memory
    // stays and the next save writes it again.
    if (reading.outcome == Read::decoded) profiles_ = std::move(reading.profiles);
}

void ProfileStore::setValues(std::optional<Values> values, const std::string& controlID,
                             const std::string& cameraKey) {
    refreshFromDisk();
    Profile profile;
    // Works on a copy, so that an unknown camera starts with an empty profile and gets an entry
    // only if a value remains.
    if (auto it = profiles_.find(cameraKey); it != profiles_.end()) profile = it->second;
    if (values) {
        profile[controlID] = std::move(*values);
    } else {
        profile.erase(controlID);
        // The file may still hold this value, so the removal is remembered for the merge in
        // refreshFromDisk.
        if (unreadable_ || damagedWithoutCopy_) removedValues_[cameraKey].insert(controlID);
    }
    if (profile.empty()) {
        profiles_.erase(cameraKey);
    } else {
        profiles_[cameraKey] = std::move(profile);
    }
    save();
}

void ProfileStore::removeProfile(const std::string& cameraKey) {
    // Must come before the erase: a refresh afterwards could bring the profile back from the file.
    refreshFromDisk();
    profiles_.erase(cameraKey);
    if (unreadable_ || damagedWithoutCopy_) removedProfiles_.insert(cameraKey);
    save();
}

bool ProfileStore::moveProfile(const std::string& from, const std::string& to) {
    refreshFromDisk();
    if (from == to) return false;
    // Looked up only after the refresh, which may replace the whole map. The insertion below
    // leaves this iterator valid, as std::map does not move its elements.
    auto source = profiles_.find(from);
    if (source == profiles_.end() || profiles_.contains(to)) return false;
    profiles_[to] = std::move(source->second);
    profiles_.erase(from);
    if (unreadable_ || damagedWithoutCopy_) removedProfiles_.insert(from);
    save();
    return true;
}

void ProfileStore::save() {
    if (stopped_ || unreadable_ || damagedWithoutCopy_) return;
    // Each step runs only if the ones before it succeeded, so the first error is the one reported.
    platform::Status status = files_->createDirectories(url_.parent_path());
    std::optional<std::string> encoded;
    if (!status) {
        encoded = encode(profiles_);
        if (!encoded) status = platform::Error{"NSCocoaErrorDomain", 4866, "The data couldn’t be written because it isn’t in the correct format."};
    }
    if (!status) status = files_->writeFileAtomically(url_, *encoded);
    if (!status) {
        // Clearing the message also lets the next refreshFromDisk read the file again.
        saveProblem_.reset();
        return;
    }
    log_.log("Lumivane: couldn't save profiles: " + status->localizedDescription);
    // The change stays in memory, and as each save writes all profiles, the next successful one
    // includes it.
    saveProblem_ = "Couldn't save your settings: " + status->localizedDescription;
}

std::optional<ProfileStore::Profiles> ProfileStore::decode(std::string_view text) {
    // The last argument turns off exceptions, so malformed text comes back as a discarded value.
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    Profiles profiles;
    for (const auto& [key, profileJSON] : json.items()) {
        if (!profileJSON.is_object()) return std::nullopt;
        Profile& profile = profiles[key];
        for (const auto& [control, valuesJSON] : profileJSON.items()) {
            if (!valuesJSON.is_array()) return std::nullopt;
            Values values;
            for (const auto& number : valuesJSON) {
                // Tested first because is_number_integer also holds for unsigned numbers. A value
                // such as 9223372036854775808 is refused rather than wrapped to a negative one.
                if (number.is_number_unsigned()) {
                    if (number.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                        return std::nullopt;
                    }
                    values.push_back(static_cast<int64_t>(number.get<uint64_t>()));
                } else if (number.is_number_integer()) {
                    values.push_back(number.get<int64_t>());
                } else {
                    // A single entry of another type, even 1.0, rejects the whole text, so no
                    // partly read profiles are returned.
                    return std::nullopt;
                }
            }
            profile[control] = std::move(values);
        }
    }
    return profiles;
}

std::optional<std::string> ProfileStore::encode(const Profiles& profiles) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, profile] : profiles) {
        // Assigning an object first makes an empty profile come out as {} rather than null, which
        // decode would refuse.
        auto& profileJSON = json[key] = nlohmann::json::object();
        for (const auto& [control, values] : profile) profileJSON[control] = values;
    }
    // A key that is not valid UTF-8 is written with U+FFFD in place of its stray bytes rather than
    // failing every later save of every camera.
    try {
        return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace lumivane::controls
