#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/controls/uvc_control_def.h"

namespace lumivane::controls {

// A control's raw bytes (least significant byte first) as its integers: one per name for a pair,
// else one. Pairs and signed numbers are two's complement; everything else is unsigned. Bytes
// missing at the end read as 0.
ControlValues decodeValues(std::span<const uint8_t> bytes, const UVCControlDef& def);

// The control's raw bytes for a value: each component as its low bytes in two's complement, a
// missing component as 0; components beyond the control's count are ignored.
std::vector<uint8_t> encodeValues(const ControlValues& values, const UVCControlDef& def);

}  // namespace lumivane::controls
