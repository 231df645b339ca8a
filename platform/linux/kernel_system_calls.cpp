/*
 * Passes file, device and memory calls to the kernel, mostly turning the -1 and `errno` convention
 * into a negative errno value as the result. Hot-plug events come through libudev: openUdevMonitor
 * hands out a monitor's descriptor, receiveUdevEvent finds the monitor again by that number, and
 * close releases it. File watches are plain inotify descriptors, which receiveFileWatchEvents
 * drains and counts. The calls other than those for monitors keep no state here.
 */
#include "platform/linux/kernel_system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace lumivane::linux_os {

namespace {

// Has to wrap the call directly, as any call in between could change `errno`. Zero and positive
// results, such as a descriptor or a count, pass through.
int orErrno(int result) { return result < 0 ? -errno : result; }

// libudev returns null for a property the device lacks, and a std::string must not be built from
// null.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

}  // namespace

KernelSystemCalls::~KernelSystemCalls() {
    for (const auto& [fd, monitor] : monitors_) udev_monitor_unref(monitor);
    if (udev_) udev_unref(udev_);
}

int KernelSystemCalls::open(const std::string& path, int flags) { return orErrno(::open(path.c_str(), flags | O_CLOEXEC)); }

// A monitor's descriptor belongs to libudev, which closes it with the last reference. Closing it
// here as well would hit a number the kernel may have given out again, so that path returns early.
int KernelSystemCalls::close(int fd) {
    {
        std::lock_guard guard(lock);
        if (auto found = monitors_.find(fd); found != monitors_.end()) {
            udev_monitor_unref(found->second);
            monitors_.erase(found);
            return 0;
        }
    }
    return orErrno(::close(fd));
}

int KernelSystemCalls::ioctl(int fd, unsigned long request, void* argument) { return orErrno(::ioctl(fd, request, argument)); }

SystemCalls::Mapping KernelSystemCalls::mmap(int fd, size_t length, off_t offset) {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    // mmap reports failure as MAP_FAILED, which isn't null. The error goes out as a positive errno
    // value here, unlike the negative results of the other calls.
    if (address == MAP_FAILED) return {nullptr, errno};
    return {static_cast<uint8_t*>(address), 0};
}

int KernelSystemCalls::munmap(uint8_t* address, size_t length) { return orErrno(::munmap(address, length)); }

int KernelSystemCalls::poll(int fd, short events, short& revents, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    // `revents` is overwritten whatever the result: after a timeout both it and the result are 0.
    // An interrupted wait isn't resumed but comes back as -EINTR.
    revents = entry.revents;
    return orErrno(result);
}

int KernelSystemCalls::access(const std::string& path, int mode) { return orErrno(::access(path.c_str(), mode)); }

// Reads until end of file or `limit` bytes, without asking for the size first; a longer file is
// cut off silently. With a limit of 4096 and a 10-byte file, one read gives 10, the next 0, and
// the string shrinks to 10.
std::optional<std::string> KernelSystemCalls::readFile(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content(limit, '\0');
    size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::read(fd, content.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        filled += static_cast<size_t>(count);
    }
    ::close(fd);
    content.resize(filled);
    return content;
}

// A directory that cannot be opened gives the same empty list as one without entries. Names come
// in the order of readdir, unsorted.
std::vector<std::string> KernelSystemCalls::listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(path.c_str());
    if (!directory) return names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

std::optional<std::string> KernelSystemCalls::realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

int KernelSystemCalls::openUdevMonitor(const std::string& subsystem) {
    std::lock_guard guard(lock);
    // The context is made at the first monitor and shared by later ones.
    if (!udev_ && !(udev_ = udev_new())) return -ENOMEM;
    // The "udev" source delivers events after udevd has run its rules, unlike the raw "kernel"
    // source.
    udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor) return -ENODEV;
    // The filter is set before receiving starts, so that events of other subsystems don't queue
    // up.
    int result = udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem.c_str(), nullptr);
    if (result >= 0) result = udev_monitor_enable_receiving(monitor);
    if (result < 0) {
        udev_monitor_unref(monitor);
        return result;
    }
    const int fd = udev_monitor_get_fd(monitor);
    // The map holds the monitor's reference; the caller gives it back through close.
    monitors_[fd] = monitor;
    return fd;
}

std::optional<UdevEvent> KernelSystemCalls::receiveUdevEvent(int fd) {
    std::lock_guard guard(lock);
    auto found = monitors_.find(fd);
    if (found == monitors_.end()) return std::nullopt;
    udev_device* device = udev_monitor_receive_device(found->second);
    if (!device) return std::nullopt;
    // The strings belong to the device, so they are copied before it is released.
    UdevEvent event{text(udev_device_get_action(device)), text(udev_device_get_subsystem(device)),
                    text(udev_device_get_sysname(device)), text(udev_device_get_devnode(device))};
    udev_device_unref(device);
    return event;
}

int KernelSystemCalls::openFileWatch(const std::string& path) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -errno;
    if (::inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        // Saved first, as `close` may overwrite `errno`.
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

// Empties the queue and returns how many events were in it. With 70 waiting, the reads give 64,
// then 6, then EAGAIN, and the result is 70. It relies on the IN_NONBLOCK of openFileWatch: on a
// blocking descriptor the last read would wait.
int KernelSystemCalls::receiveFileWatchEvents(int fd) {
    // Events of a watch on a file carry no name: each is one inotify_event.
    alignas(inotify_event) char buffer[64 * sizeof(inotify_event)];
    int count = 0;
    while (true) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) return errno == EAGAIN ? count : -errno;
        if (length == 0) return count;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            ++count;
            // Steps by the record's own length, as inotify records may vary in size.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace lumivane::linux_os
