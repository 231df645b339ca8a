/*
 * Reads the system clock, which can jump when reset.
 */
#include "platform/threads/system_wall_clock.h"

namespace lumivane::threads {

platform::Date SystemWallClock::now() const { return std::chrono::system_clock::now(); }

}  // namespace lumivane::threads
