#pragma once

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "app/controls/control_state.h"
#include "app/controls/uvc_control_def.h"
#include "app/controls/uvc_error.h"

namespace lumivane::controls {

// The result of reading every supported control: the states in catalogue order, and whether any
// read failed. Value type.
struct ControlReadout {
    std::vector<ControlState> states;
    bool someReadFailed = false;

    friend bool operator==(const ControlReadout&, const ControlReadout&) = default;
};

// How the model reaches a camera's controls. Every operation is a synchronous USB transfer, made on
// the model's queue "lumivane.uvc" only.
class ControlChannel {
public:
    virtual ~ControlChannel() = default;

    // The catalogue controls the camera declares, in catalogue order.
    virtual const std::vector<UVCControlDef>& supportedControls() const = 0;

    // Runs `body` while the USB device is held open; nested uses share one open device. Gives the
    // error of opening the device (and then `body` does not run), else what `body` gave.
    virtual std::optional<UVCError> withOpenDevice(const std::function<std::optional<UVCError>()>& body) = 0;

    virtual ControlReadout readAllControls() = 0;
    virtual std::variant<ControlValues, UVCError> readValue(const UVCControlDef& def) = 0;
    virtual std::optional<UVCError> writeValue(const UVCControlDef& def, const ControlValues& values) = 0;
};

}  // namespace lumivane::controls
