/*
 * Reads, writes and removals go to one map, so a read sees the latest write under its key, and a
 * missing key reads as no value.
 */
#include "platform/sim/in_memory_preferences.h"

namespace lumivane::sim {

std::optional<platform::PreferenceValue> InMemoryPreferences::object(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void InMemoryPreferences::setObject(const std::string& key, platform::PreferenceValue value) {
    values_[key] = std::move(value);
}

void InMemoryPreferences::removeObject(const std::string& key) { values_.erase(key); }

}  // namespace lumivane::sim
