/*
 * Runs an executable directly through posix_spawn, with an argument list built here and this
 * process's own environment, and reports the outcome through the completion before returning.
 */
#include "platform/linux/spawn_launcher.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace lumivane::linux_os {

void SpawnLauncher::openApplication(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                    Completion completion) {
    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // These pointers aim into the strings of `argv`, so `argv` must stay unchanged until the spawn
    // has returned.
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: not in this process's group, so it is not ended along with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int code = ::posix_spawn(&child, executable.c_str(), nullptr, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of setting errno. On failure
    // `lastProcess_` keeps the previous child.
    if (code != 0) {
        completion(platform::Error{"NSPOSIXErrorDomain", code,
                                   "couldn't open “" + executable.filename().string() + "”: " + std::strerror(code)});
        return;
    }
    lastProcess_ = child;
    completion(std::nullopt);
}

}  // namespace lumivane::linux_os
