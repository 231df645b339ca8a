#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/sink_socket.h"

namespace lumivane::linux_os {

// A program this process started, stopped again by its pid when the object goes: SIGTERM, then
// SIGKILL if it has not ended in time; killed by the kernel should the thread that started it die
// first. Used by the tests and the demo for the peers they start. One owner; not thread-safe.
class ChildProcess {
public:
    enum class Output { inherit, file, pipe };

    // Starts `arguments` (the first is the program, looked up in PATH when it has no slash) with the
    // current environment. Its standard output and error go to `outputFile` (appended) or, with
    // `Output::pipe`, its standard output to a pipe read through `output()`.
    static std::optional<ChildProcess> start(const std::vector<std::string>& arguments, Output output = Output::inherit,
                                             const std::filesystem::path& outputFile = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int output() const { return output_.get(); }
    // Whether it still runs; reaps it once it ended.
    bool running();
    // Its exit status once it ended (128 + signal when killed), waiting at most `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends a signal while it runs.
    void signal(int number);
    // SIGTERM, then SIGKILL after `grace`; returns its exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    ChildProcess(pid_t pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}

    pid_t pid_ = -1;
    std::optional<int> status_;
    UniqueFd output_;
};

}  // namespace lumivane::linux_os
