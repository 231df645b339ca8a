/*
 * Judges camera access by asking for read and write access to the video nodes in turn; one usable
 * node is enough.
 */
#include "platform/linux/v4l2_authorization.h"

#include <unistd.h>

namespace lumivane::linux_os {

CameraAuthorization cameraAuthorization(SystemCalls& calls) {
    bool anyNode = false;
    for (const auto& name : calls.listDirectory("/sys/class/video4linux")) {
        // The name is appended to "/dev/", so it must be a plain entry name.
        if (name.rfind("video", 0) != 0 || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
            continue;
        }
        anyNode = true;
        if (calls.access("/dev/" + name, R_OK | W_OK) == 0) return CameraAuthorization::authorized;
    }
    return anyNode ? CameraAuthorization::denied : CameraAuthorization::authorized;
}

}  // namespace lumivane::linux_os
