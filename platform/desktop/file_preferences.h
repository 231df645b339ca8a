#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/file_system.h"
#include "platform/desktop/preferences.h"

namespace lumivane::platform {

// The user's preferences in one JSON file (an object of key → Bool, number, text or list of
// texts), read once when opened and rewritten whole and atomically on every change. A file that is
// not such an object is moved aside to "preferences.unreadable.json" and the store starts empty;
// values of other types are dropped. Main queue only.
class FilePreferences final : public Preferences {
public:
    // $XDG_CONFIG_HOME/Lumivane/preferences.json, or ~/.config/Lumivane/preferences.json when
    // $XDG_CONFIG_HOME is not an absolute path; none without a home directory.
    static std::optional<std::filesystem::path> defaultLocation();

    // Reads `file` if it exists. `problem` hears of a file that was set aside or could not be
    // written, with a one-line text.
    FilePreferences(std::filesystem::path file, std::shared_ptr<FileSystem> fileSystem,
                     std::function<void(const std::string&)> problem = nullptr);

    std::optional<PreferenceValue> object(const std::string& key) const override;
    void setObject(const std::string& key, PreferenceValue value) override;
    void removeObject(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

private:
    void load();
    void save();
    void report(const std::string& text) const;

    const std::filesystem::path file_;
    const std::shared_ptr<FileSystem> fileSystem_;
    const std::function<void(const std::string&)> problem_;
    std::map<std::string, PreferenceValue, std::less<>> values_;
};

}  // namespace lumivane::platform
