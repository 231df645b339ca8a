/*
 * Reports a reset as unsupported when the process runs inside a Flatpak sandbox, and as done with
 * no error everywhere else.
 */
#include "platform/linux/sandbox_permissions.h"

#include <unistd.h>

#include <cerrno>

namespace lumivane::linux_os {

platform::Status SandboxPermissions::reset(const std::string&) {
    // Flatpak's mark of a sandboxed process.
    if (::access("/.flatpak-info", F_OK) != 0) return std::nullopt;
    return platform::Error{"NSPOSIXErrorDomain", ENOTSUP,
                           "resetting a sandboxed app's camera permission isn't supported"};
}

}  // namespace lumivane::linux_os
