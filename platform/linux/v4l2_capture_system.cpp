/*
 * Turns the kernel's video nodes into the list of cameras and opens one of them as a capture
 * input. Listing, lookup, hot-plug handling and input creation all go through `scan`, which probes
 * nodes, gives out unique IDs and reuses known device objects. A udev event triggers a new scan,
 * and observers hear the difference from the list last announced. `lock` guards the probe cache,
 * the known devices, the announced list, the monitor and the inputs; it is not held while nodes
 * are probed or observers notified.
 */
#include "platform/linux/v4l2_capture_system.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "platform/linux/linux_texts.h"
#include "platform/linux/sysfs_usb.h"
#include "platform/linux/v4l2_session.h"
#include "platform/linux/v4l2_video_data_output.h"

namespace lumivane::linux_os {

namespace {

const std::string classDirectory = "/sys/class/video4linux/";

// The number of a "videoN" node name; none for any other name.
std::optional<int> nodeNumber(const std::string& name) {
    // At most four digits are accepted, so the number cannot overflow an int.
    if (name.size() <= 5 || name.size() > 9 || name.rfind("video", 0) != 0) return std::nullopt;
    int number = 0;
    for (const char c : name.substr(5)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// A fixed-size text field of a kernel structure: up to its first NUL, control characters
// replaced, so that a device's name can be shown and compared.
std::string fieldText(const uint8_t* field, size_t size) {
    // `strnlen` stops at the end of the field even when no NUL is in it.
    std::string text(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
    for (char& c : text) {
        // Compared as unsigned, because the bytes of a UTF-8 name from 0x80 up would be negative
        // in a signed char and be blanked as well.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return text;
}

// Without a slash, `rfind` gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The sysfs index of a node within its device (0 for the first), digits only.
std::string nodeIndex(SystemCalls& calls, const std::string& node) {
    // "2\n" becomes "2"; a file that is missing, empty, not numeric or longer than three digits
    // counts as "0".
    auto text = calls.readFile(classDirectory + node + "/index", 16).value_or("0");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const bool digits = !text.empty() && text.size() <= 3 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? text : "0";
}

}  // namespace

V4L2CaptureSystem::V4L2CaptureSystem(std::shared_ptr<SystemCalls> calls, std::shared_ptr<platform::QueueFactory> queues,
                                     std::shared_ptr<platform::HostClock> clock)
    : calls_(std::move(calls)), queues_(std::move(queues)), clock_(std::move(clock)),
      observers_(std::make_shared<DeviceObservers>()) {}

// Instances must be owned by a shared pointer, since `observeDevices` hands out
// `weak_from_this()`. A missing dependency gives null.
std::shared_ptr<V4L2CaptureSystem> V4L2CaptureSystem::create(std::shared_ptr<SystemCalls> calls,
                                                             std::shared_ptr<platform::QueueFactory> queues,
                                                             std::shared_ptr<platform::HostClock> clock) {
    if (!calls || !queues || !clock) return nullptr;
    return std::shared_ptr<V4L2CaptureSystem>(new V4L2CaptureSystem(std::move(calls), std::move(queues), std::move(clock)));
}

// Opens the node just long enough to describe it. The result is empty when the node cannot be
// opened, does not stream video capture, offers no formats or carries `virtualCameraName`. The
// unique ID and USB device stay blank for `scan` to fill in.
std::optional<V4L2Device::Description> V4L2CaptureSystem::probe(const std::string& node) const {
    const int fd = retryOnInterrupt([&] { return calls_->open("/dev/" + node, O_RDWR | O_NONBLOCK); });
    if (fd < 0) return std::nullopt;
    v4l2_capability capability{};
    const int result = retryOnInterrupt([&] { return calls_->ioctl(fd, VIDIOC_QUERYCAP, &capability); });
    std::optional<V4L2Device::Description> description;
    // The node's own capabilities; `capabilities` is the union over the device's nodes.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    // This rules out nodes such as uvcvideo's metadata node, which streams but captures no video.
    const bool capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
    const std::string name = fieldText(capability.card, sizeof capability.card);
    if (result >= 0 && capture && name != virtualCameraName) {
        auto formats = enumerateFormats(*calls_, fd);
        if (!formats.empty()) {
            description = V4L2Device::Description{node,
                                                  {},
                                                  name,
                                                  fieldText(capability.driver, sizeof capability.driver),
                                                  fieldText(capability.bus_info, sizeof capability.bus_info),
                                                  std::nullopt,
                                                  std::move(formats)};
        }
    }
    calls_->close(fd);
    return description;
}

// Works in two passes: the first describes each node, from the cache or by a probe, and the second
// gives out unique IDs. Node order matters in the second, because the first of several similar
// nodes gets the plainer ID. The lock is taken briefly around the cache in the first pass and held
// throughout the second.
std::vector<std::shared_ptr<V4L2Device>> V4L2CaptureSystem::scan() const {
    std::vector<std::pair<int, std::string>> nodes;
    for (const auto& name : calls_->listDirectory(classDirectory.substr(0, classDirectory.size() - 1))) {
        if (auto number = nodeNumber(name)) nodes.emplace_back(*number, name);
    }
    // Sorted by number rather than by name, so "video10" comes after "video9".
    std::sort(nodes.begin(), nodes.end());

    struct Found {
        V4L2Device::Description description;
        std::optional<std::string> interface;
        std::string index;
    };
    std::vector<Found> found;
    for (const auto& [number, node] : nodes) {
        auto usb = usbDeviceOfVideoNode(*calls_, node);
        auto interface = calls_->realPath(classDirectory + node + "/device");
        // Tells whether a node name still means the same hardware. A camera replugged at the same
        // port may get the same node and interface path back, but its USB device number changes,
        // say from 7 to 8, and the old probe no longer matches.
        const std::string key = calls_->readFile(classDirectory + node + "/dev", 32).value_or("") + "|" +
                                interface.value_or("") + "|" + (usb ? std::to_string(usb->devnum) : "");
        std::optional<V4L2Device::Description> description;
        bool cached = false;
        {
            std::lock_guard guard(lock);
            if (auto entry = probes_.find(node); entry != probes_.end() && entry->second.key == key) {
                description = entry->second.description;
                cached = true;
            }
        }
        if (!cached) {
            description = probe(node);
            // A node that could not be opened is looked at again next time.
            if (description || calls_->access("/dev/" + node, R_OK | W_OK) == 0) {
                std::lock_guard guard(lock);
                // An empty description is stored too, so a node that opens but is no usable camera
                // is not probed again until its key changes.
                probes_[node] = {key, description};
            }
        }
        if (!description) continue;
        // The cached copy has no USB device; it is added afresh on each scan.
        description->usb = std::move(usb);
        found.push_back({std::move(*description), std::move(interface), nodeIndex(*calls_, node)});
    }

    std::set<std::string> usbTaken;
    std::map<std::string, int> virtualNames;
    std::vector<std::shared_ptr<V4L2Device>> devices;
    std::lock_guard guard(lock);
    std::map<std::string, std::shared_ptr<V4L2Device>> byID;
    for (auto& [description, interface, index] : found) {
        const auto& usb = description.usb;
        const auto location = usb ? usbLocationID(usb->busnum, usb->devpath) : std::nullopt;
        // `insert` succeeds only for the first node of a USB device, which gets the USB ID. A
        // second capture node of the same camera falls through to the interface form, for example
        // "v4l2:1-4:1.0#2" for index 2.
        if (usb && location && usbTaken.insert(usb->sysname).second) {
            description.uniqueID = usbUniqueID(*location, usb->vendor, usb->product);
        } else if (interface) {
            description.uniqueID = "v4l2:" + baseName(*interface) + "#" + index;
        } else {
            // Nodes without a device link are told apart by name and order: two called "Loop"
            // become "v4l2:virtual:Loop" and "v4l2:virtual:Loop#2".
            const int seen = ++virtualNames[description.name];
            description.uniqueID = "v4l2:virtual:" + description.name + (seen > 1 ? "#" + std::to_string(seen) : "");
        }
        // The same camera keeps its object while nothing about it changed.
        std::shared_ptr<V4L2Device> device;
        if (auto known = devicesByID_.find(description.uniqueID);
            known != devicesByID_.end() && known->second->description() == description) {
            device = known->second;
        } else {
            device = std::make_shared<V4L2Device>(calls_, std::move(description));
        }
        byID[device->uniqueID()] = device;
        devices.push_back(std::move(device));
    }
    // The new map holds this scan's devices alone, so objects of cameras that have gone are
    // dropped from it; anyone else holding one keeps it alive.
    devicesByID_ = std::move(byID);
    return devices;
}

std::vector<std::shared_ptr<platform::capture::Device>> V4L2CaptureSystem::devices() const {
    auto found = scan();
    return {found.begin(), found.end()};
}

// Searches a fresh scan rather than `devicesByID_`, so a camera plugged in a moment ago is found.
std::shared_ptr<platform::capture::Device> V4L2CaptureSystem::deviceWithUniqueID(const std::string& uniqueID) const {
    for (auto& device : scan()) {
        if (device->uniqueID() == uniqueID) return device;
    }
    return nullptr;
}

// Registers the handler and, if no monitor runs yet, starts the one that all observers share.
// Cameras already present are stored as the baseline, not announced. The observation is returned
// even when the monitor cannot start; the next call then tries again.
std::unique_ptr<platform::capture::Observation> V4L2CaptureSystem::observeDevices(
    std::shared_ptr<platform::SerialQueue> queue,
    std::function<void(DeviceEvent, const std::shared_ptr<platform::capture::Device>&)> handler) {
    auto observation = observers_->add(std::move(queue), std::move(handler));
    bool startMonitor = false;
    {
        std::lock_guard guard(lock);
        startMonitor = !monitor_;
    }
    if (startMonitor) {
        // Scanned before the monitor starts, so that a camera appearing in between is missing from
        // the baseline and still shows up as a difference at a later event. `scan` takes `lock`
        // itself, which is why it is released above.
        auto baseline = scan();
        auto started = UdevMonitor::start(
            calls_, queues_->makeSerialQueue("lumivane.udev"), clock_, "video4linux",
            [weak = weak_from_this()](const UdevEvent& event) {
                // The system owns the monitor, so a strong pointer in its handler would form a
                // cycle and keep both alive. Events that arrive after the system has gone are
                // dropped.
                if (auto system = weak.lock()) system->handleUdevEvent(event);
            });
        std::lock_guard guard(lock);
        // Checked again under the lock, because two callers may both have found no monitor. The
        // first to get here stores its monitor and baseline; the other's are discarded.
        if (auto* monitor = std::get_if<std::shared_ptr<UdevMonitor>>(&started); monitor && !monitor_) {
            monitor_ = *monitor;
            announced_ = std::move(baseline);
        }
    }
    return observation;
}

// The event is only a trigger; what changed comes from comparing lists by unique ID. Going from A,
// B to B, C reports A disconnected and then C connected. An event that leaves the IDs alone, such
// as one for a metadata node, reports nothing.
void V4L2CaptureSystem::handleUdevEvent(const UdevEvent& event) {
    if (event.subsystem != "video4linux") return;
    auto current = scan();
    std::vector<std::shared_ptr<V4L2Device>> previous;
    {
        std::lock_guard guard(lock);
        // Reading the old list and storing the new one is a single step under the lock, so a
        // change is not compared against the same old list twice.
        previous = std::exchange(announced_, current);
    }
    const auto listed = [](const std::vector<std::shared_ptr<V4L2Device>>& list, const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const auto& device) { return device->uniqueID() == id; });
    };
    for (const auto& device : previous) {
        if (!listed(current, device->uniqueID())) observers_->notify(DeviceEvent::disconnected, device);
    }
    for (const auto& device : current) {
        if (!listed(previous, device->uniqueID())) observers_->notify(DeviceEvent::connected, device);
    }
}

std::shared_ptr<platform::capture::Session> V4L2CaptureSystem::makeSession() {
    return V4L2Session::create(calls_, queues_->makeSerialQueue("lumivane.v4l2", platform::QueueQoS::userInteractive),
                               clock_);
}

std::shared_ptr<platform::capture::VideoDataOutput> V4L2CaptureSystem::makeVideoDataOutput() {
    return V4L2VideoDataOutput::create();
}

// True while an input made here for the node is alive, whether or not it is streaming. The inputs
// are held weakly, so this list does not prolong their life.
bool V4L2CaptureSystem::ownsStream(const std::string& node) const {
    std::lock_guard guard(lock);
    return std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& weak) {
        auto input = weak.lock();
        return input && input->v4l2Device()->description().node == node;
    });
}

// Looks the camera up again by unique ID, so a device object from an earlier listing is replaced
// by the current one, then opens its node and hands the descriptor to the new input. Failures are
// sorted into not permitted, not connected, in use and cannot start.
std::variant<std::shared_ptr<platform::capture::DeviceInput>, platform::Error> V4L2CaptureSystem::makeDeviceInput(
    const std::shared_ptr<platform::capture::Device>& device) {
    const std::string domain(texts::errorDomain);
    const std::string name = device ? device->localizedName() : std::string("The camera");
    // A null device, or one of another class, leaves this empty and ends as "not connected" below.
    auto camera = std::dynamic_pointer_cast<V4L2Device>(device);
    std::shared_ptr<V4L2Device> listed;
    if (camera) {
        for (auto& candidate : scan()) {
            if (candidate->uniqueID() == camera->uniqueID()) listed = std::move(candidate);
        }
    }
    if (!listed) return platform::Error{domain, ENODEV, texts::cameraNotConnected(name)};
    const auto format = bestCaptureFormat(listed->description().formats);
    if (!format) return platform::Error{domain, EINVAL, texts::cameraCannotStart(name, EINVAL)};

    const std::string node = listed->description().node;
    const int fd = retryOnInterrupt([&] { return calls_->open(listed->path(), O_RDWR | O_NONBLOCK); });
    if (fd == -EACCES || fd == -EPERM) return platform::Error{domain, -fd, texts::cameraNotPermitted(name, -fd)};
    if (fd == -ENOENT || fd == -ENODEV || fd == -ENXIO) return platform::Error{domain, -fd, texts::cameraNotConnected(name)};
    if (fd < 0) return platform::Error{domain, -fd, texts::cameraCannotStart(name, -fd)};

    // Setting the format claims the camera's stream; another program that holds it makes that
    // fail at once. The app's own earlier stream of the camera hands it over when it stops.
    if (!ownsStream(node)) {
        v4l2_format wanted{};
        wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        wanted.fmt.pix.pixelformat = format->pixelFormat;
        wanted.fmt.pix.width = static_cast<uint32_t>(format->width);
        wanted.fmt.pix.height = static_cast<uint32_t>(format->height);
        wanted.fmt.pix.field = V4L2_FIELD_NONE;
        const int result = retryOnInterrupt([&] { return calls_->ioctl(fd, VIDIOC_S_FMT, &wanted); });
        // Only these two results end the attempt; after any other the input is still made.
        if (result == -EBUSY || result == -ENODEV) {
            // No input has taken over the descriptor yet, so it must be closed here.
            calls_->close(fd);
            return platform::Error{domain, -result,
                                   result == -EBUSY ? texts::cameraInUse(name, EBUSY) : texts::cameraNotConnected(name)};
        }
    }
    auto input = std::make_shared<V4L2DeviceInput>(calls_, listed, fd, *format);
    std::lock_guard guard(lock);
    // Inputs go away without telling the system, so expired entries are cleared whenever a new one
    // is added.
    std::erase_if(inputs_, [](const auto& weak) { return weak.expired(); });
    inputs_.push_back(input);
    return input;
}

}  // namespace lumivane::linux_os
