/*
 * Puts each entry together as one complete line before taking the lock, then writes and flushes it
 * while holding the lock, so that entries from several threads do not mix.
 */
#include "platform/linux/stderr_log.h"

#include <cstdio>
#include <string>

namespace lumivane::linux_os {

void StderrLog::write(std::string_view subsystem, std::string_view category, platform::LogLevel level,
                      std::string_view text) {
    std::string line;
    line.reserve(subsystem.size() + category.size() + text.size() + 16);
    line.append(subsystem).append(" [").append(category).append("] ");
    if (level == platform::LogLevel::error || level == platform::LogLevel::fault) line.append("error: ");
    line.append(text).push_back('\n');
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace lumivane::linux_os
