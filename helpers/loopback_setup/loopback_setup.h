#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/loopback_setup/loopback_kernel.h"
#include "platform/desktop/file_system.h"

namespace lumivane::loopback {

// Makes the v4l2loopback device labelled "Lumivane" (exclusive_caps=1) that apps reading only
// V4L2 devices see, and has it come back at every start. Run as root by `lumivane-loopback-setup`.
//
// v4l2loopback 0.12 (Debian 12) makes its devices only when it is loaded: it has no control device
// to add one later. So when the module is loaded with other devices, it is loaded again with each
// of them as it was (number, label, exclusive_caps and the module-wide limits) and Lumivane's
// beside them, but only while none of them is open: the kernel refuses to unload a module in use,
// and then nothing changes. Should the new load fail, the old devices are loaded back.
//
// At every start: the module is listed in modules-load.d and Lumivane's options go to
// modprobe.d, unless another modprobe configuration sets v4l2loopback's options. That one is left
// in charge (Lumivane's own files of an earlier run are taken away), and the device lasts until the
// next restart, as the outcome says.
class LoopbackSetup {
public:
    // The helper's exit status.
    enum class Result : int {
        done = 0,
        failed = 1,
        moduleMissing = 3,
        doneUntilRestart = 4,
    };

    struct Outcome {
        Result result;
        std::string message;
    };

    struct Settings {
        std::filesystem::path modulesLoadFile = "/etc/modules-load.d/lumivane.conf";
        std::filesystem::path modprobeFile = "/etc/modprobe.d/lumivane.conf";
        // Where modprobe reads its configuration, first to last: of files with the same name only
        // the first counts.
        std::vector<std::filesystem::path> modprobeDirectories = {
            "/etc/modprobe.d", "/run/modprobe.d", "/usr/local/lib/modprobe.d", "/usr/lib/modprobe.d", "/lib/modprobe.d"};
    };

    static constexpr std::string_view label = "Lumivane";
    static constexpr std::string_view module = "v4l2loopback";
    // v4l2loopback's limit unless it was built with another.
    static constexpr size_t maximumDevices = 8;

    // With the system's own paths.
    LoopbackSetup(LoopbackKernel& kernel, platform::FileSystem& files);
    LoopbackSetup(LoopbackKernel& kernel, platform::FileSystem& files, Settings settings);

    Outcome run();

private:
    struct OptionsLine {
        std::filesystem::path file;
        std::string options;
    };

    std::optional<Outcome> reloadWithLumivane(const std::vector<LoopbackDevice>& devices);
    Outcome persist(const std::string& device, bool added);
    std::vector<OptionsLine> otherModuleOptions() const;

    LoopbackKernel& kernel_;
    platform::FileSystem& files_;
    const Settings settings_;
};

}  // namespace lumivane::loopback
