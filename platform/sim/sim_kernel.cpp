/*
 * Plays the parts of Linux that a camera program talks to: video nodes with their ioctls, sysfs
 * and /proc paths, udev events and file watches. Plugging in a webcam creates a `Camera` and its
 * nodes; opening a node creates an `OpenFile`, through which later calls find that node and
 * camera. A stream is claimed by one descriptor, then goes through buffers, queueing, start and
 * dequeueing. No thread makes frames: `poll` and the dequeue work out from the clock which are
 * due. Public calls take `lock`, and helpers such as `emit` and `fillBuffers` rely on it being
 * held.
 */
#include "platform/sim/sim_kernel.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "platform/imaging/pixel_conversion.h"
#include "platform/sim/sim_loopback_device.h"
#include "platform/sim/sim_uvc_driver.h"
#include "platform/sim/test_card.h"
#include "platform/sim/webcam_descriptor_fixture.h"

namespace lumivane::sim {

namespace {

constexpr const char* classDirectory = "/sys/class/video4linux";
constexpr const char* usbDevicesDirectory = "/sys/bus/usb/devices";
constexpr const char* hostController = "/sys/devices/pci0000:00/0000:00:14.0";
constexpr uint64_t mapStride = 0x1000'0000;  // the mmap offset cookie of buffer i is i × this

// Zero means the format is not offered through V4L2 here, as with BGRA. `plugIn` and
// `addBuiltInCamera` leave such formats out, which frees zero to mark a camera format that is not
// set yet.
uint32_t v4l2PixelFormat(platform::FourCC code) {
    if (code == platform::pixel_format::yuyv) return V4L2_PIX_FMT_YUYV;
    if (code == platform::pixel_format::nv12) return V4L2_PIX_FMT_NV12;
    if (code == platform::pixel_format::mjpeg) return V4L2_PIX_FMT_MJPEG;
    return 0;
}

// V4L2 states intervals in seconds, so the rate is inverted. A whole rate of 30 becomes 1/30; a
// fractional one is scaled by 1000 to keep three decimals, so 29.97 becomes 1000/29970.
v4l2_fract intervalOf(double rate) {
    if (std::abs(rate - std::round(rate)) < 1e-6) return {1, static_cast<uint32_t>(std::lround(rate))};
    return {1000, static_cast<uint32_t>(std::lround(rate * 1000))};
}

// Longer text is cut to size - 1 bytes, so the zero fill always leaves a terminator: a 32-byte
// `card` field holds at most 31 bytes of a name.
void copyText(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// A streaming device: a USB webcam or a built-in camera, with the state of its one stream.
struct SimKernel::Camera {
    std::shared_ptr<SimUsbWebcam> webcam;  // none for a built-in camera
    std::string name;
    std::vector<platform::capture::DeviceFormat> formats;  // those V4L2 can express
    // Cleared on unplug. Open descriptors keep the camera alive through their node, and their
    // calls check this to report that the device is gone.
    bool present = true;
    // Makes `claim` refuse the stream to every descriptor, the current owner included. A stream
    // already running goes on.
    bool heldElsewhere = false;
    // While set, `fillBuffers` delivers nothing, although the stream still counts as running.
    bool stalled = false;
    // Run by `waitIfHung` before an ioctl on one of this camera's nodes, with `lock` released.
    std::function<void()> hang;

    // USB only.
    int bus = 0;
    std::string devpath;
    int devnum = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::optional<std::string> serial;
    // An entry here wins over the computed sysfs attribute, and an entry without a value makes
    // that attribute unreadable.
    std::map<std::string, std::optional<std::string>> overrides;
    std::unique_ptr<SimUvcDriver> driver;  // the camera driver's controls
    std::string sysname() const { return std::to_string(bus) + "-" + devpath; }
    // Builds the nested sysfs path, with one directory per port on the way and each name extending
    // the one before. Bus 1 with devpath "2.3" gives the controller's path followed by
    // /usb1/1-2/1-2.3.
    std::string usbDirectory() const {
        std::string path = std::string(hostController) + "/usb" + std::to_string(bus);
        std::string chain = std::to_string(bus) + "-";
        size_t start = 0;
        while (true) {
            const size_t dot = devpath.find('.', start);
            chain += devpath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            path += "/" + chain;
            if (dot == std::string::npos) break;
            chain += ".";
            start = dot + 1;
        }
        return path;
    }
    std::string interfaceDirectory() const {
        return webcam ? usbDirectory() + "/" + sysname() + ":1.0" : "/sys/devices/platform/sim-camera.0";
    }

    // The stream.
    int owner = -1;  // the descriptor that claimed it
    // A zero pixelformat means that none was chosen yet; the first stream ioctl then fills in the
    // default.
    v4l2_pix_format format{};
    v4l2_fract interval{1, 30};
    struct Buffer {
        // `mmap` hands out pointers into this vector, so resizing or freeing it ends the reader's
        // mapping.
        std::vector<uint8_t> memory;
        uint32_t bytesUsed = 0;
        uint32_t flags = 0;
        // When the frame was due, on the host clock. `render` draws the card for this moment, not
        // for the time of the dequeue.
        uint64_t slotNs = 0;
        // The slot number since the stream started, so a gap between two frames shows how many
        // were lost.
        uint32_t sequence = 0;
    };
    std::vector<Buffer> buffers;
    std::deque<size_t> queued;  // in the order they were queued
    // Filled buffers waiting to be dequeued, oldest first. An index moves from `queued` to here,
    // then belongs to the program until it queues the buffer again.
    std::deque<size_t> done;
    bool streaming = false;
    // A webcam films while the driver streams from it.
    void setStreaming(bool on) {
        streaming = on;
        if (webcam) webcam->setStreamedByDriver(on);
    }
    // Slot n is due at `startNs` plus n intervals, and `nextSlot` is the first one not dealt with
    // yet.
    uint64_t startNs = 0;
    uint64_t nextSlot = 0;
};

// One /dev/video entry. The two nodes of a webcam share a single `Camera`, and so its stream
// state, while a loopback node has a `SimLoopbackDevice` and no camera.
struct SimKernel::Node {
    enum class Kind { capture, metadata, loopback };
    int number = 0;
    Kind kind = Kind::capture;
    std::shared_ptr<Camera> camera;  // none for a loopback node
    std::string loopbackName;
    int index = 0;
    std::shared_ptr<SimLoopbackDevice> loopback;  // a loopback node's device
    std::string name() const { return "video" + std::to_string(number); }
};

// What a descriptor stands for. One with a node is an opened device; without a node, `subsystem`
// marks a udev monitor and `watched` a file watch.
struct SimKernel::OpenFile {
    std::shared_ptr<Node> node;  // none for a udev monitor or a file watch
    std::deque<linux_os::UdevEvent> events;
    std::string subsystem;
    int process = SimKernel::ownProcess;  // the process that holds the descriptor
    std::string watched;                  // a file watch's path
    int watchEvents = 0;                  // opens and closes seen and not yet received
};

std::shared_ptr<SimKernel> SimKernel::create(std::shared_ptr<platform::HostClock> clock) {
    if (!clock) return nullptr;
    return std::shared_ptr<SimKernel>(new SimKernel(std::move(clock)));
}

SimKernel::~SimKernel() = default;

// Takes the lowest number not in use, so numbers freed by an unplug are given out again: with 0, 1
// and 3 taken, the next is 2.
int SimKernel::freeNodeNumber() const {
    int number = 0;
    while (nodes_.contains(number)) ++number;
    return number;
}

void SimKernel::addNode(std::shared_ptr<Node> node) {
    node->number = freeNodeNumber();
    nodes_[node->number] = node;
    // The number must be assigned before this, because the event carries the node's name and path.
    emit("add", *node);
}

void SimKernel::emit(const std::string& action, const Node& node) {
    for (auto& [fd, file] : files_) {
        // Only udev monitors for this subsystem get the event; a file watch has no node either,
        // but its `subsystem` is empty.
        if (!file->node && file->subsystem == "video4linux") {
            file->events.push_back({action, "video4linux", node.name(), "/dev/" + node.name()});
        }
    }
}

void SimKernel::removeNodesOf(const std::shared_ptr<Camera>& camera) {
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->second->camera == camera) {
            // The event is built from the node, so it goes out before the erase. Descriptors
            // opened earlier still hold the node and fail later through `present`.
            emit("remove", *it->second);
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
}

void SimKernel::plugIn(const std::shared_ptr<SimUsbWebcam>& webcam, int bus, const std::string& devpath) {
    // Plugging in a webcam that is already connected moves it: the old nodes go first, and
    // listeners see them removed before the new ones appear. It also has to come before `lock` is
    // taken, as `unplug` takes it itself.
    unplug(webcam);
    // The location holds the bus in its top byte, then one hex digit per port from bit 20
    // downwards. Bus 1 with devpath "2.3" gives 0x01000000 + 0x00200000 + 0x00030000 = 0x01230000.
    // Six digits fill the remaining 24 bits, hence the limit on levels.
    uint32_t location = static_cast<uint32_t>(bus & 0xFF) << 24;
    int level = 0;
    for (size_t start = 0; start <= devpath.size() && level < 6; ++level) {
        const size_t dot = devpath.find('.', start);
        const int port = std::atoi(devpath.substr(start, dot - start).c_str());
        location |= static_cast<uint32_t>(port & 0xF) << (20 - 4 * level);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // The webcam is plugged in before its capture and control sides are read below, and before
    // `lock` is taken.
    webcam->plugIn(location);
    auto camera = std::make_shared<Camera>();
    camera->webcam = webcam;
    if (auto capture = webcam->capture()) {
        camera->name = capture->localizedName();
        for (const auto& format : capture->formats()) {
            // Formats without a V4L2 code are dropped here, so code further on can rely on a
            // nonzero code for each format in the list.
            if (v4l2PixelFormat(format.mediaSubtype) != 0) camera->formats.push_back(format);
        }
    }
    if (auto uvc = webcam->uvc()) {
        camera->vendor = uvc->identity().vendor;
        camera->product = uvc->identity().product;
        camera->serial = uvc->identity().serialNumber;
        camera->driver = std::make_unique<SimUvcDriver>(uvc);
    }
    std::lock_guard guard(lock);
    camera->bus = bus;
    camera->devpath = devpath;
    // Counts up per bus and is not reused, so the same webcam gets a new device number each time
    // it is plugged in.
    camera->devnum = ++nextDevnum_[bus];
    cameras_.push_back(camera);
    // The capture node is added first, so it gets the lower of the two numbers.
    addNode(std::make_shared<Node>(Node{0, Node::Kind::capture, camera, {}, 0, nullptr}));
    addNode(std::make_shared<Node>(Node{0, Node::Kind::metadata, camera, {}, 1, nullptr}));
}

void SimKernel::unplug(const std::shared_ptr<SimUsbWebcam>& webcam) {
    {
        std::lock_guard guard(lock);
        auto found = std::find_if(cameras_.begin(), cameras_.end(),
                                  [&](const auto& camera) { return camera->webcam == webcam; });
        // A webcam that is not connected is left alone, which lets `plugIn` call this
        // unconditionally.
        if (found == cameras_.end()) return;
        auto camera = *found;
        cameras_.erase(found);
        // The buffers themselves stay allocated, so memory a reader has mapped remains readable
        // until it closes its descriptor.
        camera->present = false;
        camera->setStreaming(false);
        // In-flight buffers come back flagged, as the driver does on disconnect.
        for (const size_t index : camera->queued) {
            camera->buffers[index].flags |= V4L2_BUF_FLAG_ERROR;
            camera->done.push_back(index);
        }
        camera->queued.clear();
        removeNodesOf(camera);
    }
    // Called once `lock` is released and the nodes are gone, so nobody can open the webcam through
    // this class while it shuts down.
    webcam->unplug();
}

// Such a camera has no webcam and no driver: it gets a single capture node, does not appear among
// the USB devices, and has no controls.
void SimKernel::addBuiltInCamera(const std::string& name, std::vector<platform::capture::DeviceFormat> formats) {
    auto camera = std::make_shared<Camera>();
    camera->name = name;
    for (auto& format : formats) {
        if (v4l2PixelFormat(format.mediaSubtype) != 0) camera->formats.push_back(std::move(format));
    }
    std::lock_guard guard(lock);
    cameras_.push_back(camera);
    addNode(std::make_shared<Node>(Node{0, Node::Kind::capture, camera, {}, 0, nullptr}));
}

void SimKernel::addLoopbackNode(const std::string& name, bool exclusiveCaps) {
    std::lock_guard guard(lock);
    addNode(std::make_shared<Node>(
        Node{0, Node::Kind::loopback, nullptr, name, 0, std::make_shared<SimLoopbackDevice>(name, exclusiveCaps)}));
}

void SimKernel::failIoctl(unsigned long request, int error, int times) {
    std::lock_guard guard(lock);
    // A new fault for the same request replaces the old one along with its remaining count. Each
    // matching ioctl uses up one, whichever descriptor it comes from.
    ioctlFaults_[request] = {error, times};
}

void SimKernel::interruptCalls(int count) {
    std::lock_guard guard(lock);
    // The count is shared by `open`, `ioctl` and `poll`: a value of 2 interrupts the next two of
    // these calls, in whatever mix they come.
    interruptions_ = count;
}

void SimKernel::setHeldByAnotherProgram(const std::shared_ptr<SimUsbWebcam>& webcam, bool held) {
    std::lock_guard guard(lock);
    for (auto& camera : cameras_) {
        if (camera->webcam == webcam) camera->heldElsewhere = held;
    }
}

void SimKernel::setStalled(const std::shared_ptr<SimUsbWebcam>& webcam, bool stalled) {
    std::lock_guard guard(lock);
    for (auto& camera : cameras_) {
        if (camera->webcam != webcam) continue;
        if (camera->stalled && !stalled) {
            // Frames resume from now on.
            const uint64_t now = platform::hostNowNs(*clock_);
            const uint64_t intervalNs = 1'000'000'000ull * camera->interval.numerator / camera->interval.denominator;
            // Skips the slots that passed during the stall, so they are not delivered in a burst.
            // At 30 frames a second the interval is 33333333 ns; resuming one second after the
            // start gives 1000000000 / 33333333 = 30, so slot 31 is next.
            camera->nextSlot = (now - camera->startNs) / intervalNs + 1;
        }
        camera->stalled = stalled;
    }
}

void SimKernel::setFrameFault(FrameFault fault) {
    std::lock_guard guard(lock);
    frameFault_ = fault;
}

void SimKernel::setExtraBytesPerLine(size_t bytes) {
    // Takes effect when a format is next laid out. The current format and its buffers keep their
    // row length.
    std::lock_guard guard(lock);
    extraBytesPerLine_ = bytes;
}

void SimKernel::setUsbAttribute(const std::shared_ptr<SimUsbWebcam>& webcam, const std::string& name,
                                std::optional<std::string> content) {
    std::lock_guard guard(lock);
    for (auto& camera : cameras_) {
        // An empty `content` is stored as well and hides the attribute; it does not bring back the
        // computed value.
        if (camera->webcam == webcam) camera->overrides[name] = content;
    }
}

void SimKernel::hideDriverControl(const std::shared_ptr<SimUsbWebcam>& webcam, uint32_t id) {
    std::lock_guard guard(lock);
    for (auto& camera : cameras_) {
        if (camera->webcam == webcam && camera->driver) camera->driver->hideControl(id);
    }
}

void SimKernel::setAccessDenied(bool denied) {
    std::lock_guard guard(lock);
    // Checked when a node is opened and in `access`; descriptors that are already open keep
    // working.
    accessDenied_ = denied;
}

std::shared_ptr<platform::PixelBuffer> SimKernel::lastPicture() const {
    std::lock_guard guard(lock);
    return lastPicture_;
}

uint64_t SimKernel::framesDequeued() const {
    std::lock_guard guard(lock);
    return framesDequeued_;
}

size_t SimKernel::openDescriptorCount() const {
    std::lock_guard guard(lock);
    return files_.size();
}

bool SimKernel::isStreaming(const std::shared_ptr<SimUsbWebcam>& webcam) const {
    std::lock_guard guard(lock);
    // A webcam that was unplugged is no longer in the list, so this gives false for it.
    return std::any_of(cameras_.begin(), cameras_.end(),
                       [&](const auto& camera) { return camera->webcam == webcam && camera->streaming; });
}

std::string SimKernel::captureNode(const std::shared_ptr<SimUsbWebcam>& webcam) const {
    std::lock_guard guard(lock);
    for (const auto& [number, node] : nodes_) {
        // The node kind matters, as the metadata node belongs to the same webcam. An unconnected
        // webcam gives an empty name.
        if (node->camera && node->camera->webcam == webcam && node->kind == Node::Kind::capture) return node->name();
    }
    return {};
}

std::shared_ptr<SimKernel::Node> SimKernel::nodeAt(const std::string& path) const {
    for (const auto& [number, node] : nodes_) {
        if (path == "/dev/" + node->name()) return node;
    }
    return nullptr;
}

int SimKernel::open(const std::string& path, int flags) { return openAs(ownProcess, path, flags); }

// Opens a node on behalf of the given process, which decides where the descriptor shows up under
// /proc. A missing node is reported before denied access, and a refused open leaves no descriptor
// behind.
int SimKernel::openAs(int process, const std::string& path, int) {
    std::lock_guard guard(lock);
    if (interruptions_ > 0) {
        --interruptions_;
        return -EINTR;
    }
    auto node = nodeAt(path);
    if (!node) return -ENOENT;
    if (accessDenied_) return -EACCES;
    // The number is used up only once the open has succeeded. Numbers are not reused, so a late
    // call on a closed descriptor gets EBADF and cannot hit a newer one.
    const int fd = nextFD_;
    if (node->loopback) {
        if (const int refused = node->loopback->open(fd)) return refused;
    }
    ++nextFD_;
    files_[fd] = std::make_shared<OpenFile>(OpenFile{node, {}, {}, process, {}, 0});
    noteWatched(path);
    return fd;
}

// Closing the descriptor that claimed the stream stops it and frees the buffers, which ends the
// mappings made from them. Closing another descriptor of the same camera leaves the stream
// running.
int SimKernel::close(int fd) {
    std::lock_guard guard(lock);
    auto found = files_.find(fd);
    if (found == files_.end()) return -EBADF;
    if (const auto& node = found->second->node) {
        if (node->loopback) node->loopback->close(fd);
        // Watches count a close just as they count an open, and it is noted while the node's name
        // can still be reached.
        noteWatched("/dev/" + node->name());
    }
    if (auto& node = found->second->node; node && node->camera && node->camera->owner == fd) {
        Camera& camera = *node->camera;
        camera.owner = -1;
        camera.setStreaming(false);
        camera.buffers.clear();
        camera.queued.clear();
        camera.done.clear();
    }
    files_.erase(found);
    return 0;
}

void SimKernel::setHang(const std::shared_ptr<SimUsbWebcam>& webcam, std::function<void()> hang) {
    std::lock_guard guard(lock);
    for (auto& camera : cameras_) {
        if (camera->webcam == webcam) camera->hang = hang;
    }
}

void SimKernel::waitIfHung(int fd) {
    // The function is copied under `lock` and called after it is released, so other threads can
    // still use the kernel while this call hangs.
    std::function<void()> hang;
    {
        std::lock_guard guard(lock);
        auto found = files_.find(fd);
        if (found != files_.end() && found->second->node && found->second->node->camera) {
            hang = found->second->node->camera->hang;
        }
    }
    if (hang) hang();
}

// Checks run in a fixed order: hang, interruption, bad descriptor, scripted fault, unplugged
// device. A scripted fault therefore shows even on an unplugged camera, and an interrupted call
// does not use one up.
int SimKernel::ioctl(int fd, unsigned long request, void* argument) {
    waitIfHung(fd);
    std::lock_guard guard(lock);
    if (interruptions_ > 0) {
        --interruptions_;
        return -EINTR;
    }
    auto found = files_.find(fd);
    if (found == files_.end() || !found->second->node) return -EBADF;
    OpenFile& file = *found->second;
    if (auto fault = ioctlFaults_.find(request); fault != ioctlFaults_.end() && fault->second.second > 0) {
        const int error = fault->second.first;
        // The entry goes with its last use: a fault set for two calls fails both, and the third
        // runs normally.
        if (--fault->second.second == 0) ioctlFaults_.erase(fault);
        return -error;
    }
    const Node& node = *file.node;
    if (node.camera && !node.camera->present) return -ENODEV;

    // Answered ahead of the split by node kind, because metadata nodes support it too, while their
    // other requests end in ENOTTY below.
    if (request == VIDIOC_QUERYCAP) {
        auto* capability = static_cast<v4l2_capability*>(argument);
        *capability = {};
        if (node.loopback) {
            copyText(capability->driver, sizeof capability->driver, "v4l2 loopback");
            copyText(capability->card, sizeof capability->card, node.loopbackName);
            copyText(capability->bus_info, sizeof capability->bus_info, "platform:v4l2loopback-000");
            // The loopback device reports its own capabilities, so they are asked for at each
            // query and not fixed here.
            capability->device_caps = node.loopback->deviceCaps();
            capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        const Camera& camera = *node.camera;
        copyText(capability->driver, sizeof capability->driver, camera.webcam ? "uvcvideo" : "simcam");
        copyText(capability->card, sizeof capability->card, camera.name);
        copyText(capability->bus_info, sizeof capability->bus_info,
                 camera.webcam ? "usb-0000:00:14.0-" + camera.devpath : "platform:sim-camera");
        // `device_caps` describes this node, while `capabilities` below covers the whole device.
        // Both nodes of a webcam therefore list video capture in `capabilities`, and only
        // `device_caps` tells them apart.
        capability->device_caps = (node.kind == Node::Kind::metadata ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) |
                                  V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
        capability->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                                   V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    if (node.loopback) return node.loopback->ioctl(fd, request, argument);
    if (!node.camera || node.kind != Node::Kind::capture) return -ENOTTY;
    Camera& camera = *node.camera;
    // Controls get the first try, and ENOTTY means the request is not one of theirs. Any other
    // result, failures included, is final.
    if (const int result = controlIoctl(camera, request, argument); result != -ENOTTY) return result;
    return streamIoctl(file, camera, request, argument);
}

int SimKernel::controlIoctl(Camera& camera, unsigned long request, void* argument) {
    if (camera.driver) return camera.driver->ioctl(request, argument);
    // Without a driver, reading a control fails as an unknown control, not as an unknown request.
    // The rest goes on to the stream.
    return request == VIDIOC_G_CTRL ? -EINVAL : -ENOTTY;
}

int SimKernel::streamIoctl(OpenFile& file, Camera& camera, unsigned long request, void* argument) {
    // The search cannot miss, as `file` was just taken from this map. The number is what the
    // camera stores as its owner.
    const int fd = static_cast<int>(std::find_if(files_.begin(), files_.end(),
                                                 [&](const auto& entry) { return entry.second.get() == &file; })
                                        ->first);
    // The calls that claim the stream: refused while another descriptor or program holds it.
    const auto claim = [&]() -> int {
        // A descriptor that already owns the stream may claim again, so setting the format, the
        // rate and the buffers in turn works from one descriptor.
        if (camera.heldElsewhere || (camera.owner >= 0 && camera.owner != fd)) return -EBUSY;
        camera.owner = fd;
        return 0;
    };
    const auto formatsOf = [&](uint32_t pixelFormat) {
        std::vector<platform::capture::DeviceFormat> matching;
        for (const auto& format : camera.formats) {
            if (v4l2PixelFormat(format.mediaSubtype) == pixelFormat) matching.push_back(format);
        }
        return matching;
    };
    // Works out row and image sizes. YUYV at 1280 × 720 has rows of 2560 bytes and 1843200 in all.
    // NV12 at 1920 × 1080 has 1920 × (1080 + 540) = 3110400, with chroma rows rounded up for odd
    // heights. MJPEG has no row length, and two bytes per pixel are set aside as the upper limit
    // for a picture.
    const auto layOut = [&](uint32_t pixelFormat, const platform::capture::DeviceFormat& format) {
        v4l2_pix_format pix{};
        pix.pixelformat = pixelFormat;
        pix.width = static_cast<uint32_t>(format.width);
        pix.height = static_cast<uint32_t>(format.height);
        pix.field = V4L2_FIELD_NONE;
        if (pixelFormat == V4L2_PIX_FMT_YUYV) {
            pix.bytesperline = pix.width * 2 + static_cast<uint32_t>(extraBytesPerLine_);
            pix.sizeimage = pix.bytesperline * pix.height;
        } else if (pixelFormat == V4L2_PIX_FMT_NV12) {
            pix.bytesperline = pix.width + static_cast<uint32_t>(extraBytesPerLine_);
            pix.sizeimage = pix.bytesperline * (pix.height + (pix.height + 1) / 2);
        } else {
            pix.sizeimage = pix.width * pix.height * 2;
        }
        return pix;
    };
    // Every stream request passes here, so even a program that asks for the format before setting
    // one sees the first offered format at its first listed rate.
    if (camera.format.pixelformat == 0 && !camera.formats.empty()) {
        camera.format = layOut(v4l2PixelFormat(camera.formats.front().mediaSubtype), camera.formats.front());
        const auto& ranges = camera.formats.front().videoSupportedFrameRateRanges;
        if (!ranges.empty()) camera.interval = intervalOf(ranges.front().maxFrameRate);
    }

    switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto* description = static_cast<v4l2_fmtdesc*>(argument);
            // Several sizes can share one pixel format, so each code is listed once, in the order
            // it first appears. The program counts the index up until EINVAL ends the list.
            std::vector<uint32_t> distinct;
            for (const auto& format : camera.formats) {
                const uint32_t code = v4l2PixelFormat(format.mediaSubtype);
                if (std::find(distinct.begin(), distinct.end(), code) == distinct.end()) distinct.push_back(code);
            }
            if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= distinct.size()) return -EINVAL;
            description->pixelformat = distinct[description->index];
            description->flags = description->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(argument);
            const auto matching = formatsOf(size->pixel_format);
            // The index counts only the sizes of the requested pixel format. An unknown format
            // matches nothing and gives EINVAL at index 0.
            if (size->index >= matching.size()) return -EINVAL;
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete = {static_cast<uint32_t>(matching[size->index].width),
                              static_cast<uint32_t>(matching[size->index].height)};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* interval = static_cast<v4l2_frmivalenum*>(argument);
            for (const auto& format : formatsOf(interval->pixel_format)) {
                if (format.width != static_cast<int>(interval->width) || format.height != static_cast<int>(interval->height)) {
                    continue;
                }
                // The first entry of the requested size answers, and each of its rate ranges
                // counts as one interval, given by its highest rate.
                if (interval->index >= format.videoSupportedFrameRateRanges.size()) return -EINVAL;
                interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval->discrete = intervalOf(format.videoSupportedFrameRateRanges[interval->index].maxFrameRate);
                return 0;
            }
            return -EINVAL;
        }
        case VIDIOC_G_FMT:
            static_cast<v4l2_format*>(argument)->fmt.pix = camera.format;
            return 0;
        case VIDIOC_S_FMT: {
            // Buffers were allocated for the current image size, so the format may change only
            // after they are released with a buffer request of zero.
            if (camera.streaming || !camera.buffers.empty()) return -EBUSY;
            if (const int result = claim()) return result;
            auto* format = static_cast<v4l2_format*>(argument);
            auto matching = formatsOf(format->fmt.pix.pixelformat);
            uint32_t code = format->fmt.pix.pixelformat;
            // An unknown format falls back to the default; the size goes to the nearest offered.
            if (matching.empty()) {
                code = v4l2PixelFormat(camera.formats.front().mediaSubtype);
                matching = formatsOf(code);
            }
            // The driver's nearest: the least area the two sizes do not share.
            const auto distance = [&](const platform::capture::DeviceFormat& candidate) {
                const int64_t width = format->fmt.pix.width;
                const int64_t height = format->fmt.pix.height;
                const int64_t shared = std::min<int64_t>(width, candidate.width) * std::min<int64_t>(height, candidate.height);
                return width * height + int64_t{candidate.width} * candidate.height - 2 * shared;
            };
            // For a request of 1000 × 700, the area not shared with 1280 × 720 is 700000 + 921600
            // - 2 × 700000 = 221600, and with 640 × 480 it is 700000 + 307200 - 2 × 307200 =
            // 392800, so 1280 × 720 wins. On a tie the format listed first is taken.
            const auto nearest = *std::min_element(matching.begin(), matching.end(), [&](const auto& a, const auto& b) {
                return distance(a) < distance(b);
            });
            camera.format = layOut(code, nearest);
            if (!nearest.videoSupportedFrameRateRanges.empty()) {
                // Setting a format also resets the rate, so a program has to set its rate after
                // the format.
                camera.interval = intervalOf(nearest.videoSupportedFrameRateRanges.front().maxFrameRate);
            }
            // Writes back what was really chosen, which may differ from the request in size and
            // pixel format.
            format->fmt.pix = camera.format;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* parameters = static_cast<v4l2_streamparm*>(argument);
            if (request == VIDIOC_S_PARM) {
                if (camera.streaming) return -EBUSY;
                if (const int result = claim()) return result;
                const auto wanted = parameters->parm.capture.timeperframe;
                // A zero in either part keeps the current rate, and the call still succeeds and
                // reports it.
                if (wanted.numerator != 0 && wanted.denominator != 0) {
                    // The nearest rate the active format offers.
                    const double rate = static_cast<double>(wanted.denominator) / wanted.numerator;
                    for (const auto& format : formatsOf(camera.format.pixelformat)) {
                        if (format.width != static_cast<int>(camera.format.width) ||
                            format.height != static_cast<int>(camera.format.height)) {
                            continue;
                        }
                        double best = -1;
                        for (const auto& range : format.videoSupportedFrameRateRanges) {
                            // With 30 and 60 on offer and 50 wanted, the differences are 20 and
                            // 10, so 60 is chosen. The comparison is strict, so on a tie the rate
                            // listed first stays.
                            if (best < 0 || std::abs(range.maxFrameRate - rate) < std::abs(best - rate)) best = range.maxFrameRate;
                        }
                        if (best > 0) camera.interval = intervalOf(best);
                    }
                }
            }
            parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parameters->parm.capture.timeperframe = camera.interval;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* request = static_cast<v4l2_requestbuffers*>(argument);
            if (request->memory != V4L2_MEMORY_MMAP) return -EINVAL;
            // A count of zero frees the buffers and gives up the stream, so that another
            // descriptor can claim it. On an unclaimed stream it succeeds and does nothing.
            if (request->count == 0) {
                if (camera.owner != fd) return camera.owner < 0 ? 0 : -EBUSY;
                camera.setStreaming(false);
                camera.buffers.clear();
                camera.queued.clear();
                camera.done.clear();
                camera.owner = -1;
                return 0;
            }
            if (camera.streaming) return -EBUSY;
            if (const int result = claim()) return result;
            // The program has to read the count back: asking for 1 gives 2, and asking for 20
            // gives 8.
            request->count = std::clamp<uint32_t>(request->count, 2, 8);
            // Replaces any earlier buffers, so pointers mapped from those are no longer valid.
            camera.buffers.assign(request->count, {});
            for (auto& buffer : camera.buffers) buffer.memory.assign(camera.format.sizeimage, 0);
            camera.queued.clear();
            camera.done.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: {
            if (camera.owner != fd) return -EBUSY;
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (request == VIDIOC_DQBUF) {
                // Frames that have come due are assigned first, as nothing fills buffers in the
                // background. If none is ready the call returns at once with EAGAIN, whatever
                // flags the descriptor was opened with.
                fillBuffers(camera);
                if (camera.done.empty()) return -EAGAIN;
                const size_t index = camera.done.front();
                camera.done.pop_front();
                auto& slot = camera.buffers[index];
                // A frame already overtaken by a newer one is not drawn: a reader takes the
                // newest, and drawing is the fake's whole cost.
                if ((slot.flags & V4L2_BUF_FLAG_ERROR) == 0 && camera.done.empty()) render(camera, index, slot.slotNs);
                buffer->index = static_cast<uint32_t>(index);
                buffer->bytesused = slot.bytesUsed;
                buffer->flags = slot.flags;
                buffer->sequence = slot.sequence;
                buffer->length = static_cast<uint32_t>(slot.memory.size());
                // Counts every buffer handed out, including flagged ones and those that were not
                // drawn.
                ++framesDequeued_;
                return 0;
            }
            if (buffer->index >= camera.buffers.size()) return -EINVAL;
            buffer->length = static_cast<uint32_t>(camera.buffers[buffer->index].memory.size());
            // The offset is the buffer's index times the stride, which `mmap` turns back into the
            // index: buffer 2 gets 0x20000000. With at most 8 buffers the largest is 0x70000000,
            // which fits the 32-bit field.
            buffer->m.offset = static_cast<uint32_t>(buffer->index * mapStride);
            if (request == VIDIOC_QBUF) {
                // Queueing clears the flags of the last use, so an old error mark does not stop
                // the next frame from being drawn.
                camera.buffers[buffer->index].flags = 0;
                camera.queued.push_back(buffer->index);
            }
            return 0;
        }
        case VIDIOC_STREAMON:
            if (camera.owner != fd || camera.buffers.empty()) return -EINVAL;
            // Starting a running stream again succeeds and keeps its start time and slot numbers.
            if (!camera.streaming) {
                camera.setStreaming(true);
                camera.startNs = platform::hostNowNs(*clock_);
                camera.nextSlot = 0;
            }
            return 0;
        case VIDIOC_STREAMOFF:
            if (camera.owner != fd) return -EBUSY;
            camera.setStreaming(false);
            // Both lists are emptied but the buffers and the claim remain, so a program that
            // starts again has to queue its buffers first.
            camera.queued.clear();
            camera.done.clear();
            return 0;
        default:
            return -ENOTTY;
    }
}

// Gives each slot that has come due since the last call to the next queued buffer. Only the time
// and number are noted; the picture is drawn at the dequeue. Slot 0 is due at the very start, so a
// first frame is ready at once if a buffer is queued.
void SimKernel::fillBuffers(Camera& camera) {
    if (!camera.streaming || camera.stalled || !camera.present) return;
    const uint64_t now = platform::hostNowNs(*clock_);
    const uint64_t intervalNs = 1'000'000'000ull * camera.interval.numerator / std::max<uint32_t>(camera.interval.denominator, 1);
    // At 30 frames a second, 100 ms after the start, 100000000 / 33333333 gives slot 3 as the
    // latest, so slots 0 to 3 are due.
    const uint64_t latest = (now - camera.startNs) / std::max<uint64_t>(intervalNs, 1);
    // Frames due while no buffer was queued are lost; older ones than the ring holds need no work.
    uint64_t slot = std::max<uint64_t>(camera.nextSlot, latest + 1 > camera.buffers.size() ? latest + 1 - camera.buffers.size() : 0);
    for (; slot <= latest; ++slot) {
        // The remaining slots pass without a buffer and are lost. With slots 7 to 10 due and two
        // buffers queued, 7 and 8 are delivered and 9 and 10 are missing from the sequence.
        if (camera.queued.empty()) continue;
        const size_t index = camera.queued.front();
        camera.queued.pop_front();
        camera.buffers[index].slotNs = camera.startNs + slot * intervalNs;
        camera.buffers[index].sequence = static_cast<uint32_t>(slot);
        camera.done.push_back(index);
    }
    // Moves past the lost slots too, so a buffer queued later waits for a new frame and does not
    // get an old one.
    camera.nextSlot = std::max(camera.nextSlot, latest + 1);
}

// Draws the test card in BGRA for the slot's time, then converts it to the stream's format in the
// buffer's memory. The frame faults take effect here, after the drawing, so the picture kept for
// `lastPicture` is whole even when the delivered frame is not.
void SimKernel::render(Camera& camera, size_t index, uint64_t slotNs) {
    auto& buffer = camera.buffers[index];
    const int width = static_cast<int>(camera.format.width);
    const int height = static_cast<int>(camera.format.height);
    auto picture = platform::PixelBuffer::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra});
    if (!picture) return;
    PictureAdjustments adjustments;
    if (camera.webcam) {
        // The adjustments are read at drawing time, so a changed camera setting shows in the next
        // frame that is dequeued.
        if (auto capture = camera.webcam->capture()) adjustments = capture->pictureAdjustments();
    }
    TestCard::draw(*picture, adjustments, static_cast<double>(slotNs) / 1e9);
    // Replaces the flags, so a later failure in the encoder has to add its mark to them.
    buffer.flags = frameFault_ == FrameFault::errorFlag ? V4L2_BUF_FLAG_ERROR : 0;

    if (camera.format.pixelformat == V4L2_PIX_FMT_MJPEG) {
        tjhandle encoder = tjInitCompress();
        // Starting from null lets the encoder allocate the output itself, which is why `tjFree`
        // releases it below.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        platform::PixelBufferLock locked(*picture);
        const int result = tjCompress2(encoder, picture->baseAddress(), width, static_cast<int>(picture->bytesPerRow()), height,
                                       TJPF_BGRA, &jpeg, &size, TJSAMP_422, 90, 0);
        // A picture larger than the space set aside is not copied, and the buffer goes out flagged
        // as an error.
        if (result == 0 && size <= buffer.memory.size()) {
            std::memcpy(buffer.memory.data(), jpeg, size);
            // The whole picture is in memory, but only half its length is reported, so a reader
            // sees a JPEG that ends too early.
            buffer.bytesUsed = static_cast<uint32_t>(frameFault_ == FrameFault::truncatedJPEG ? size / 2 : size);
        } else {
            buffer.flags |= V4L2_BUF_FLAG_ERROR;
        }
        tjFree(jpeg);
        tjDestroy(encoder);
        // For MJPEG the picture from before compression is kept, in BGRA; the other formats keep
        // the converted one.
        lastPicture_ = picture;
    } else {
        const bool packed = camera.format.pixelformat == V4L2_PIX_FMT_YUYV;
        auto native = platform::PixelBuffer::create(
            {.width = width, .height = height, .pixelFormat = packed ? platform::pixel_format::yuyv : platform::pixel_format::nv12});
        if (!native || platform::imaging::convertPixels(*picture, *native)) return;
        platform::PixelBufferLock locked(*native);
        const size_t stride = camera.format.bytesperline;
        uint8_t* out = buffer.memory.data();
        const size_t rowBytes = packed ? static_cast<size_t>(width) * 2 : static_cast<size_t>(width);
        for (int row = 0; row < height; ++row) {
            // Copied row by row because the two row lengths can differ: the stream's may include
            // extra bytes, and the pixel buffer has its own. The extra bytes are not written.
            std::memcpy(out + row * stride, native->baseAddress(0) + row * native->bytesPerRow(0), rowBytes);
        }
        if (!packed) {
            // The chroma plane follows the last luma row, so the extra row bytes count in its
            // position as well.
            uint8_t* chroma = out + stride * height;
            for (int row = 0; row < (height + 1) / 2; ++row) {
                // Each pair of chroma bytes serves two pixels across, so a row is the width
                // rounded up to an even number.
                std::memcpy(chroma + row * stride, native->baseAddress(1) + row * native->bytesPerRow(1), (width + 1) / 2 * 2);
            }
        }
        buffer.bytesUsed = frameFault_ == FrameFault::shortFrame ? camera.format.sizeimage / 2 : camera.format.sizeimage;
        lastPicture_ = native;
    }
}

// Gives a pointer straight into the buffer's memory. The error in the result is a positive errno
// value, unlike the negated ones that the other calls return.
SimKernel::Mapping SimKernel::mmap(int fd, size_t length, off_t offset) {
    std::lock_guard guard(lock);
    auto found = files_.find(fd);
    if (found != files_.end() && found->second->node && found->second->node->loopback) {
        uint8_t* address = found->second->node->loopback->mmap(length, offset);
        return {address, address ? 0 : EINVAL};
    }
    if (found == files_.end() || !found->second->node || !found->second->node->camera) return {nullptr, EBADF};
    Camera& camera = *found->second->node->camera;
    if (!camera.present) return {nullptr, ENODEV};
    // Reverses the offset given by the buffer query: 0x20000000 / 0x10000000 is buffer 2. An
    // offset that is not a whole multiple, an index past the buffers or too great a length gives
    // EINVAL.
    const uint64_t index = static_cast<uint64_t>(offset) / mapStride;
    if (static_cast<uint64_t>(offset) % mapStride != 0 || index >= camera.buffers.size() ||
        length > camera.buffers[index].memory.size()) {
        return {nullptr, EINVAL};
    }
    return {camera.buffers[index].memory.data(), 0};
}

// Nothing to release: the memory belongs to the stream's buffers and goes when they are freed or
// replaced.
int SimKernel::munmap(uint8_t*, size_t) { return 0; }

// Returns at once and ignores the timeout, so a caller that needs to wait has to let the clock
// advance itself. A result of 0 means that nothing is ready now.
int SimKernel::poll(int fd, short events, short& revents, std::chrono::milliseconds) {
    std::lock_guard guard(lock);
    revents = 0;
    if (interruptions_ > 0) {
        --interruptions_;
        return -EINTR;
    }
    auto found = files_.find(fd);
    if (found == files_.end()) return -EBADF;
    OpenFile& file = *found->second;
    if (!file.node) {
        // Udev monitors and file watches share this branch: one fills `events`, the other
        // `watchEvents`, and either makes the descriptor readable.
        revents = file.events.empty() && file.watchEvents == 0 ? 0 : static_cast<short>(POLLIN & events);
        return revents ? 1 : 0;
    }
    if (file.node->loopback) {
        revents = static_cast<short>(file.node->loopback->poll(fd) & events);
        return revents ? 1 : 0;
    }
    if (!file.node->camera) return 0;
    Camera& camera = *file.node->camera;
    if (!camera.present) {
        // Reported even if the caller did not ask for these events, so a reader waiting only for
        // frames still learns of the unplug.
        revents = POLLERR | POLLHUP;
        return 1;
    }
    // Polling is one of the two places where due frames are assigned, so a frame reported here is
    // ready for the next dequeue.
    fillBuffers(camera);
    if (!camera.done.empty()) revents = static_cast<short>(POLLIN & events);
    return revents ? 1 : 0;
}

int SimKernel::access(const std::string& path, int) {
    std::lock_guard guard(lock);
    if (!nodeAt(path)) return -ENOENT;
    // Only existence and the denied switch count; the requested mode is not looked at.
    return accessDenied_ ? -EACCES : 0;
}

std::optional<std::string> SimKernel::usbAttribute(const Camera& camera, const std::string& name) const {
    // An override is returned even when it has no value, which is how a test makes an attribute
    // disappear.
    if (auto found = camera.overrides.find(name); found != camera.overrides.end()) return found->second;
    char hex[8];
    if (name == "idVendor") {
        // Four hex digits with leading zeros, as sysfs prints them: 0x046d reads "046d" and a
        // newline.
        std::snprintf(hex, sizeof hex, "%04x", camera.vendor);
        return std::string(hex) + "\n";
    }
    if (name == "idProduct") {
        std::snprintf(hex, sizeof hex, "%04x", camera.product);
        return std::string(hex) + "\n";
    }
    if (name == "busnum") return std::to_string(camera.bus) + "\n";
    if (name == "devnum") return std::to_string(camera.devnum) + "\n";
    if (name == "devpath") return camera.devpath + "\n";
    if (name == "product") return camera.name + "\n";
    // A device without a serial number has no such file, so the name falls through to the end and
    // gives no value.
    if (name == "serial" && camera.serial) return *camera.serial + "\n";
    if (name == "bConfigurationValue" || name == "descriptors") return usbDescriptors(camera, name);
    return std::nullopt;
}

// Needs a camera with a webcam, which `readFile` ensures by skipping the others.
std::optional<std::string> SimKernel::usbDescriptors(const Camera& camera, const std::string& name) const {
    const auto uvc = camera.webcam->uvc();
    const auto configuration = uvc ? uvc->configurationDescriptor() : std::nullopt;
    // The active configuration's value; empty while the device is unconfigured.
    const uint8_t value = configuration && configuration->size() > 5 ? (*configuration)[5] : 0;
    if (name == "bConfigurationValue") return value ? std::to_string(value) + "\n" : std::string("\n");
    // The device descriptor, then every configuration as it was read from the device.
    std::string bytes{18, 0x01, 0x00, 0x02, static_cast<char>(0xEF), 0x02, 0x01, 0x40,
                      static_cast<char>(camera.vendor & 0xFF), static_cast<char>(camera.vendor >> 8),
                      static_cast<char>(camera.product & 0xFF), static_cast<char>(camera.product >> 8),
                      0x00, 0x01, 0x01, 0x02, static_cast<char>(camera.serial ? 3 : 0),
                      static_cast<char>(configuration ? 1 : 0)};
    if (configuration) bytes.append(configuration->begin(), configuration->end());
    return bytes;
}

std::optional<std::string> SimKernel::readFile(const std::string& path, size_t limit) {
    std::lock_guard guard(lock);
    std::optional<std::string> content;
    for (const auto& [number, node] : nodes_) {
        // The slash at the end of the prefix keeps a path under video10 from matching the node
        // video1.
        const std::string prefix = std::string(classDirectory) + "/" + node->name() + "/";
        if (path.rfind(prefix, 0) != 0) continue;
        const std::string name = path.substr(prefix.size());
        if (name == "name") content = (node->camera ? node->camera->name : node->loopbackName) + "\n";
        if (name == "index") content = std::to_string(node->index) + "\n";
        if (name == "dev") content = "81:" + std::to_string(number) + "\n";
    }
    for (const auto& camera : cameras_) {
        if (!camera->webcam) continue;
        // The same attributes can be read by the nested device path and by the short path under
        // the bus directory.
        for (const std::string& directory : {camera->usbDirectory(), std::string(usbDevicesDirectory) + "/" + camera->sysname()}) {
            // Only files directly in the device's directory match. A further slash means something
            // deeper, such as a device behind this one.
            if (path.rfind(directory + "/", 0) == 0 && path.find('/', directory.size() + 1) == std::string::npos) {
                content = usbAttribute(*camera, path.substr(directory.size() + 1));
            }
        }
    }
    // Longer content is cut to the limit without an error, so a caller that reads binary
    // descriptors has to allow enough room.
    if (content && content->size() > limit) content->resize(limit);
    return content;
}

std::vector<std::string> SimKernel::listDirectory(const std::string& path) {
    std::lock_guard guard(lock);
    std::vector<std::string> names;
    if (path == classDirectory) {
        // The kernel lists in no particular order: newest first here.
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) names.push_back(it->second->name());
    } else if (path == usbDevicesDirectory) {
        std::set<int> buses;
        for (const auto& camera : cameras_) {
            if (!camera->webcam) continue;
            buses.insert(camera->bus);
            names.push_back(camera->sysname());
            names.push_back(camera->sysname() + ":1.0");
        }
        // Each bus is listed once however many webcams are on it, which is why the numbers were
        // gathered in a set.
        for (const int bus : buses) names.push_back("usb" + std::to_string(bus));
    } else if (path == "/proc" || (path.rfind("/proc/", 0) == 0 && path.size() > 9 && path.ends_with("/fd"))) {
        return processEntries(path);
    }
    return names;
}

std::optional<std::string> SimKernel::realPath(const std::string& path) {
    std::lock_guard guard(lock);
    if (path.rfind("/proc/", 0) == 0) return processLink(path);
    for (const auto& [number, node] : nodes_) {
        if (path == std::string(classDirectory) + "/" + node->name() + "/device") {
            if (!node->camera) return std::nullopt;  // a virtual node has no device
            // For a webcam this is the directory of the USB interface, one level below the device,
            // so a caller looking for the vendor or serial has to go up one level.
            return node->camera->interfaceDirectory();
        }
    }
    for (const auto& camera : cameras_) {
        if (camera->webcam && path == std::string(usbDevicesDirectory) + "/" + camera->sysname()) return camera->usbDirectory();
    }
    return std::nullopt;
}

int SimKernel::openUdevMonitor(const std::string& subsystem) {
    std::lock_guard guard(lock);
    const int fd = nextFD_++;
    // A monitor starts with no events: nodes that already exist are not announced, so a caller has
    // to list them itself.
    files_[fd] = std::make_shared<OpenFile>(OpenFile{nullptr, {}, subsystem, ownProcess, {}, 0});
    return fd;
}

std::optional<linux_os::UdevEvent> SimKernel::receiveUdevEvent(int fd) {
    std::lock_guard guard(lock);
    auto found = files_.find(fd);
    // No value is returned for a wrong descriptor as well as for an empty queue; `poll` is what
    // tells the two apart.
    if (found == files_.end() || found->second->node || found->second->events.empty()) return std::nullopt;
    auto event = found->second->events.front();
    found->second->events.pop_front();
    return event;
}

}  // namespace lumivane::sim

