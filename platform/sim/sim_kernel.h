#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/media/capture.h"
#include "platform/base/host_clock.h"
#include "platform/linux/system_calls.h"
#include "platform/media/pixel_buffer.h"
#include "platform/sim/sim_usb_webcam.h"

namespace lumivane::sim {

// The fake Linux kernel the Linux backend runs on in tests: it answers the backend's system calls
// as uvcvideo, V4L2, sysfs and udev do, for the simulated USB webcams plugged into it (their
// names, formats, serials and controls, and the test card as their picture, with the webcam's
// control adjustments), for cameras built into the machine and for v4l2loopback nodes.
//
// Each webcam gets a capture node and a metadata node (the lowest free numbers, as the kernel
// hands them out), its USB device in sysfs under its bus and port chain (with the binary
// `descriptors` attribute, the device descriptor then the webcam's configuration, and the active
// configuration's value), and udev "add" and "remove" events. The capture node answers the camera
// driver's control ioctls through a `SimUvcDriver` that sends UVC requests to the webcam.
// Streaming is memory-mapped: frames are due on the negotiated frame interval from STREAMON, in
// virtual time on the host clock, and fill the buffers queued to the driver in order; a frame due
// while no buffer is queued is lost, as in the driver. A frame is drawn when it is dequeued, and
// only when no newer one waits behind it (a frame overtaken keeps the buffer's old bytes). Nothing
// blocks unless told to: a poll with nothing ready returns 0 at once.
//
// Failure injection: a failing or interrupted ioctl, an ioctl stuck in the driver, a camera another
// program holds (EBUSY), an
// unplug while streaming (ENODEV, POLLERR | POLLHUP), a camera that stops sending frames, frames
// shorter than their format, rows padded beyond the picture, truncated or damaged JPEG frames,
// sysfs attributes missing or holding garbage, and device nodes the user may not open.
//
// Any thread: guarded by `lock`; the webcams are read under it, never called back.
class SimKernel final : public linux_os::SystemCalls, public std::enable_shared_from_this<SimKernel> {
public:
    enum class FrameFault { none, shortFrame, truncatedJPEG, errorFlag };

    static std::shared_ptr<SimKernel> create(std::shared_ptr<platform::HostClock> clock);
    ~SimKernel() override;

    // Plugs a webcam into USB port `devpath` ("2.3") of bus `bus`: the webcam moves to that port's
    // location (a new unique ID) and gets its nodes; a webcam already plugged in is moved.
    void plugIn(const std::shared_ptr<SimUsbWebcam>& webcam, int bus, const std::string& devpath);
    // Pulls the webcam out: its nodes disappear and every descriptor open on them fails.
    void unplug(const std::shared_ptr<SimUsbWebcam>& webcam);
    // A camera built into the machine, not on USB.
    void addBuiltInCamera(const std::string& name, std::vector<platform::capture::DeviceFormat> formats);
    // A v4l2loopback device labelled `name`, loaded with exclusive_caps=1 (as desktops load it for
    // browsers) or without.
    void addLoopbackNode(const std::string& name, bool exclusiveCaps = true);

    // The next `times` calls of the ioctl `request` fail with `error`.
    void failIoctl(unsigned long request, int error, int times = 1);
    // The next `count` ioctl, poll and open calls are interrupted by a signal (EINTR).
    void interruptCalls(int count);
    void setHeldByAnotherProgram(const std::shared_ptr<SimUsbWebcam>& webcam, bool held);
    void setStalled(const std::shared_ptr<SimUsbWebcam>& webcam, bool stalled);
    // Every ioctl on the webcam's nodes first waits in `hang`, as a call stuck in the driver (uvcvideo
    // waiting out a USB time-out of a camera that stopped answering): the test says what holds it
    // up, the scheduler's `hold` in virtual time or a wait on real threads. None lets ioctls through.
    void setHang(const std::shared_ptr<SimUsbWebcam>& webcam, std::function<void()> hang);
    void setFrameFault(FrameFault fault);
    // Row padding of uncompressed formats, in bytes beyond the picture's row.
    void setExtraBytesPerLine(size_t bytes);
    // Replaces a sysfs attribute of the webcam's USB device; none removes it.
    void setUsbAttribute(const std::shared_ptr<SimUsbWebcam>& webcam, const std::string& name,
                         std::optional<std::string> content);
    void setAccessDenied(bool denied);
    // The camera driver leaves out this V4L2 control of the webcam, as its per-device quirks do.
    void hideDriverControl(const std::shared_ptr<SimUsbWebcam>& webcam, uint32_t id);

