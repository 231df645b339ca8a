#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The one seam between the Linux backend and the kernel: every system call the backend makes goes
// through `SystemCalls`, so that the whole backend runs unchanged on the real kernel or on the fake
// one the simulated system serves.
namespace lumivane::linux_os {

// One uevent as udev relays it: "add", "remove", "change", …, the subsystem, the device's sysfs
// name ("video0") and its device node ("/dev/video0"; empty when it has none).
struct UdevEvent {
    std::string action;
    std::string subsystem;
    std::string sysname;
    std::string devnode;

    friend bool operator==(const UdevEvent&, const UdevEvent&) = default;
};

// Results follow the kernel's convention: a value of 0 or more, or −errno. No call retries on
// EINTR by itself; the callers decide. Any thread.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    // A file descriptor, or −errno. `flags` as for open(2); O_CLOEXEC is always added.
    virtual int open(const std::string& path, int flags) = 0;
    virtual int close(int fd) = 0;
    // 0 or more, or −errno; `argument` is the request's structure.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;

    // A shared read-write mapping of `length` bytes of the file at `offset`.
    struct Mapping {
        uint8_t* address = nullptr;
        int error = 0;  // errno when `address` is none
    };
    virtual Mapping mmap(int fd, size_t length, off_t offset) = 0;
    virtual int munmap(uint8_t* address, size_t length) = 0;

    // Waits until the file has one of `events` (POLLIN, POLLPRI, …) or `timeout` ran out: 1 with
    // `revents` set, 0 when the time ran out, or −errno.
    virtual int poll(int fd, short events, short& revents, std::chrono::milliseconds timeout) = 0;

    // 0 when the calling user may access the path as `mode` (R_OK, W_OK, …) says, or −errno.
    virtual int access(const std::string& path, int mode) = 0;

    // The file system as text: a small file's content (at most `limit` bytes; none when it cannot
    // be read), a directory's entry names without "." and "..", in no particular order, and the
    // canonical path of a path through its symbolic links (none when it does not resolve).
    virtual std::optional<std::string> readFile(const std::string& path, size_t limit) = 0;
    virtual std::vector<std::string> listDirectory(const std::string& path) = 0;
    virtual std::optional<std::string> realPath(const std::string& path) = 0;

    // A udev monitor for one subsystem, as a descriptor that polls readable when an event waits;
    // −errno when udev cannot be reached. `close` ends it.
    virtual int openUdevMonitor(const std::string& subsystem) = 0;
    // The next waiting event of a monitor; none when nothing waits.
    virtual std::optional<UdevEvent> receiveUdevEvent(int fd) = 0;

    // A watch on one file (inotify) that polls readable once the file was opened or closed by any
    // process since the last `receiveFileWatchEvents`; −errno when it cannot be set up. `close`
    // ends it.
    virtual int openFileWatch(const std::string& path) = 0;
    // How many opens and closes were seen since the last call (0 when none), or −errno.
    virtual int receiveFileWatchEvents(int fd) = 0;
};

// Retries a call that was interrupted by a signal, a bounded number of times.
template <typename Call>
int retryOnInterrupt(Call&& call) {
    constexpr int attempts = 8;
    int result = call();
    for (int i = 1; i < attempts && result == -EINTR; ++i) result = call();
    return result;
}

}  // namespace lumivane::linux_os
