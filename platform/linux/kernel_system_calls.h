/*
 * Declares the system-call interface's implementation on the running kernel, whose only state is
 * the libudev context and the open monitors.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/system_calls.h"

// Declared here so that users of this header don't need libudev's own.
struct udev;
struct udev_monitor;

namespace lumivane::linux_os {

// The real kernel behind the seam: the system calls themselves, and libudev for the monitors.
// Any thread: the udev monitors are guarded by `lock`.
class KernelSystemCalls final : public SystemCalls {
public:
    // The constructor is private, which std::make_shared could not reach; instances are therefore
    // shared from the start.
    static std::shared_ptr<KernelSystemCalls> create() { return std::shared_ptr<KernelSystemCalls>(new KernelSystemCalls()); }
    ~KernelSystemCalls() override;

    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    Mapping mmap(int fd, size_t length, off_t offset) override;
    int munmap(uint8_t* address, size_t length) override;
    int poll(int fd, short events, short& revents, std::chrono::milliseconds timeout) override;
    int access(const std::string& path, int mode) override;
    std::optional<std::string> readFile(const std::string& path, size_t limit) override;
    std::vector<std::string> listDirectory(const std::string& path) override;
    std::optional<std::string> realPath(const std::string& path) override;
    int openUdevMonitor(const std::string& subsystem) override;
    std::optional<UdevEvent> receiveUdevEvent(int fd) override;
    int openFileWatch(const std::string& path) override;
    int receiveFileWatchEvents(int fd) override;

private:
    KernelSystemCalls() = default;

    // Guards `udev_` and `monitors_`.
    std::mutex lock;
    // Null until the first openUdevMonitor.
    struct udev* udev_ = nullptr;
    // By descriptor; each entry owns one reference to its monitor, released by close or the
    // destructor.
    std::map<int, struct udev_monitor*> monitors_;
};

}  // namespace lumivane::linux_os
