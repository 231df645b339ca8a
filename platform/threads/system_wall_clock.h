#pragma once

#include "platform/base/wall_clock.h"

namespace lumivane::threads {

// The system's calendar clock. Any thread.
class SystemWallClock final : public platform::WallClock {
public:
    platform::Date now() const override;
};

}  // namespace lumivane::threads
