#pragma once

#include "platform/base/will_change.h"

namespace lumivane::model {

// What the model needs of the extension installer: asking for activation, where the exchange with
// the system stands, and hearing of its changes. Main queue only.
class InstallerPort {
public:
    enum class State { idle, working, needsApproval, installed, removed, failed };

    virtual ~InstallerPort() = default;
    virtual void activate() = 0;
    virtual State state() const = 0;
    // Told before the installer's published fields change.
    virtual platform::WillChange& willChange() = 0;
};

}  // namespace lumivane::model
