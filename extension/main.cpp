// The extension's process on Linux: publishes the virtual camera on PipeWire, serves the app's
// private sink socket, writes to the v4l2loopback device labelled "Lumivane" when there is one, and
// runs until SIGTERM or SIGINT, then stops cleanly.
//
// One option: `--app PATH`, the executable whose processes count as the app (by default the
// `lumivane` beside this executable). Whoever starts the extension already runs as this user, so
// the option gives nobody more than they have.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "extension/extension_entry.h"
#include "extension/identity.h"
#include "extension/placeholder.h"
#include "platform/linux/kernel_system_calls.h"
#include "platform/linux/linux_camera_extension_host.h"
#include "platform/linux/sink_socket.h"
#include "platform/linux/stderr_log.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/thread_queue.h"

namespace {

using namespace lumivane;

std::optional<std::filesystem::path> appExecutable(int argc, char** argv) {
    if (argc == 1) {
        std::error_code error;
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::nullopt;
        return self.parent_path() / "lumivane";
    }
    if (argc == 3 && std::strcmp(argv[1], "--app") == 0 && argv[2][0] == '/') return std::filesystem::path(argv[2]);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    auto app = appExecutable(argc, argv);
    if (!app) {
        std::fprintf(stderr, "usage: lumivane-extension [--app /absolute/path/to/lumivane]\n");
        return 2;
    }

    // Every thread made from here on leaves these signals to `sigwait` below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto socketPath = linux_os::sinkSocketPath();
    if (auto* failure = std::get_if<std::string>(&socketPath)) {
        std::fprintf(stderr, "lumivane-extension: %s\n", failure->c_str());
        return 1;
    }

    auto log = std::make_shared<linux_os::StderrLog>();
    auto frameworkQueue = threads::ThreadSerialQueue::create("lumivane.camext");
    if (!frameworkQueue) {
        std::fprintf(stderr, "lumivane-extension: cannot start a thread\n");
        return 1;
    }
    const std::string appBundleID(extension::appBundleIdentifier());
    auto clock = std::make_shared<threads::MonotonicHostClock>();
    linux_os::LinuxCameraExtensionHost::Settings settings;
    settings.frameworkQueue = frameworkQueue;
    settings.clock = clock;
    settings.log = log;
    settings.logSubsystem = extension::extensionBundleIdentifier(appBundleID);
    settings.appBundleID = appBundleID;
    settings.socketPath = std::get<std::filesystem::path>(socketPath);
    settings.appExecutable = *app;
    settings.calls = linux_os::KernelSystemCalls::create();
    settings.loopbackQueue = threads::ThreadSerialQueue::create("lumivane.loopback");
    auto allocator = std::make_shared<platform::DefaultPixelBufferAllocator>();
    settings.idlePicture = extension::makePlaceholder(*allocator);
    auto host = linux_os::LinuxCameraExtensionHost::create(std::move(settings));
    extension::ExtensionEnvironment environment{host, std::make_shared<threads::ThreadQueueFactory>(), clock, log,
                                                allocator};
    auto provider = extension::startExtension(environment);
    if (auto failure = host->failure()) {
        std::fprintf(stderr, "lumivane-extension: %s\n", failure->c_str());
        host->stop();
        return 1;
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    host->stop();
    return 0;
}
