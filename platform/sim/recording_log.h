#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/log.h"

namespace lumivane::sim {

// The simulated system log: keeps every line so that tests can read them, and can pass each line
// on to an observer (the demo prints them). Any thread: guarded by `lock`.
class RecordingLog final : public platform::Log {
public:
    struct Line {
        std::string subsystem;
        std::string category;
        platform::LogLevel level;
        std::string text;

        friend bool operator==(const Line&, const Line&) = default;
    };

    void write(std::string_view subsystem, std::string_view category, platform::LogLevel level,
               std::string_view text) override;

    std::vector<Line> lines() const;
    // The texts of the lines in one category, in order.
    std::vector<std::string> texts(std::string_view category) const;
    void clear();
    // Called for every line, on the writing thread, outside `lock`.
    void setObserver(std::function<void(const Line&)> observer);

private:
    mutable std::mutex lock;
    std::vector<Line> lines_;
    std::function<void(const Line&)> observer_;
};

}  // namespace lumivane::sim
