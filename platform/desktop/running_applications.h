#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace lumivane::platform {

// One running process of the current user. Main queue only.
class RunningCopy {
public:
    virtual ~RunningCopy() = default;
    virtual int processIdentifier() const = 0;
    // Asks the process to quit, politely: it may save and go, and is never forced.
    virtual void requestQuit() = 0;
    virtual bool isTerminated() = 0;
};

// The current user's running processes of an executable. Main queue only.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // The processes of the current user whose executable is `executable` (compared as resolved
    // paths, never by name).
    virtual std::vector<std::shared_ptr<RunningCopy>> copiesRunning(const std::filesystem::path& executable) = 0;
};

}  // namespace lumivane::platform
