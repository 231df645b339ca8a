#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <variant>

#include "platform/linux/child_process.h"

namespace lumivane::linux_os {

// A private PipeWire daemon (and, if asked, its session manager WirePlumber) in a scratch
// directory, for the tests and the demo: no systemd, no D-Bus, nothing of the user's touched.
// Starting it points this process's HOME, XDG_* and PIPEWIRE_RUNTIME_DIR at the directory, so that
// everything started afterwards (the extension, GStreamer) uses it. Both daemons are stopped by pid
// when the session goes. One owner; not thread-safe.
class PipewireSession {
public:
    static std::variant<std::unique_ptr<PipewireSession>, std::string> start(const std::filesystem::path& directory,
                                                                             bool withSessionManager);
    ~PipewireSession();

    const std::filesystem::path& directory() const { return directory_; }
    // The user's runtime directory inside it (mode 0700).
    std::filesystem::path runtimeDirectory() const { return directory_ / "run"; }

    // The daemons' process IDs.
    std::vector<pid_t> processes() const;
    // Kills both daemons at once (SIGKILL), as a crash would, and waits until they have gone.
    void kill();
    // Starts them again after `kill`; the reason when they do not come up.
    std::optional<std::string> restart();

private:
    PipewireSession(std::filesystem::path directory, bool withSessionManager)
        : directory_(std::move(directory)), withSessionManager_(withSessionManager) {}
    std::optional<std::string> launch();

    const std::filesystem::path directory_;
    const bool withSessionManager_;
    std::optional<ChildProcess> daemon;
    std::optional<ChildProcess> sessionManager;
};

}  // namespace lumivane::linux_os