    // The native picture of the last frame dequeued ('yuvs' or '420v' for those formats, 'BGRA'
    // for MJPEG: the picture before it was compressed); none before the first.
    std::shared_ptr<platform::PixelBuffer> lastPicture() const;
    uint64_t framesDequeued() const;
    // Descriptors open now (device nodes and udev monitors).
    size_t openDescriptorCount() const;
    // Whether some descriptor streams from the webcam now.
    bool isStreaming(const std::shared_ptr<SimUsbWebcam>& webcam) const;
    // The node name of the webcam's capture node ("video0"); empty when it is not plugged in.
    std::string captureNode(const std::shared_ptr<SimUsbWebcam>& webcam) const;

    // Processes: the backend runs as `ownProcess`; another program opens a node as its own
    // process, and /proc lists the nodes each process holds open (descriptors are closed with
    // `close`). A hidden process belongs to another user: its descriptors cannot be listed.
    static constexpr int ownProcess = 4242;
    int openAs(int process, const std::string& path, int flags);
    void hideProcess(int process);
    // How often /proc itself was listed.
    uint64_t processScans() const;

    // A v4l2loopback node's output side, by card label; none when there is no such node.
    struct LoopbackState {
        v4l2_pix_format format;
        uint64_t framesWritten = 0;
        std::vector<uint8_t> lastFrame;
        bool streaming = false;
    };
    std::optional<LoopbackState> loopbackState(const std::string& cardLabel) const;

    // linux_os::SystemCalls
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
    std::optional<linux_os::UdevEvent> receiveUdevEvent(int fd) override;
    int openFileWatch(const std::string& path) override;
    int receiveFileWatchEvents(int fd) override;

private:
    struct Camera;
    struct Node;
    struct OpenFile;

    explicit SimKernel(std::shared_ptr<platform::HostClock> clock) : clock_(std::move(clock)) {}

    // Under `lock`.
    int freeNodeNumber() const;
    std::shared_ptr<Node> nodeAt(const std::string& path) const;
    void addNode(std::shared_ptr<Node> node);
    void removeNodesOf(const std::shared_ptr<Camera>& camera);
    void emit(const std::string& action, const Node& node);
    std::optional<std::string> usbAttribute(const Camera& camera, const std::string& name) const;
    std::optional<std::string> usbDescriptors(const Camera& camera, const std::string& name) const;
    int streamIoctl(OpenFile& file, Camera& camera, unsigned long request, void* argument);
    int controlIoctl(Camera& camera, unsigned long request, void* argument);
    void fillBuffers(Camera& camera);
    void render(Camera& camera, size_t index, uint64_t slotNs);
    void noteWatched(const std::string& path);
    std::vector<std::string> processEntries(const std::string& path);
    std::optional<std::string> processLink(const std::string& path);
    // Waits in the hang of the camera behind `fd`, if any; outside `lock`.
    void waitIfHung(int fd);

    const std::shared_ptr<platform::HostClock> clock_;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<Camera>> cameras_;
    std::map<int, std::shared_ptr<Node>> nodes_;  // by node number
    std::map<int, std::shared_ptr<OpenFile>> files_;
    int nextFD_ = 100;
    std::map<int, int> nextDevnum_;  // per bus
    std::map<unsigned long, std::pair<int, int>> ioctlFaults_;  // request → errno, times
    int interruptions_ = 0;
    FrameFault frameFault_ = FrameFault::none;
    size_t extraBytesPerLine_ = 0;
    bool accessDenied_ = false;
    std::shared_ptr<platform::PixelBuffer> lastPicture_;
    uint64_t framesDequeued_ = 0;
    std::set<int> hiddenProcesses_;
    uint64_t processScans_ = 0;
};

}  // namespace lumivane::sim
