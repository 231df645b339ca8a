#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/controls/uvc_control_def.h"

namespace lumivane::controls {

// The eighteen standard UVC controls the app knows, in the order of the window, of reading and,
// within the interlock rules, of writing.
const std::vector<UVCControlDef>& controlCatalogue();

// The labels of the auto-exposure modes.
const std::map<int64_t, std::string>& exposureModeLabels();

// Whether a manual value of the control may be set while the controls have `values`: exposure
// time and gain only in Manual or Shutter priority mode, focus only with autofocus off, white
// balance only with auto white balance off; every other control always.
bool manualAllowed(const std::string& id, const ControlValueMap& values);

}  // namespace lumivane::controls