namespace lumivane::sim {

// Processes, loopback devices and file watches.

void SimKernel::noteWatched(const std::string& path) {
    // Each watch keeps its own count, so reading one does not use up the events of another. Opens
    // by any process count, the program's own included.
    for (auto& [fd, file] : files_) {
        if (!file->node && file->watched == path) ++file->watchEvents;
    }
}

std::vector<std::string> SimKernel::processEntries(const std::string& path) {
    // Process 1 and the program itself are listed even without open descriptors; others appear
    // only while they hold one.
    std::set<int> processes{1, ownProcess};
    for (const auto& [fd, file] : files_) processes.insert(file->process);
    std::vector<std::string> names;
    if (path == "/proc") {
        // Counts listings of /proc itself, not of a single process's descriptors, so a test can
        // tell how often all processes were searched.
        ++processScans_;
        names = {"self", "cpuinfo", "sys"};
        for (const int process : processes) names.push_back(std::to_string(process));
        return names;
    }
    // Cuts off the 6 characters of "/proc/" and the 3 of "/fd": "/proc/4242/fd" has 13, and the 4
    // from position 6 are "4242".
    const std::string process = path.substr(6, path.size() - 9);
    // Another user's process does not show its descriptors.
    if (hiddenProcesses_.contains(std::atoi(process.c_str()))) return names;
    for (const auto& [fd, file] : files_) {
        if (std::to_string(file->process) == process) names.push_back(std::to_string(fd));
    }
    // A process that exists also shows its three standard streams. They have no entry in `files_`,
    // so `processLink` gives no path for them.
    if (processes.contains(std::atoi(process.c_str()))) names.insert(names.end(), {"0", "1", "2"});
    return names;
}

std::optional<std::string> SimKernel::processLink(const std::string& path) {
    if (path == "/proc/self") return "/proc/" + std::to_string(ownProcess);
    const auto fdAt = path.find("/fd/");
    if (fdAt == std::string::npos) return std::nullopt;
    const auto found = files_.find(std::atoi(path.substr(fdAt + 4).c_str()));
    // The descriptor must belong to the process named in the path, as all processes draw their
    // numbers from the same map here.
    if (found == files_.end() || "/proc/" + std::to_string(found->second->process) != path.substr(0, fdAt) ||
        !found->second->node) {
        return std::nullopt;  // a socket, a pipe or a watch: no path
    }
    return "/dev/" + found->second->node->name();
}

void SimKernel::hideProcess(int process) {
    std::lock_guard guard(lock);
    // The process is still listed in /proc; only its descriptor directory appears empty.
    hiddenProcesses_.insert(process);
}

uint64_t SimKernel::processScans() const {
    std::lock_guard guard(lock);
    return processScans_;
}

std::optional<SimKernel::LoopbackState> SimKernel::loopbackState(const std::string& cardLabel) const {
    std::lock_guard guard(lock);
    for (const auto& [number, node] : nodes_) {
        // The first loopback node with this label answers, in order of node number. The state is a
        // copy taken under `lock` and does not follow later writes.
        if (!node->loopback || node->loopback->cardLabel() != cardLabel) continue;
        const auto& device = *node->loopback;
        return LoopbackState{device.format(), device.framesWritten(), device.lastFrame(), device.isStreaming()};
    }
    return std::nullopt;
}

int SimKernel::openFileWatch(const std::string& path) {
    std::lock_guard guard(lock);
    // Only an existing node can be watched, and the watch is by path: it goes on counting if the
    // node is removed and another takes its number.
    if (!nodeAt(path)) return -ENOENT;
    const int fd = nextFD_++;
    auto file = std::make_shared<OpenFile>();
    file->watched = path;
    files_[fd] = file;
    return fd;
}

int SimKernel::receiveFileWatchEvents(int fd) {
    std::lock_guard guard(lock);
    auto found = files_.find(fd);
    if (found == files_.end() || found->second->node || found->second->watched.empty()) return -EBADF;
    // Reading resets the count, so three opens and closes since the last call give 3 and then 0.
    // Zero means no events, while a descriptor that is not a file watch gives EBADF.
    return std::exchange(found->second->watchEvents, 0);
}

}  // namespace lumivane::sim
