#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/desktop/alerts.h"

namespace lumivane::sim {

// Alerts answered by a script instead of a person: each alert shown takes the next scripted
// button title (an alert with no script left, or whose buttons lack the title, counts as
// dismissed). Every alert shown is kept for tests to read. Main queue only.
class ScriptedAlerts final : public platform::Alerts {
public:
    size_t runModal(const platform::Alert& alert) override;

    // The next alert is answered with the button titled `button`.
    void answer(std::string button);
    const std::vector<platform::Alert>& shown() const { return shown_; }
    size_t unanswered() const { return script_.size(); }

private:
    std::deque<std::string> script_;
    std::vector<platform::Alert> shown_;
};

}  // namespace lumivane::sim
