#pragma once

#include "platform/desktop/app_launcher.h"

namespace lumivane::linux_os {

// Opens an application as a new process of its own session: the executable is run directly with
// its argument list (no shell reads either), and it outlives this process. The completion comes at
// once, on the calling thread, telling whether the executable started. The new process stays this
// one's child until this one ends, as it does right after opening a copy of itself. Main queue only.
class SpawnLauncher final : public platform::AppLauncher {
public:
    void openApplication(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         Completion completion) override;

    // The process the last successful opening started.
    int lastProcessIdentifier() const { return lastProcess_; }

private:
    int lastProcess_ = 0;
};

}  // namespace lumivane::linux_os
