#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/uvc_control_def.h"

namespace lumivane::controls {

// What the app knows about one control of the open camera: its catalogue entry, what the camera
// said of it when the channel opened, and its current value. Value type.
struct ControlState {
    UVCControlDef def;
    bool canSet = false;       // GET_INFO D1: the camera accepts SET_CUR
    bool autoUpdates = false;  // GET_INFO D3: the camera may change the value by itself
    std::optional<ControlValues> minimum = std::nullopt;
    std::optional<ControlValues> maximum = std::nullopt;
    // For the exposure mode, the bitmap of the modes the camera supports.
    std::optional<ControlValues> resolution = std::nullopt;
    std::optional<ControlValues> defaultValue = std::nullopt;
    ControlValues current = {};  // last read from or written to the camera
    // Raised whenever the app replaces `current` with a value the window must show at once, or a
    // write of this control failed; a change of `current` alone leaves it.
    int revision = 0;

    friend bool operator==(const ControlState&, const ControlState&) = default;
};

// The current value of every control, by id.
ControlValueMap currentValues(const std::vector<ControlState>& controls);

// The text of one component of a control's value: exposure time in milliseconds, white balance in
// kelvin, pan and tilt in degrees, anything else in decimal.
std::string componentText(int64_t value, const std::string& id);

// The text of a control's value, by its kind.
std::string valueText(const ControlValues& values, const ControlState& state);

// The values offered for a choice: the label keys within the camera's range, and the current value.
std::vector<int64_t> choiceOptions(const std::map<int64_t, std::string>& labels, const ControlState& state);

// The exposure modes offered: those the camera reports as supported, and the current mode.
std::vector<int64_t> exposureModeOptions(const ControlState& state);

// How an offered choice shows: its label, or the value in decimal.
std::string choiceOptionText(const std::map<int64_t, std::string>& labels, int64_t value);

// How an offered exposure mode shows: its label, or "Mode " and the value.
std::string exposureModeOptionText(int64_t mode);

// Numbers and pairs raised to the camera's minimum, then lowered to its maximum, component by
// component; other kinds unchanged. No rounding to the resolution.
ControlValues clampToRange(const ControlValues& values, const ControlState& state);

// Whether a saved value is one the control can take on this camera.
bool isOffered(const ControlValues& values, const ControlState& state);

}  // namespace lumivane::controls
