/*
 * Turns an entry ID into an open camera. `open` finds the USB device in sysfs and reads its
 * configuration from there, then tries the video nodes in number order until one that belongs to
 * the device proves to be a uvcvideo capture node. That node's descriptor passes to the returned
 * `UvcV4l2Device`; other nodes opened on the way are closed again. When no node qualifies, the
 * first open failure is reported in preference to the missing node.
 */
#include "platform/linux/uvc_v4l2_transport.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/linux_texts.h"
#include "platform/linux/sysfs_usb.h"
#include "platform/linux/sysfs_usb_descriptors.h"
#include "platform/linux/uvc_v4l2_device.h"

namespace lumivane::linux_os {

namespace {

constexpr const char* videoClass = "/sys/class/video4linux";

platform::Error failure(int error, std::string text) { return {std::string(texts::errorDomain), error, std::move(text)}; }

// The number of a "videoN" node, for trying nodes in the kernel's order; none for other names.
std::optional<int> nodeNumber(const std::string& name) {
    // One to four digits may follow "video", so the number stays at or below 9999 and cannot
    // overflow: "video12" gives 12.
    if (name.size() <= 5 || name.size() > 9 || name.rfind("video", 0) != 0) return std::nullopt;
    int number = 0;
    for (const char c : name.substr(5)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace

std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> UvcV4l2Transport::open(uint64_t entryID) {
    // The device listed under that entry: its bus and device number, as `SysfsUsbHost` numbers them.
    std::optional<SysfsUsbDevice> device;
    for (const auto& name : calls_->listDirectory(std::string(sysfsUsbDevices))) {
        // Names with a colon are interfaces ("1-4:1.0") and "usb1" is a root hub; neither can be
        // the camera.
        if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
        auto candidate = readUsbDevice(*calls_, std::string(sysfsUsbDevices) + "/" + name);
        // The bus number fills the upper 32 bits: bus 3, device 7 is 0x300000007.
        if (candidate && ((static_cast<uint64_t>(candidate->busnum) << 32) | static_cast<uint64_t>(candidate->devnum)) == entryID) {
            device = std::move(candidate);
            break;
        }
    }
    if (!device) return failure(ENODEV, texts::reason(ENODEV));

    const std::string directory = std::string(sysfsUsbDevices) + "/" + device->sysname;
    const auto descriptors = calls_->readFile(directory + "/descriptors", usbDescriptorsLimit);
    const auto active = calls_->readFile(directory + "/bConfigurationValue", 8);
    // An unreadable file leaves the configuration empty; the open still goes on.
    auto configuration = descriptors && active ? activeUsbConfiguration(*descriptors, *active) : std::nullopt;

    std::vector<std::pair<int, std::string>> nodes;
    for (const auto& name : calls_->listDirectory(videoClass)) {
        if (const auto number = nodeNumber(name)) nodes.emplace_back(*number, name);
    }
    std::sort(nodes.begin(), nodes.end());
    std::optional<int> openError;
    for (const auto& [number, name] : nodes) {
        const auto owner = usbDeviceOfVideoNode(*calls_, name);
        // The device number is compared too, because a replug at the same port keeps the sysfs
        // name but changes the number.
        if (!owner || owner->sysname != device->sysname || owner->devnum != device->devnum) continue;
        const int fd = retryOnInterrupt([&] { return calls_->open("/dev/" + name, O_RDWR | O_NONBLOCK); });
        if (fd < 0) {
            // Calls return a negated errno. The first one is kept while later nodes get their
            // chance.
            openError = openError.value_or(-fd);
            continue;
        }
        // The camera driver's capture node carries the controls; its metadata node has none.
        v4l2_capability capability{};
        const bool isCapture = retryOnInterrupt([&] { return calls_->ioctl(fd, VIDIOC_QUERYCAP, &capability); }) == 0 &&
                               (capability.device_caps & V4L2_CAP_VIDEO_CAPTURE) &&
                               std::strncmp(reinterpret_cast<const char*>(capability.driver), "uvcvideo", sizeof capability.driver) == 0;
        if (isCapture) return std::make_unique<UvcV4l2Device>(calls_, fd, std::move(configuration));
        calls_->close(fd);
    }
    if (openError) return failure(*openError, texts::reason(*openError));
    return failure(ENODEV, std::string(texts::noCameraDriverNode));
}

}  // namespace lumivane::linux_os
