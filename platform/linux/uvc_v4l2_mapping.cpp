#include "platform/linux/uvc_v4l2_mapping.h"

#include <linux/usb/video.h>
#include <linux/videodev2.h>

namespace lumivane::linux_os {

namespace {

using Encoding = UvcV4l2Mapping::Encoding;
constexpr UvcEntity CT = UvcEntity::cameraTerminal;
constexpr UvcEntity PU = UvcEntity::processingUnit;

// Selector ↔ V4L2 control, as the kernel's camera driver maps them. The units are the same on both
// sides, so no value is scaled: exposure time counts 100 µs steps, pan and tilt arc seconds, white
// balance kelvin, zoom the camera's own steps. Only the exposure mode changes form: its UVC bitmap
// value (1 manual, 2 auto, 4 shutter priority, 8 aperture priority) is a V4L2 menu index.
constexpr UvcV4l2Mapping table[] = {
    {CT, UVC_CT_AE_MODE_CONTROL, 1, false, Encoding::exposureMode, {V4L2_CID_EXPOSURE_AUTO, 0}, false},
    {CT, UVC_CT_AE_PRIORITY_CONTROL, 1, false, Encoding::boolean, {V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0}, false},
    {CT, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, false, Encoding::integer, {V4L2_CID_EXPOSURE_ABSOLUTE, 0}, true},
    {CT, UVC_CT_FOCUS_ABSOLUTE_CONTROL, 2, false, Encoding::integer, {V4L2_CID_FOCUS_ABSOLUTE, 0}, true},
    {CT, UVC_CT_FOCUS_AUTO_CONTROL, 1, false, Encoding::boolean, {V4L2_CID_FOCUS_AUTO, 0}, false},
    {CT, UVC_CT_ZOOM_ABSOLUTE_CONTROL, 2, false, Encoding::integer, {V4L2_CID_ZOOM_ABSOLUTE, 0}, false},
    {CT, UVC_CT_PANTILT_ABSOLUTE_CONTROL, 8, true, Encoding::panTilt, {V4L2_CID_PAN_ABSOLUTE, V4L2_CID_TILT_ABSOLUTE}, false},
    {PU, UVC_PU_BACKLIGHT_COMPENSATION_CONTROL, 2, false, Encoding::integer, {V4L2_CID_BACKLIGHT_COMPENSATION, 0}, false},
    {PU, UVC_PU_BRIGHTNESS_CONTROL, 2, true, Encoding::integer, {V4L2_CID_BRIGHTNESS, 0}, false},
    {PU, UVC_PU_CONTRAST_CONTROL, 2, false, Encoding::integer, {V4L2_CID_CONTRAST, 0}, false},
    {PU, UVC_PU_GAIN_CONTROL, 2, false, Encoding::integer, {V4L2_CID_GAIN, 0}, true},
    {PU, UVC_PU_POWER_LINE_FREQUENCY_CONTROL, 1, false, Encoding::menu, {V4L2_CID_POWER_LINE_FREQUENCY, 0}, false},
    {PU, UVC_PU_HUE_CONTROL, 2, true, Encoding::integer, {V4L2_CID_HUE, 0}, false},
    {PU, UVC_PU_SATURATION_CONTROL, 2, false, Encoding::integer, {V4L2_CID_SATURATION, 0}, false},
    {PU, UVC_PU_SHARPNESS_CONTROL, 2, false, Encoding::integer, {V4L2_CID_SHARPNESS, 0}, false},
    {PU, UVC_PU_GAMMA_CONTROL, 2, false, Encoding::integer, {V4L2_CID_GAMMA, 0}, false},
    {PU, UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL, 2, false, Encoding::integer, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0}, true},
    {PU, UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, 1, false, Encoding::boolean, {V4L2_CID_AUTO_WHITE_BALANCE, 0}, false},
};

}  // namespace

std::optional<UvcV4l2Mapping> findUvcV4l2Mapping(UvcEntity entity, uint8_t selector) {
    for (const auto& mapping : table) {
        if (mapping.entity == entity && mapping.selector == selector) return mapping;
    }
    return std::nullopt;
}

}  // namespace lumivane::linux_os
