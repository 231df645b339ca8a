#pragma once

#include "platform/workspace.h"

namespace lumivane::shell {

// The desktop session on Linux through Qt: a new instance is this executable started detached, and
// terminating quits the event loop. Wakes from sleep are not reported: after a wake the app finds
// its cameras again through udev and its periodic refresh. Main queue only.
class LinuxWorkspace final : public platform::Workspace {
public:
    std::unique_ptr<platform::Observation> observeWake(std::shared_ptr<platform::SerialQueue> queue,
                                                       std::function<void()> handler) override;
    void openNewInstance(std::vector<std::string> arguments, std::shared_ptr<platform::SerialQueue> queue,
                         std::function<void(const platform::Status& status)> completion) override;
    void terminate() override;
};

}  // namespace lumivane::shell
