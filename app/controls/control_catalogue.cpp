/*
 * Holds the fixed table of controls, the labels of the exposure modes and the rule for when a
 * manual value may be set. manualAllowed picks the automatic control that governs an id, and
 * autoModeOff judges that control's first value in the map passed in. Both tables are built on the
 * first call and handed out by const reference, so they are shared and stay unchanged. The ids
 * link the table to the rule: one renamed here must be renamed in manualAllowed too.
 */
#include "app/controls/control_catalogue.h"

namespace lumivane::controls {

namespace {

// Whether the auto control's entry leaves manual values free: no entry, an empty one, or one for
// which `isManual` holds of its first value.
template <class Predicate>
bool autoModeOff(const ControlValueMap& values, const std::string& autoID, Predicate isManual) {
    // The order of the tests matters: front() is reached only for an entry that exists and has a
    // value.
    const auto it = values.find(autoID);
    return it == values.end() || it->second.empty() || isManual(it->second.front());
}

}  // namespace

const std::vector<UVCControlDef>& controlCatalogue() {
    using enum UVCUnit;
    // The last two numbers of an entry are its bit in the unit's bitmap and its size in bytes. The
    // 8 bytes of pan-tilt are shared by two components of 4 bytes each.
    static const std::vector<UVCControlDef> catalogue{
        {"ae-mode", "Exposure mode", cameraTerminal, 0x02, 1, 1, UVCControlKind::exposureMode()},
        {"ae-priority", "Allow frame rate to drop in low light", cameraTerminal, 0x03, 2, 1, UVCControlKind::toggle()},
        {"exposure-time", "Exposure time", cameraTerminal, 0x04, 3, 4, UVCControlKind::number(false)},
        {"focus-auto", "Autofocus", cameraTerminal, 0x08, 17, 1, UVCControlKind::toggle()},
        {"focus", "Focus", cameraTerminal, 0x06, 5, 2, UVCControlKind::number(false)},
        {"zoom", "Camera zoom", cameraTerminal, 0x0B, 9, 2, UVCControlKind::number(false)},
        {"pan-tilt", "Camera pan / tilt", cameraTerminal, 0x0D, 11, 8, UVCControlKind::pair({"Pan", "Tilt"})},
        {"wb-auto", "Auto white balance", processingUnit, 0x0B, 12, 1, UVCControlKind::toggle()},
        {"wb-temperature", "White balance", processingUnit, 0x0A, 6, 2, UVCControlKind::number(false)},
        {"brightness", "Brightness", processingUnit, 0x02, 0, 2, UVCControlKind::number(true)},
        {"contrast", "Contrast", processingUnit, 0x03, 1, 2, UVCControlKind::number(false)},
        {"saturation", "Saturation", processingUnit, 0x07, 3, 2, UVCControlKind::number(false)},
        {"sharpness", "Sharpness", processingUnit, 0x08, 4, 2, UVCControlKind::number(false)},
        {"hue", "Hue", processingUnit, 0x06, 2, 2, UVCControlKind::number(true)},
        {"gamma", "Gamma", processingUnit, 0x09, 5, 2, UVCControlKind::number(false)},
        {"gain", "Gain", processingUnit, 0x04, 9, 2, UVCControlKind::number(false)},
        {"backlight", "Backlight compensation", processingUnit, 0x01, 8, 2, UVCControlKind::number(false)},
        {"power-line", "Power-line frequency", processingUnit, 0x05, 10, 1,
         UVCControlKind::choice({{0, "Off"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}})},
    };
    return catalogue;
}

const std::map<int64_t, std::string>& exposureModeLabels() {
    // Each key is a single bit, so the same number serves as a mode's value and as its mask in a
    // bitmap of supported modes.
    static const std::map<int64_t, std::string> labels{
        {1, "Manual"}, {2, "Auto"}, {4, "Shutter priority"}, {8, "Auto (aperture priority)"}};
    return labels;
}

bool manualAllowed(const std::string& id, const ControlValueMap& values) {
    // The mask 5 is 1 + 4: mode 4 gives 4 and allows a manual value, while mode 8 gives 0 and
    // refuses it.
    if (id == "exposure-time" || id == "gain") {
        // Manual (bit 0) and Shutter priority (bit 2) leave the exposure time and gain to the user.
        return autoModeOff(values, "ae-mode", [](int64_t mode) { return (mode & 0xFF & 5) != 0; });
    }
    if (id == "focus") return autoModeOff(values, "focus-auto", [](int64_t on) { return on == 0; });
    if (id == "wb-temperature") return autoModeOff(values, "wb-auto", [](int64_t on) { return on == 0; });
    return true;
}

}  // namespace lumivane::controls
