#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivane::loopback {

// One device of the loaded v4l2loopback module.
struct LoopbackDevice {
    int index = 0;        // its place among the module's devices, as the module's parameters count
    int videoNumber = 0;  // N of /dev/videoN
    std::string label;    // its card label

    friend bool operator==(const LoopbackDevice&, const LoopbackDevice&) = default;
};

// What running a program gave: its exit status and what it printed.
struct CommandResult {
    int exitStatus = -1;
    std::string output;
};

// The kernel as the loopback setup sees it: whether v4l2loopback is loaded, its devices and
// parameters, and modprobe.
class LoopbackKernel {
public:
    virtual ~LoopbackKernel() = default;
    virtual bool moduleLoaded() = 0;
    // The loaded module's devices in the order of their index; a failure text when they cannot be
    // read.
    virtual std::variant<std::vector<LoopbackDevice>, std::string> devices() = 0;
    // A readable parameter of the loaded module, as the kernel prints it.
    virtual std::optional<std::string> parameter(std::string_view name) = 0;
    // Runs modprobe with these arguments, with no shell in between.
    virtual CommandResult modprobe(const std::vector<std::string>& arguments) = 0;
    // Waits a moment, as between two attempts.
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace lumivane::loopback
