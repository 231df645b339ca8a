#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumivane::platform {

// One stored preference. The store keeps whatever type was written, so a key may hold a value of
// another type than its reader expects (written by an older or a foreign version, or by hand).
using PreferenceValue = std::variant<bool, int64_t, double, std::string, std::vector<std::string>>;

// The app's preferences: a persistent key-value store. Main queue only.
class Preferences {
public:
    virtual ~Preferences() = default;
    // None when nothing is stored under the key.
    virtual std::optional<PreferenceValue> object(const std::string& key) const = 0;
    virtual void setObject(const std::string& key, PreferenceValue value) = 0;
    virtual void removeObject(const std::string& key) = 0;

    // Typed reads: a value of another type reads as absent.
    std::optional<std::string> string(const std::string& key) const { return as<std::string>(key); }
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const {
        return as<std::vector<std::string>>(key);
    }
    std::optional<bool> boolean(const std::string& key) const { return as<bool>(key); }

private:
    template <typename T>
    std::optional<T> as(const std::string& key) const {
        auto value = object(key);
        if (!value) return std::nullopt;
        if (auto* typed = std::get_if<T>(&*value)) return std::move(*typed);
        return std::nullopt;
    }
};

}  // namespace lumivane::platform
