#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lumivane::platform {

enum class LogLevel { debug, info, defaultLevel, error, fault };

// The system log: every line keeps its subsystem, category, level and exact text. The text is
// written as it stands and never used as a format. Any thread.
class Log {
public:
    virtual ~Log() = default;
    virtual void write(std::string_view subsystem, std::string_view category, LogLevel level,
                       std::string_view text) = 0;
};

// A log bound to one subsystem and category, as the system's log objects are.
class Logger {
public:
    Logger(std::shared_ptr<Log> log, std::string subsystem, std::string category)
        : log_(std::move(log)), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void log(std::string_view text, LogLevel level = LogLevel::defaultLevel) const {
        log_->write(subsystem_, category_, level, text);
    }

private:
    std::shared_ptr<Log> log_;
    std::string subsystem_;
    std::string category_;
};

// Ends the process with the message on standard error, as the system's fatal errors do.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace lumivane::platform
