#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/desktop/loopback_device.h"
#include "platform/linux/system_calls.h"

namespace lumivane::linux_os {

// The v4l2loopback device "Lumivane" on Linux: it exists when a /sys/class/video4linux node is
// labelled so (read through the system-call seam), and `lumivane-loopback-setup` makes it, run as
// root through pkexec (which asks for the administrator's password): the two paths are the only
// arguments, and no shell reads them. The helper's exit status tells the outcome; pkexec's own 126
// and 127 mean the permission was not given. Any thread; blocks.
class PkexecLoopbackDevice final : public platform::LoopbackDevice {
public:
    static constexpr const char* defaultPkexec = "/usr/bin/pkexec";

    // `helper` is none where this copy of the app has none.
    PkexecLoopbackDevice(std::shared_ptr<SystemCalls> calls, std::optional<std::filesystem::path> helper,
                         std::filesystem::path pkexec = defaultPkexec)
        : calls_(std::move(calls)), helper_(std::move(helper)), pkexec_(std::move(pkexec)) {}

    bool exists() override;
    bool canMake() const override { return helper_.has_value(); }
    Result make() override;

    const std::optional<std::filesystem::path>& helper() const { return helper_; }

private:
    const std::shared_ptr<SystemCalls> calls_;
    const std::optional<std::filesystem::path> helper_;
    const std::filesystem::path pkexec_;
};

}  // namespace lumivane::linux_os
