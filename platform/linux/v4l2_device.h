#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/capture.h"
#include "platform/linux/sysfs_usb.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/v4l2_format.h"

namespace lumivane::linux_os {

// A V4L2 capture node the system lists as a camera: its identity as discovery found it, and what
// the driver reports now (active format, frame interval, the modes of its automatic exposure,
// focus and white balance), read on demand through a short-lived descriptor that claims no stream.
// An unreachable node reports none. Any thread.
class V4L2Device final : public platform::capture::Device {
public:
    struct Description {
        std::string node;      // "video0"
        std::string uniqueID;  // the app's USB form for a USB camera, else a stable ID of its own
        std::string name;      // the driver's card name
        std::string driver;    // "uvcvideo"
        std::string busInfo;   // "usb-0000:00:14.0-2.3"
        std::optional<SysfsUsbDevice> usb;
        std::vector<V4L2Format> formats;

        friend bool operator==(const Description&, const Description&) = default;
    };

    // The capture framework's exposure, focus and white-balance modes.
    enum Mode : int64_t { locked = 0, autoOnce = 1, continuousAuto = 2, custom = 3 };

    V4L2Device(std::shared_ptr<SystemCalls> calls, Description description)
        : calls_(std::move(calls)), description_(std::move(description)) {}

    const Description& description() const { return description_; }
    std::string path() const { return "/dev/" + description_.node; }

    // platform::capture::Device
    const std::string& uniqueID() const override { return description_.uniqueID; }
    const std::string& localizedName() const override { return description_.name; }
    std::vector<platform::capture::DeviceFormat> formats() const override;
    platform::capture::DeviceFormat activeFormat() const override;
    // V4L2 runs a camera at one rate: the shortest and the longest time between pictures are the
    // active frame interval.
    platform::MediaTime activeVideoMinFrameDuration() const override;
    platform::MediaTime activeVideoMaxFrameDuration() const override { return activeVideoMinFrameDuration(); }
    // "uvcvideo 046d:085b" for a USB camera (driver, vendor and product), else the driver and its
    // bus ("vivid platform:vivid-000").
    std::string modelID() const override;
    // 'usb ' on USB, 'virt' for a node of no device (a loopback), 'bltn' for one built in.
    platform::FourCC transportType() const override;
    // From the camera's automatic-exposure, autofocus and automatic-white-balance controls; a camera
    // without such a control reports what it does by itself: automatic exposure and white balance,
    // fixed focus. Unknown (−1) when the node cannot be opened.
    int64_t exposureMode() const override;
    int64_t focusMode() const override;
    int64_t whiteBalanceMode() const override;

    // The driver's current format and frame interval; none when the node cannot be read.
    std::optional<V4L2Format> currentFormat() const;
    std::optional<FrameInterval> currentInterval() const;

private:
    // The mode an automatic control gives: `automatic` when `isAutomatic` says so of its value,
    // `fixed` without the control, unknown when the node cannot be opened.
    int64_t modeOf(uint32_t controlID, bool (*isAutomatic)(int32_t), Mode fixed) const;

    const std::shared_ptr<SystemCalls> calls_;
    const Description description_;
};

}  // namespace lumivane::linux_os
