#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace lumivane::linux_os {

// The two kinds of unit whose standard controls the kernel's camera driver maps to V4L2 controls.
enum class UvcEntity { cameraTerminal, processingUnit };

// One UVC control as the kernel's camera driver (uvcvideo) shows it: the V4L2 control (two for
// pan/tilt) that carries it, and how the V4L2 value becomes the control's bytes. Value type.
struct UvcV4l2Mapping {
    enum class Encoding {
        integer,       // the value is the little-endian field itself, `size` bytes
        boolean,       // 0 or 1 in one byte
        menu,          // the menu index is the UVC value (the power-line frequency)
        exposureMode,  // the menu index stands for a UVC mode bit; see `exposureModeBits`
        panTilt,       // pan in bytes 0–3, tilt in bytes 4–7, each a signed 32-bit value
    };

    UvcEntity entity;
    uint8_t selector;
    uint16_t size;  // bytes of the UVC control
    bool isSigned;
    Encoding encoding;
    std::array<uint32_t, 2> controls;  // the V4L2 control IDs; the second only for pan/tilt
    // An automatic mode changes the value by itself (exposure time and gain under automatic
    // exposure, focus under autofocus, white balance under automatic white balance). The driver
    // does not pass GET_INFO's autoupdate bit on, so this stands in for it.
    bool autoDriven;
};

// The V4L2 exposure menu's entries (auto, manual, shutter priority, aperture priority) as the UVC
// mode bits they stand for.
inline constexpr std::array<uint8_t, 4> exposureModeBits{2, 1, 4, 8};

// The mapping of a camera-terminal or processing-unit control selector; none for a control the
// driver does not map (it cannot be reached from user space then).
std::optional<UvcV4l2Mapping> findUvcV4l2Mapping(UvcEntity entity, uint8_t selector);

}  // namespace lumivane::linux_os
