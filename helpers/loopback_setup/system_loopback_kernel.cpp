/*
 * Answers questions about the v4l2loopback module from sysfs, asks each of its video nodes to
 * identify itself, and runs modprobe as a child process whose output is captured. Nothing is kept
 * between calls but the configured paths, so each answer is read afresh. Failures come back as
 * values: an empty optional, an error text in place of the device list, or an exit status of -1
 * with the reason.
 */
#include "helpers/loopback_setup/system_loopback_kernel.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <thread>

namespace lumivane::loopback {

namespace {

constexpr size_t maximumOutput = 16384;

// An empty file gives none, whereas a blank first line gives an empty string.
std::optional<std::string> firstLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

// The whole remainder must be a number: with the prefix "video", "video12" gives 12, while
// "video", "video1a" and a number too large for int give none.
std::optional<int> numberAfter(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

bool SystemLoopbackKernel::moduleLoaded() {
    std::error_code error;
    // The overload taking an error code doesn't throw on a failed lookup, which then counts as not
    // loaded.
    return std::filesystem::exists(paths_.sysModule / "initstate", error);
}

std::variant<std::vector<LoopbackDevice>, std::string> SystemLoopbackKernel::devices() {
    std::vector<LoopbackDevice> devices;
    std::error_code error;
    // A failed increment also ends the loop, so the error is looked at once more after it.
    for (std::filesystem::directory_iterator it(paths_.sysVideo, error), end; !error && it != end; it.increment(error)) {
        // Only v4l2loopback's nodes carry its "max_openers" attribute.
        std::error_code missing;
        if (!std::filesystem::exists(it->path() / "max_openers", missing)) continue;
        const std::string name = it->path().filename().string();
        const auto number = numberAfter(name, "video");
        if (!number) continue;
        const auto node = paths_.dev / name;
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return "Couldn't open " + node.string() + ": " + std::strerror(errno);
        v4l2_capability capability{};
        const int queried = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
        // Saved at once, because close may overwrite errno.
        const int queryError = errno;
        ::close(fd);
        if (queried != 0) return "Couldn't ask " + node.string() + " what it is: " + std::strerror(queryError);
        // The driver's fields have a fixed size, so the scan for the terminating null stops at the
        // field's end.
        const auto text = [](const __u8* bytes, size_t size) {
            const auto* chars = reinterpret_cast<const char*>(bytes);
            return std::string(chars, strnlen(chars, size));
        };
        // The index comes from the driver and is separate from the node number: "video10" whose
        // bus info ends in "-003" gives index 3 and number 10.
        const auto index = numberAfter(text(capability.bus_info, sizeof capability.bus_info), "platform:v4l2loopback-");
        if (text(capability.driver, sizeof capability.driver) != "v4l2 loopback" || !index) continue;
        devices.push_back({*index, *number, text(capability.card, sizeof capability.card)});
    }
    if (error) return "Couldn't list " + paths_.sysVideo.string() + ": " + error.message();
    std::sort(devices.begin(), devices.end(),
              [](const LoopbackDevice& a, const LoopbackDevice& b) { return a.index < b.index; });
    return devices;
}

std::optional<std::string> SystemLoopbackKernel::parameter(std::string_view name) {
    return firstLine(paths_.sysModule / "parameters" / name);
}

CommandResult SystemLoopbackKernel::modprobe(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    // Close-on-exec keeps both original ends out of the child; the copies that dup2 makes on its
    // standard output and error don't inherit the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, std::string("cannot make a pipe: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<std::string> words{paths_.modprobe.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must stay unchanged until the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // modprobe gets an environment of its own, whatever this process was given.
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    std::string locale = "LC_ALL=C";
    char* environment[] = {path.data(), locale.data(), nullptr};
    pid_t pid;
    // Returns the error number itself instead of setting errno, and takes the path as given
    // without searching PATH.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return {-1, paths_.modprobe.string() + ": " + std::strerror(spawned)};
    }
    CommandResult result;
    char buffer[4096];
    ssize_t count;
    // End of file comes only when every write end is closed, so the parent has to close its own
    // before this loop or it would wait forever.
    while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        // Reading goes on past the limit so that the child never blocks on a full pipe. The size
        // is tested before appending: 16383 bytes plus a full buffer of 4096 make at most 20479.
        if (result.output.size() < maximumOutput) result.output.append(buffer, static_cast<size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as shells do: signal 9 gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = trimmed(std::move(result.output));
    return result;
}

void SystemLoopbackKernel::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace lumivane::loopback
