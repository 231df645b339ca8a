#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/controls/uvc_control_def.h"

namespace lumivane::controls {

// A terminal or unit found in the VideoControl interface: its id and its bmControls bytes,
// byte 0 first. Value type.
struct DescribedUnit {
    int id = 0;
    std::vector<uint8_t> controls;

    friend bool operator==(const DescribedUnit&, const DescribedUnit&) = default;
};

// What the walk of a configuration descriptor found. Value type.
struct ConfigurationWalk {
    std::optional<int> interfaceNumber;  // bInterfaceNumber of the first VideoControl interface
    std::optional<DescribedUnit> cameraTerminal;
    std::optional<DescribedUnit> processingUnit;

    friend bool operator==(const ConfigurationWalk&, const ConfigurationWalk&) = default;
};

// Walks a configuration descriptor for the first VideoControl interface and the camera terminal
// and processing unit it declares. The bytes come from the device: the walk stays inside them
// whatever they say, ends at a descriptor that is empty or runs past them, and ignores a unit whose
// bitmap runs past its own descriptor.
ConfigurationWalk walkConfiguration(std::span<const uint8_t> bytes);

// The catalogue entries whose bmControls bit is set in their unit, in catalogue order.
std::vector<UVCControlDef> declaredControls(const std::optional<DescribedUnit>& cameraTerminal,
                                            const std::optional<DescribedUnit>& processingUnit);

}  // namespace lumivane::controls
