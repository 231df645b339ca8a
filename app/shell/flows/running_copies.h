#pragma once

#include <memory>
#include <vector>

#include "platform/base/host_clock.h"
#include "platform/desktop/application.h"
#include "platform/desktop/running_applications.h"

namespace lumivane::shell {

// Asks each of `copies` to quit, politely, and keeps the interface alive while they do, for up to
// 3 seconds. True when at least one of them has quit by then. Main queue only.
bool quitRunningCopies(const std::vector<std::shared_ptr<platform::RunningCopy>>& copies,
                       platform::Application& application, platform::HostClock& clock);

}  // namespace lumivane::shell
