#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/file_system.h"
#include "platform/base/log.h"

namespace lumivane::controls {

// The control values and picture settings saved per camera, kept in memory and in profiles.json.
// A file that exists but cannot be read switches saving off until it reads again; a damaged file is
// copied aside to profiles.unreadable.json before the next save replaces it. Every problem is
// one text, `saveProblem`. Main queue only.
class ProfileStore {
public:
    using Values = std::vector<int64_t>;
    using Profile = std::map<std::string, Values>;  // control id → value
    using Profiles = std::map<std::string, Profile>;  // camera key → profile

    // Loads the file at `url`, or at the default location: the user's application data directory,
    // "Lumivane", "profiles.json".
    ProfileStore(std::shared_ptr<platform::FileSystem> files, platform::Logger log,
                 std::optional<std::filesystem::path> url = std::nullopt);

    const Profiles& profiles() const { return profiles_; }
    const std::filesystem::path& url() const { return url_; }
    const std::optional<std::string>& saveProblem() const { return saveProblem_; }
    bool unreadable() const { return unreadable_; }

    // Stores a control's value, or with none removes it; a profile left empty is removed. Saves.
    void setValues(std::optional<Values> values, const std::string& controlID, const std::string& cameraKey);
    void removeProfile(const std::string& cameraKey);
    // Moves a whole profile to a key that has none. False, without saving, otherwise.
    bool moveProfile(const std::string& from, const std::string& to);
    void save();
    void refreshFromDisk();
    // Stops every write to disk for good, while the values stay in memory: the app is being
    // uninstalled, and nothing may put the file back once it was removed.
    void stopSaving() { stopped_ = true; }

    // The file's format: compact JSON, camera keys → control ids → arrays of integers. Decoding
    // answers none for anything else.
    static std::optional<Profiles> decode(std::string_view text);
    static std::optional<std::string> encode(const Profiles& profiles);

    static std::filesystem::path defaultURL();

    // A profiles.json larger than this is damaged (a few cameras' settings take a few kilobytes).
    static constexpr size_t maximumFileSize = 4 * 1024 * 1024;

private:
    enum class Read { missing, unreadable, damaged, decoded };
    struct Reading {
        Read outcome;
        Profiles profiles;
    };

    Reading read() const;
    bool keepUnreadableCopy();
    void markDamaged();

    std::shared_ptr<platform::FileSystem> files_;
    platform::Logger log_;
    std::filesystem::path url_;
    Profiles profiles_;
    std::optional<std::string> saveProblem_;
    bool unreadable_ = false;
    // A damaged file of which no copy could be kept: it is not overwritten until a copy is kept, it
    // reads again or it is gone.
    bool damagedWithoutCopy_ = false;
    // What was removed while the file could not be read: kept out of its content once it reads
    // again, so that forgotten settings do not return.
    std::set<std::string> removedProfiles_;
    std::map<std::string, std::set<std::string>> removedValues_;
    bool stopped_ = false;
};

}  // namespace lumivane::controls
