#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace lumivane::platform {

// Opens applications as new processes. Any thread.
class AppLauncher {
public:
    using Completion = std::function<void(const Status&)>;

    virtual ~AppLauncher() = default;
    // Starts a new copy of the executable with exactly these arguments (no shell reads them), always
    // as a new process of its own. `completion` tells, on any thread, whether it started.
    virtual void openApplication(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                 Completion completion) = 0;
};

}  // namespace lumivane::platform
