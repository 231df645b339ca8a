// lumivane-loopback-setup: makes the v4l2loopback device "Lumivane" that apps reading only V4L2
// devices see, and keeps it for the next start. The app runs it as root through pkexec. It takes
// no arguments and reads nothing of its environment; what it does is fixed.
//
// Exit status: 0 done; 1 failed (why on standard error); 2 given arguments; 3 v4l2loopback is not
// installed for the running kernel; 4 done until the next restart (another configuration of
// v4l2loopback is left alone). Its one line of outcome goes to standard output or error.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "helpers/loopback_setup/loopback_setup.h"
#include "helpers/loopback_setup/system_loopback_kernel.h"

int main(int argc, char**) {
    using lumivane::loopback::LoopbackSetup;
    if (argc > 1) {
        std::fprintf(stderr, "usage: lumivane-loopback-setup (no arguments; Lumivane runs it through pkexec)\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "lumivane-loopback-setup: only root can add a v4l2loopback device; run it through pkexec.\n");
        return static_cast<int>(LoopbackSetup::Result::failed);
    }
    ::umask(022);
    lumivane::loopback::SystemLoopbackKernel kernel;
    lumivane::platform::LocalFileSystem files;
    const auto outcome = LoopbackSetup(kernel, files).run();
    const bool done = outcome.result == LoopbackSetup::Result::done || outcome.result == LoopbackSetup::Result::doneUntilRestart;
    std::fprintf(done ? stdout : stderr, "%s\n", outcome.message.c_str());
    return static_cast<int>(outcome.result);
}
