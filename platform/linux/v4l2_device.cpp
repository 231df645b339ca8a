/*
 * Answers questions about one camera node from two sources. The list of formats, the model and the
 * transport come from the description fixed at construction, while the active format, interval and
 * modes are asked of the driver each time. Every such query opens its own descriptor and closes it
 * on return, so nothing is cached and two calls in a row may see different driver states. Failures
 * become empty optionals first, which the framework-facing getters turn into an empty format or an
 * invalid time.
 */
#include "platform/linux/v4l2_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cstdio>

namespace lumivane::linux_os {

namespace {

// A short-lived descriptor for reading: no stream is claimed by it.
class ReadHandle {
public:
    ReadHandle(SystemCalls& calls, const std::string& path)
        : calls_(calls), fd_(retryOnInterrupt([&] { return calls.open(path, O_RDWR | O_NONBLOCK); })) {}
    ~ReadHandle() {
        if (fd_ >= 0) calls_.close(fd_);
    }
    // A copy would close the same descriptor number a second time, perhaps after it had been given
    // to another open.
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int ioctl(unsigned long request, void* argument) {
        // The failed open's negative result is passed on, so callers can test a single value for
        // both failures.
        if (fd_ < 0) return fd_;
        return retryOnInterrupt([&] { return calls_.ioctl(fd_, request, argument); });
    }

private:
    SystemCalls& calls_;
    const int fd_;
};

}  // namespace

std::vector<platform::capture::DeviceFormat> V4L2Device::formats() const {
    std::vector<platform::capture::DeviceFormat> formats;
    for (const auto& format : description_.formats) formats.push_back(format.deviceFormat());
    return formats;
}

std::optional<V4L2Format> V4L2Device::currentFormat() const {
    ReadHandle handle(*calls_, path());
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (handle.ioctl(VIDIOC_G_FMT, &format) < 0) return std::nullopt;
    const auto& pix = format.fmt.pix;
    // The driver's answer carries no frame intervals, so the matching entry of the probed list is
    // returned, intervals included. A pixel format or size that is not in that list gives none.
    for (const auto& known : description_.formats) {
        if (known.pixelFormat == pix.pixelformat && known.width == static_cast<int>(pix.width) &&
            known.height == static_cast<int>(pix.height)) {
            return known;
        }
    }
    return std::nullopt;
}

std::optional<FrameInterval> V4L2Device::currentInterval() const {
    ReadHandle handle(*calls_, path());
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (handle.ioctl(VIDIOC_G_PARM, &parameters) < 0) return std::nullopt;
    const auto& perFrame = parameters.parm.capture.timeperframe;
    if (perFrame.numerator == 0 || perFrame.denominator == 0) return std::nullopt;
    return FrameInterval{perFrame.numerator, perFrame.denominator};
}

platform::capture::DeviceFormat V4L2Device::activeFormat() const {
    if (auto format = currentFormat()) return format->deviceFormat();
    return {};
}

platform::MediaTime V4L2Device::activeVideoMinFrameDuration() const {
    const auto interval = currentInterval();
    // The time scale is a signed 32-bit number, so a larger denominator would turn negative in the
    // cast. An interval of 1/30 becomes value 1 at scale 30.
    if (!interval || interval->denominator > static_cast<uint32_t>(INT32_MAX)) return platform::MediaTime::invalidTime();
    return platform::MediaTime::make(interval->numerator, static_cast<int32_t>(interval->denominator));
}

std::string V4L2Device::modelID() const {
    if (!description_.usb) return description_.driver + " " + description_.busInfo;
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", description_.usb->vendor, description_.usb->product);
    return description_.driver + " " + ids;
}

platform::FourCC V4L2Device::transportType() const {
    if (description_.usb) return platform::fourCC("usb ");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return description_.uniqueID.rfind("v4l2:virtual:", 0) == 0 ? platform::fourCC("virt") : platform::fourCC("bltn");
}

int64_t V4L2Device::modeOf(uint32_t controlID, bool (*isAutomatic)(int32_t), Mode fixed) const {
    ReadHandle handle(*calls_, path());
    // Checked apart from the control read, because a closed handle would fail that read too and be
    // reported as `fixed` instead of unknown.
    if (!handle.isOpen()) return -1;
    v4l2_control control{};
    control.id = controlID;
    if (handle.ioctl(VIDIOC_G_CTRL, &control) < 0) return fixed;
    return isAutomatic(control.value) ? continuousAuto : locked;
}

int64_t V4L2Device::exposureMode() const {
    // Exposure is a menu, not a switch: the priority modes still adjust something by themselves,
    // so every value but manual counts as automatic.
    return modeOf(V4L2_CID_EXPOSURE_AUTO, [](int32_t value) { return value != V4L2_EXPOSURE_MANUAL; }, continuousAuto);
}

int64_t V4L2Device::focusMode() const {
    return modeOf(V4L2_CID_FOCUS_AUTO, [](int32_t value) { return value != 0; }, locked);
}

int64_t V4L2Device::whiteBalanceMode() const {
    return modeOf(V4L2_CID_AUTO_WHITE_BALANCE, [](int32_t value) { return value != 0; }, continuousAuto);
}

}  // namespace lumivane::linux_os
