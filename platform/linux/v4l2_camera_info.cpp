/*
 * Gathers a camera's info from two places: identity, format and frame duration come from the given
 * `V4L2Device`, while the three automatic modes are read live through a descriptor opened here and
 * closed before returning. A mode whose control cannot be read keeps its default, so a failed open
 * still gives a usable result.
 */
#include "platform/linux/v4l2_camera_info.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cstdio>

namespace lumivane::linux_os {

namespace {

// A negative `fd` gives no value, which spares the caller a check after a failed open.
std::optional<int32_t> controlValue(SystemCalls& calls, int fd, uint32_t id) {
    v4l2_control control{};
    control.id = id;
    if (fd < 0 || retryOnInterrupt([&] { return calls.ioctl(fd, VIDIOC_G_CTRL, &control); }) < 0) return std::nullopt;
    return control.value;
}

}  // namespace

V4L2CameraInfo readCameraInfo(SystemCalls& calls, const V4L2Device& device) {
    const auto& description = device.description();
    V4L2CameraInfo info;
    if (description.usb) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", description.usb->vendor, description.usb->product);
        info.modelID = description.driver + " " + ids;
        info.transportType = platform::fourCC("usb ");
    } else {
        info.modelID = description.driver + " " + description.busInfo;
        // `V4L2CaptureSystem::scan` gives this prefix to nodes that have neither a USB location
        // nor a device link.
        info.transportType = description.uniqueID.rfind("v4l2:virtual:", 0) == 0 ? platform::fourCC("virt")
                                                                                  : platform::fourCC("bltn");
    }
    info.activeFormat = device.activeFormat();
    info.activeMinFrameDuration = device.activeVideoMinFrameDuration();
    info.activeMaxFrameDuration = info.activeMinFrameDuration;

    const int fd = retryOnInterrupt([&] { return calls.open(device.path(), O_RDWR | O_NONBLOCK); });
    if (const auto exposure = controlValue(calls, fd, V4L2_CID_EXPOSURE_AUTO)) {
        // Only the manual entry counts as locked; shutter and aperture priority count as
        // automatic.
        info.exposureMode = *exposure == V4L2_EXPOSURE_MANUAL ? V4L2CameraInfo::locked : V4L2CameraInfo::continuousAuto;
    }
    if (const auto focus = controlValue(calls, fd, V4L2_CID_FOCUS_AUTO)) {
        info.focusMode = *focus != 0 ? V4L2CameraInfo::continuousAuto : V4L2CameraInfo::locked;
    }
    if (const auto whiteBalance = controlValue(calls, fd, V4L2_CID_AUTO_WHITE_BALANCE)) {
        info.whiteBalanceMode = *whiteBalance != 0 ? V4L2CameraInfo::continuousAuto : V4L2CameraInfo::locked;
    }
    if (fd >= 0) calls.close(fd);
    return info;
}

}  // namespace lumivane::linux_os
