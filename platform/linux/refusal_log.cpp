/*
 * Rate-limits log lines by keeping the time of the last one and a count of refusals held back
 * since. Both writers decide under `lock` but call the logger after letting it go, so a slow log
 * does not hold up other threads.
 */
#include "platform/linux/refusal_log.h"

namespace lumivane::linux_os {

namespace {

std::string countText(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " more refusal" : " more refusals") + " since the last one logged";
}

}  // namespace

void RefusalLog::refused(const std::string& text) {
    std::string line;
    {
        std::lock_guard guard(lock);
        const auto now = clock_();
        // With refusals at 0, 0.2, 0.5 and 1.3 s, the first is written, two are counted, and the
        // fourth ends with "(and 2 more refusals since the last one logged)".
        if (lastLine && now - *lastLine < interval) {
            ++unwritten;
            return;
        }
        line = text;
        if (unwritten > 0) line += " (and " + countText(unwritten) + ")";
        unwritten = 0;
        lastLine = now;
    }
    log_.log(line);
}

void RefusalLog::flush() {
    uint64_t count;
    {
        std::lock_guard guard(lock);
        const auto now = clock_();
        if (unwritten == 0 || (lastLine && now - *lastLine < interval)) return;
        count = unwritten;
        unwritten = 0;
        lastLine = now;
    }
    log_.log(countText(count));
}

std::optional<std::chrono::steady_clock::time_point> RefusalLog::nextFlush() const {
    std::lock_guard guard(lock);
    if (unwritten == 0 || !lastLine) return std::nullopt;
    return *lastLine + interval;
}

}  // namespace lumivane::linux_os
