/*
 * Starts a program with its output streams on pipes, reads them until both close, then reaps it
 * and encodes how it ended in one number. Reading comes before waiting because a program blocked
 * on a full pipe would never exit. The parent's write ends must be closed before reading, or the
 * end of the streams would never show.
 */
#include "platform/linux/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/sink_socket.h"

extern char** environ;

namespace lumivane::linux_os {

namespace {

constexpr size_t maximumOutput = 16384;

void trimEnd(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
}

// Reads both pipes (the second may be absent) until the program has closed them.
void collect(UniqueFd& outputFd, UniqueFd& errorFd, std::string& output, std::string& errors) {
    UniqueFd* fds[2] = {&outputFd, &errorFd};
    std::string* texts[2] = {&output, &errors};
    char buffer[4096];
    while (outputFd || errorFd) {
        // A stream already closed has descriptor -1, which poll skips with revents 0, so the loop
        // goes on with the other one alone.
        pollfd polled[2] = {{outputFd.get(), POLLIN, 0}, {errorFd.get(), POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without POLLIN also leads to a read, which returns 0 and closes this end.
            if (!*fds[i] || polled[i].revents == 0) continue;
            const ssize_t count = ::read(fds[i]->get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                fds[i]->reset();
            } else if (texts[i]->size() < maximumOutput) {
                texts[i]->append(buffer, static_cast<size_t>(count));
            }
        }
    }
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, bool errorsInOutput) {
    ProgramRun run;
    std::string& failure = errorsInOutput ? run.output : run.errors;
    int outputPipe[2];
    // Stays at -1 with errorsInOutput; the two UniqueFds made from it are then empty and `collect`
    // follows one stream only.
    int errorPipe[2] = {-1, -1};
    if (::pipe2(outputPipe, O_CLOEXEC) != 0 || (!errorsInOutput && ::pipe2(errorPipe, O_CLOEXEC) != 0)) {
        failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        return run;
    }
    UniqueFd outputRead(outputPipe[0]);
    UniqueFd outputWrite(outputPipe[1]);
    UniqueFd errorRead(errorPipe[0]);
    UniqueFd errorWrite(errorPipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec and survive into the program, while the original
    // pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorsInOutput ? outputWrite.get() : errorWrite.get(), STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn returns its error number instead of setting errno, so an empty argument list can
    // report EINVAL the same way.
    const int spawned = arguments.empty() ? EINVAL : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    outputWrite.reset();
    errorWrite.reset();
    if (spawned != 0) {
        failure = (arguments.empty() ? std::string("no program") : arguments[0]) + ": " + std::strerror(spawned);
        return run;
    }
    collect(outputRead, errorRead, run.output, run.errors);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with 3 gives 3; one killed by signal 9 gives 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    trimEnd(run.output);
    trimEnd(run.errors);
    return run;
}

std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // "a\nb\n" has lost its final line end by now, so the text after the remaining one is "b";
    // without one the whole text is the line.
    const size_t start = text.find_last_of('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace lumivane::linux_os
