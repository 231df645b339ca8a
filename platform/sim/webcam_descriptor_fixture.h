#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/sim_uvc_camera.h"

namespace lumivane::sim {

// A typical USB webcam, as the simulated bus offers it: one configuration with an interface
// association, a VideoControl interface (header, camera terminal, processing unit, extension unit,
// output terminal, interrupt endpoint) and a VideoStreaming interface with an uncompressed and an
// MJPEG format and two isochronous alternate settings.
namespace webcam {

inline constexpr uint16_t vendor = 0x1209;
inline constexpr uint16_t product = 0x4C56;
inline constexpr uint32_t location = 0x14200000;
inline constexpr const char* serialNumber = "LV2024A0117";

inline constexpr uint8_t videoControlInterface = 0;
inline constexpr uint8_t videoStreamingInterface = 1;
inline constexpr uint8_t cameraTerminalID = 1;
inline constexpr uint8_t processingUnitID = 2;
inline constexpr uint8_t extensionUnitID = 3;
inline constexpr uint8_t outputTerminalID = 4;

// Control selectors of the USB Video Class for the camera terminal (ct) and processing unit (pu).
namespace ct {
inline constexpr uint8_t aeMode = 0x02;
inline constexpr uint8_t aePriority = 0x03;
inline constexpr uint8_t exposureTimeAbsolute = 0x04;
inline constexpr uint8_t focusAbsolute = 0x06;
inline constexpr uint8_t focusAuto = 0x08;
inline constexpr uint8_t zoomAbsolute = 0x0B;
inline constexpr uint8_t panTiltAbsolute = 0x0D;
}  // namespace ct
namespace pu {
inline constexpr uint8_t backlightCompensation = 0x01;
inline constexpr uint8_t brightness = 0x02;
inline constexpr uint8_t contrast = 0x03;
inline constexpr uint8_t gain = 0x04;
inline constexpr uint8_t powerLineFrequency = 0x05;
inline constexpr uint8_t hue = 0x06;
inline constexpr uint8_t saturation = 0x07;
inline constexpr uint8_t sharpness = 0x08;
inline constexpr uint8_t gamma = 0x09;
inline constexpr uint8_t whiteBalanceTemperature = 0x0A;
inline constexpr uint8_t whiteBalanceTemperatureAuto = 0x0B;
}  // namespace pu

// The bmControls of the full webcam: every camera-terminal and processing-unit control the app
// knows, and no others.
inline const std::vector<uint8_t> cameraTerminalControls{0x2E, 0x0A, 0x02};
inline const std::vector<uint8_t> processingUnitControls{0x7F, 0x17};

// What may differ from the full webcam.
struct Layout {
    // bmControls of each unit; none leaves the unit out.
    std::optional<std::vector<uint8_t>> cameraTerminal = cameraTerminalControls;
    std::optional<std::vector<uint8_t>> processingUnit = processingUnitControls;
    // The processing unit's descriptor comes before the camera terminal's.
    bool processingUnitFirst = false;
    uint8_t interfaceNumber = videoControlInterface;
};

// The configuration descriptor bytes, wTotalLength and the header's lengths matching.
std::vector<uint8_t> configurationDescriptor(const Layout& layout = {});

// The control table: the values of a plain 720p webcam with exposure, focus and white balance on
// automatic.
std::vector<SimUvcControl> controls();

SimUvcCamera::Identity identity();

// The webcam with its descriptor and controls.
std::shared_ptr<SimUvcCamera> makeCamera(const SimUvcCamera::Identity& identity = webcam::identity(),
                                         std::vector<SimUvcControl> controlTable = controls());

}  // namespace webcam

}  // namespace lumivane::sim
