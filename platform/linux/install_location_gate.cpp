/*
 * Lets a request through to the extension manager behind, or refuses an activation when the
 * running and the installed executable don't resolve to the same path. The decision is made in the
 * caller's thread; only the refusal is put on the request's answer queue.
 */
#include "platform/linux/install_location_gate.h"

namespace lumivane::linux_os {

bool InstallLocationGate::isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // `canonical` follows symlinks and needs the path to exist, so a link to the installed program
    // matches it, while a second copy of its bytes doesn't.
    const auto first = std::filesystem::canonical(a, error);
    if (error) return false;
    const auto second = std::filesystem::canonical(b, error);
    return !error && first == second;
}

void InstallLocationGate::submitRequest(std::shared_ptr<platform::sysext::Request> request) {
    // The kind is tested first, so a deactivation doesn't touch the file system.
    if (request->kind() == platform::sysext::RequestKind::deactivation ||
        isSameFile(runningExecutable_, installedExecutable_)) {
        manager_->submitRequest(std::move(request));
        return;
    }
    // Queued rather than called here, so the delegate isn't entered from within submitRequest. The
    // lambda's copy of `request` keeps it alive until then.
    request->answerQueue()->async([request] {
        if (const auto delegate = request->delegate()) {
            delegate->requestDidFail(*request, platform::Error{std::string(platform::sysext::errorDomain),
                                                               platform::sysext::unsupportedParentBundleLocation,
                                                               "The app doesn't run from its install location."});
        }
    });
}

}  // namespace lumivane::linux_os
