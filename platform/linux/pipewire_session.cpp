/*
 * Runs a PipeWire daemon, and WirePlumber if asked, out of one directory. `start` makes the
 * folders, points the process's environment at them and writes the configurations, then hands over
 * to `launch`, which starts the processes and waits for the daemon's socket. `kill` and `restart`
 * play through a crash: the directory, environment and configurations stay, so `restart` only has
 * to clear the old socket and call `launch` again.
 */
#include "platform/linux/pipewire_session.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumivane::linux_os {

namespace {

using namespace std::chrono_literals;

// The least a daemon needs to serve video clients: the native protocol, the access module (without
// it clients wait forever), nodes, links, and the dummy drivers.
constexpr const char* daemonConfig = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
}
context.spa-libs = {
    support.* = support/libspa-support
    video.convert.* = videoconvert/libspa-videoconvert
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Freewheel-Driver priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
]
)";

// Replaces the first occurrence only and returns whether `from` was found. A file that cannot be
// read gives empty text, so it reports false like a missing passage and is not written.
bool replaceInFile(const std::filesystem::path& path, const std::string& from, const std::string& to) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    const auto at = content.find(from);
    if (at == std::string::npos) return false;
    content.replace(at, from.size(), to);
    std::ofstream(path, std::ios::trunc) << content;
    return true;
}

// WirePlumber's own configuration without what needs D-Bus or hardware: no Bluetooth, no
// portal, no ALSA, V4L2 or libcamera monitors.
std::optional<std::string> writeSessionManagerConfig(const std::filesystem::path& target) {
    // Works on a copy, so the installed configuration stays as it is. Existing files are not
    // overwritten: a target that already holds them makes the copy fail.
    std::error_code error;
    std::filesystem::copy("/usr/share/wireplumber", target, std::filesystem::copy_options::recursive, error);
    if (error) return "cannot copy WirePlumber's configuration: " + error.message();
    bool ok = replaceInFile(target / "wireplumber.conf", "{ name = bluetooth.lua, type = config/lua }", "");
    // The replacement stands before `&& ok`, so it runs even after an earlier miss, and one miss
    // is enough to keep `ok` false.
    ok = replaceInFile(target / "main.lua.d/50-default-access-config.lua", "[\"enable-flatpak-portal\"] = true",
                       "[\"enable-flatpak-portal\"] = false") && ok;
    // For "alsa" this edits main.lua.d/50-alsa-config.lua and turns `alsa_monitor.enabled = true`
    // into `false`.
    for (const char* monitor : {"alsa", "v4l2", "libcamera"}) {
        const std::string name = monitor;
        ok = replaceInFile(target / ("main.lua.d/50-" + name + "-config.lua"), name + "_monitor.enabled = true",
                           name + "_monitor.enabled = false") && ok;
    }
    if (!ok) return std::string("WirePlumber's configuration is not the one this was written for");
    return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<PipewireSession>, std::string> PipewireSession::start(
    const std::filesystem::path& directory, bool withSessionManager) {
    // Plain `new` because the constructor is private and `make_unique` cannot reach it.
    auto session = std::unique_ptr<PipewireSession>(new PipewireSession(directory, withSessionManager));
    std::error_code error;
    for (const char* sub : {"home", "state", "config", "data"}) std::filesystem::create_directories(directory / sub, error);
    std::filesystem::create_directories(session->runtimeDirectory(), error);
    if (error || chmod(session->runtimeDirectory().c_str(), 0700) != 0) return "cannot make " + directory.string();
    // Has to happen before `launch`, which looks for the daemon's socket in this runtime
    // directory. The 1 overwrites values already set. The change holds for the whole process, and
    // the destructor does not undo it.
    setenv("HOME", (directory / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", session->runtimeDirectory().c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", session->runtimeDirectory().c_str(), 1);
    setenv("XDG_STATE_HOME", (directory / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (directory / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (directory / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // This variable names the daemon a client connects to; left set, it could lead clients past
    // the private one.
    unsetenv("PIPEWIRE_REMOTE");

    std::ofstream(directory / "pipewire.conf") << daemonConfig;
    if (withSessionManager) {
        const auto wireplumber = directory / "wireplumber";
        if (auto failure = writeSessionManagerConfig(wireplumber)) return *failure;
        setenv("WIREPLUMBER_CONFIG_DIR", wireplumber.c_str(), 1);
    }
    // On failure `session` is destroyed on return, which stops a daemon that had already started,
    // for instance when WirePlumber could not be.
    if (auto failure = session->launch()) return *failure;
    return session;
}

// Shared by `start` and `restart`. It expects the environment and the configuration files to be in
// place and no socket left in the runtime directory.
std::optional<std::string> PipewireSession::launch() {
    daemon = ChildProcess::start({"pipewire", "-c", (directory_ / "pipewire.conf").string()}, ChildProcess::Output::file,
                                 directory_ / "pipewire.log");
    if (!daemon) return std::string("cannot start pipewire");
    const auto socket = runtimeDirectory() / "pipewire-0";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::error_code error;
    // The socket's appearance is the sign that the daemon is up. Looks every 5 ms and gives up
    // after 5 s, or at once if the process has ended.
    while (!std::filesystem::exists(socket, error)) {
        if (!daemon->running() || std::chrono::steady_clock::now() > deadline) {
            return "pipewire did not start; see " + (directory_ / "pipewire.log").string();
        }
        std::this_thread::sleep_for(5ms);
    }
    // Started only now, because it is a client of the daemon and needs the socket. Nothing waits
    // for it to become ready.
    if (withSessionManager_) {
        sessionManager = ChildProcess::start({"wireplumber"}, ChildProcess::Output::file, directory_ / "wireplumber.log");
        if (!sessionManager) return std::string("cannot start wireplumber");
    }
    return std::nullopt;
}

// Lists only the processes currently held: one without a session manager, none after `kill`.
std::vector<pid_t> PipewireSession::processes() const {
    std::vector<pid_t> pids;
    for (const auto* process : {&daemon, &sessionManager}) {
        if (*process) pids.push_back((*process)->pid());
    }
    return pids;
}

// Takes the daemon first, then the session manager, waiting up to 5 s for each. The reset empties
// the member, so `processes` and the destructor pass over it.
void PipewireSession::kill() {
    for (auto* process : {&daemon, &sessionManager}) {
        if (!*process) continue;
        (*process)->signal(SIGKILL);
        (*process)->wait(std::chrono::seconds(5));
        process->reset();
    }
    // A daemon that is killed leaves its socket and lock behind, as after a crash.
}

std::optional<std::string> PipewireSession::restart() {
    std::error_code error;
    // `launch` takes an existing socket as the sign of a running daemon, so a leftover one would
    // end its wait before the new daemon listens.
    std::filesystem::remove(runtimeDirectory() / "pipewire-0", error);
    return launch();
}

// The session manager stops first, while the daemon it is connected to is still there.
PipewireSession::~PipewireSession() {
    if (sessionManager) sessionManager->stop();
    if (daemon) daemon->stop();
}

}  // namespace lumivane::linux_os
