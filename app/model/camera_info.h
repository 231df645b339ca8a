#pragma once

#include <string>
#include <vector>

#include "app/model/camera_setting.h"
#include "platform/media/capture.h"
#include "platform/base/four_cc.h"

// What the system reports about a camera, as the thirteen lines of the window's camera info, and
// the number texts they use. Number texts never depend on the process locale. Pure functions; any
// thread.
namespace lumivane::model {

// Name, model, unique ID, connection, format, frame rate, frame rates supported, the exposure,
// focus and white-balance modes, and the three system-wide effects, always in this order.
std::vector<CameraSetting> cameraSettings(const platform::capture::Device& device,
                                          const platform::capture::SystemEffects& effects);

// The camera info of the connected camera with that ID; empty when no camera has it.
std::vector<CameraSetting> readCameraSettings(const platform::capture::CaptureSystem& capture, const std::string& id);

// The code's four characters with spaces trimmed ("usb " reads usb); its decimal value when a byte
// is not printable or nothing is left.
std::string fourCCText(platform::FourCC code);

// A whole number in decimal ("30"), anything else with two decimals ("29.97"); "nan", "inf", "-inf".
std::string numberText(double x);

// "30 fps" when the device's shortest and longest frame times give rates within 0.5 of each other,
// otherwise "15–30 fps"; "unknown" when either time is invalid or not positive.
std::string frameRateText(const platform::capture::Device& device);

}  // namespace lumivane::model
