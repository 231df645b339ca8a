#pragma once

#include "platform/base/host_clock.h"

namespace lumivane::threads {

// The real host clock: the monotonic steady clock, read in nanoseconds (timescale 10^9). Any thread.
class MonotonicHostClock final : public platform::HostClock {
public:
    platform::MediaTime now() const override;
};

}  // namespace lumivane::threads
