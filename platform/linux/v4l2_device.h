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

// A V4L2 capture node the system lists as a camera: its identity as discovery found it, and its
// active format and frame interval read from the driver on demand (an unreachable node reports
// none). Any thread.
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

    V4L2Device(std::shared_ptr<SystemCalls> calls, Description description)
        : calls_(std::move(calls)), description_(std::move(description)) {}

    const Description& description() const { return description_; }
    std::string path() const { return "/dev/" + description_.node; }

    // platform::capture::Device
    const std::string& uniqueID() const override { return description_.uniqueID; }
    const std::string& localizedName() const override { return description_.name; }
    std::vector<platform::capture::DeviceFormat> formats() const override;
    platform::capture::DeviceFormat activeFormat() const override;
    platform::MediaTime activeVideoMinFrameDuration() const override;

    // The driver's current format and frame interval; none when the node cannot be read.
    std::optional<V4L2Format> currentFormat() const;
    std::optional<FrameInterval> currentInterval() const;

private:
    const std::shared_ptr<SystemCalls> calls_;
    const Description description_;
};

}  // namespace lumivane::linux_os
