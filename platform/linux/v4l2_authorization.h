#pragma once

#include "platform/linux/system_calls.h"

namespace lumivane::linux_os {

// Camera access on Linux, in the capture framework's four statuses. There is no prompt: the user
// may open the cameras' device nodes (through the "video" group or the seat's access list) or not.
enum class CameraAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Denied when the machine has video nodes and the user may open none of them; authorized
// otherwise (with no node at all there is nothing to refuse). Any thread.
CameraAuthorization cameraAuthorization(SystemCalls& calls);

}  // namespace lumivane::linux_os
