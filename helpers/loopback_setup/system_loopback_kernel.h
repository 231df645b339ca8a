#pragma once

#include <filesystem>

#include "helpers/loopback_setup/loopback_kernel.h"

namespace lumivane::loopback {

// The running kernel: v4l2loopback's state from sysfs, each device's index and label from the
// driver itself (VIDIOC_QUERYCAP), and /sbin/modprobe started with a fixed environment.
class SystemLoopbackKernel final : public LoopbackKernel {
public:
    struct Paths {
        std::filesystem::path sysModule = "/sys/module/v4l2loopback";
        std::filesystem::path sysVideo = "/sys/class/video4linux";
        std::filesystem::path dev = "/dev";
        std::filesystem::path modprobe = "/sbin/modprobe";
    };

    SystemLoopbackKernel() = default;
    explicit SystemLoopbackKernel(Paths paths) : paths_(std::move(paths)) {}

    bool moduleLoaded() override;
    std::variant<std::vector<LoopbackDevice>, std::string> devices() override;
    std::optional<std::string> parameter(std::string_view name) override;
    CommandResult modprobe(const std::vector<std::string>& arguments) override;
    void pause(std::chrono::milliseconds duration) override;

private:
    const Paths paths_;
};

}  // namespace lumivane::loopback
