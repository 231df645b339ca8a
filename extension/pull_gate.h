#pragma once

#include <cstdint>
#include <optional>

namespace lumivane::extension {

// Lets one pull from the sink be in flight at a time. Each pull gets a new ticket; a completion
// clears the gate only when its ticket is still the current one. Value type, device queue only.
struct PullGate {
    int64_t nextTicket = 0;  // the last ticket handed out; only grows
    std::optional<int64_t> current;
    uint64_t startedNs = 0;
};

}  // namespace lumivane::extension
