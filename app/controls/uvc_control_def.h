#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace lumivane::controls {

// A control's value: one integer per component (two for pan and tilt), in the camera's units.
using ControlValues = std::vector<int64_t>;
// Values by control id.
using ControlValueMap = std::map<std::string, ControlValues>;

// Where a control lives on the camera.
enum class UVCUnit { cameraTerminal, processingUnit };

// The shape of a control's value. Value type.
struct UVCControlKind {
    // One integer; `isSigned` tells whether its bytes are two's complement.
    struct Number {
        bool isSigned = false;
        friend bool operator==(const Number&, const Number&) = default;
    };
    // One signed integer per name, in name order, each an equal share of the control's bytes.
    struct Pair {
        std::vector<std::string> names;
        friend bool operator==(const Pair&, const Pair&) = default;
    };
    // One integer out of a labelled set.
    struct Choice {
        std::map<int64_t, std::string> labels;
        friend bool operator==(const Choice&, const Choice&) = default;
    };
    // 0 off, 1 on.
    struct Toggle {
        friend bool operator==(const Toggle&, const Toggle&) = default;
    };
    // One auto-exposure mode bit (1, 2, 4 or 8).
    struct ExposureMode {
        friend bool operator==(const ExposureMode&, const ExposureMode&) = default;
    };

    std::variant<Number, Pair, Choice, Toggle, ExposureMode> value;

    static UVCControlKind number(bool isSigned) { return {Number{isSigned}}; }
    static UVCControlKind pair(std::vector<std::string> names) { return {Pair{std::move(names)}}; }
    static UVCControlKind choice(std::map<int64_t, std::string> labels) { return {Choice{std::move(labels)}}; }
    static UVCControlKind toggle() { return {Toggle{}}; }
    static UVCControlKind exposureMode() { return {ExposureMode{}}; }

    friend bool operator==(const UVCControlKind&, const UVCControlKind&) = default;
};

// One control of the catalogue: its stable id (the key of saved values), its title, where it
// lives, its UVC selector, the bmControls bit that declares it, the byte size of its value and
// the value's shape. Immutable value.
struct UVCControlDef {
    std::string id;
    std::string title;
    UVCUnit unit = UVCUnit::processingUnit;
    uint8_t selector = 0;
    int bit = 0;
    int size = 0;
    UVCControlKind kind;

    friend bool operator==(const UVCControlDef&, const UVCControlDef&) = default;
};

}  // namespace lumivane::controls
