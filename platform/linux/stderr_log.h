#pragma once

#include <mutex>

#include "platform/base/log.h"

namespace lumivane::linux_os {

// The log of the real processes: one line per entry on standard error, "subsystem [category] text",
// which the user service's journal or the supervising app keeps. The text is written as it stands.
// Any thread: guarded by `lock`.
class StderrLog final : public platform::Log {
public:
    void write(std::string_view subsystem, std::string_view category, platform::LogLevel level,
               std::string_view text) override;

private:
    std::mutex lock;
};

}  // namespace lumivane::linux_os
