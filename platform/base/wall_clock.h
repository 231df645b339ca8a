#pragma once

#include <chrono>

namespace lumivane::platform {

using Date = std::chrono::system_clock::time_point;

// A date long before anything the app records (1 January 1900), still far from the limits of the
// clock's nanosecond count so that differences with it stay exact.
inline constexpr Date distantPast = Date(std::chrono::seconds(-2'208'988'800));

// The calendar clock the app model reads dates from. Any thread.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual Date now() const = 0;
};

}  // namespace lumivane::platform
