#pragma once

#include <string>
#include <vector>

#include "platform/media/capture.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/v4l2_device.h"

namespace lumivane::linux_os {

// What V4L2 and sysfs report about a camera for its info lines, in the capture framework's terms.
// Value type.
struct V4L2CameraInfo {
    // The capture framework's focus, exposure and white-balance modes.
    enum Mode { locked = 0, autoOnce = 1, continuousAuto = 2, custom = 3 };

    std::string modelID;                 // "uvcvideo 046d:085b", or the driver and bus
    platform::FourCC transportType = 0;  // 'usb ' on USB, 'virt' for a virtual node, 'bltn' otherwise
    platform::capture::DeviceFormat activeFormat;
    platform::MediaTime activeMinFrameDuration = platform::MediaTime::invalidTime();
    platform::MediaTime activeMaxFrameDuration = platform::MediaTime::invalidTime();
    int exposureMode = continuousAuto;
    int focusMode = locked;
    int whiteBalanceMode = continuousAuto;
    // The system-wide effects of the other platform; Linux has none, so they are always off.
    bool centerStageEnabled = false;
    bool portraitEffectEnabled = false;
    bool studioLightEnabled = false;
};

// Reads the camera's info from its driver: the active format and frame interval (V4L2 runs at one
// rate, so the shortest and longest frame durations are equal) and the modes from the camera's
// automatic-exposure, autofocus and automatic-white-balance controls. A camera without such a
// control reports what it does by itself: automatic exposure and white balance, fixed focus. Any
// thread.
V4L2CameraInfo readCameraInfo(SystemCalls& calls, const V4L2Device& device);

}  // namespace lumivane::linux_os
