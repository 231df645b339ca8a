#pragma once

namespace lumivane::platform {

// Ends a notification observation when destroyed.
class Observation {
public:
    virtual ~Observation() = default;
};

}  // namespace lumivane::platform
