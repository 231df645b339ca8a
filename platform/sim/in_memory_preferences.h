#pragma once

#include <map>
#include <string>

#include "platform/desktop/preferences.h"

namespace lumivane::sim {

// The simulated system's preferences, kept in memory for one run. A test writes any value of any
// type under any key, as a hand-edited store would hold. Main queue only.
class InMemoryPreferences final : public platform::Preferences {
public:
    std::optional<platform::PreferenceValue> object(const std::string& key) const override;
    void setObject(const std::string& key, platform::PreferenceValue value) override;
    void removeObject(const std::string& key) override;

    const std::map<std::string, platform::PreferenceValue>& values() const { return values_; }

private:
    std::map<std::string, platform::PreferenceValue> values_;
};

}  // namespace lumivane::sim
