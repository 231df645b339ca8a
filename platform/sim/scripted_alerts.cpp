/*
 * Answers modal alerts from a first-in, first-out list of button titles.
 */
#include "platform/sim/scripted_alerts.h"

#include <algorithm>

namespace lumivane::sim {

size_t ScriptedAlerts::runModal(const platform::Alert& alert) {
    shown_.push_back(alert);
    if (script_.empty()) return alert.buttons.size();
    const std::string button = std::move(script_.front());
    script_.pop_front();
    // A title that is not among the buttons gives the button count, the same result as an empty
    // script.
    return static_cast<size_t>(std::find(alert.buttons.begin(), alert.buttons.end(), button) - alert.buttons.begin());
}

void ScriptedAlerts::answer(std::string button) { script_.push_back(std::move(button)); }

}  // namespace lumivane::sim
