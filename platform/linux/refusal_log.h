#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/log.h"

namespace lumivane::linux_os {

// Writes refusals (of connections, of sink clients) to the log at most once a second, so that a
// process connecting thousands of times cannot flood it: the first refusal is written at once,
// later ones within the second are counted, and the next line says how many went unwritten; a
// count left over when the refusals stop comes out with `flush`.
//
// Any thread: guarded by `lock`.
class RefusalLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds interval{1};

    explicit RefusalLog(platform::Logger log, Clock clock = std::chrono::steady_clock::now)
        : log_(std::move(log)), clock_(std::move(clock)) {}

    void refused(const std::string& text);
    // Writes the count of refusals not written yet once a second has passed since the last line.
    void flush();
    // When `flush` next has something to write; none while nothing waits.
    std::optional<std::chrono::steady_clock::time_point> nextFlush() const;

private:
    const platform::Logger log_;
    const Clock clock_;

    mutable std::mutex lock;
    std::optional<std::chrono::steady_clock::time_point> lastLine;
    uint64_t unwritten = 0;
};

}  // namespace lumivane::linux_os
