#pragma once

#include "platform/desktop/alerts.h"

namespace lumivane::shell {

// Alerts as Qt message boxes: the message as the box's text, the informative text below it, the
// buttons in their order with the first as the default one, unless it is destructive: then Return
// chooses the cancel button. Escape and the window's close button choose the cancel button (or the
// only one). GUI thread only.
class QtAlerts final : public platform::Alerts {
public:
    size_t runModal(const platform::Alert& alert) override;
};

}  // namespace lumivane::shell
