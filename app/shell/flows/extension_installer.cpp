/*
 * Installs and removes the virtual camera's extension through asynchronous system requests, and
 * keeps a state and a status text for the window. activate and deactivate set the working state
 * and submit a request; its callbacks later settle the state, and those of a request that is no
 * longer current are ignored. pendingRemoval_ holds the removal's completion and also marks that a
 * removal is under way, which is how the shared callbacks tell the two kinds apart.
 */
#include "app/shell/flows/extension_installer.h"

namespace lumivane::shell {

namespace {

// "<localized description> (<domain> <code>)"
std::string errorDescription(const platform::Error& error) {
    return error.localizedDescription + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

// A code has meaning only within its domain, so both must match.
bool isSystemExtensionError(const platform::Error& error, int64_t code) {
    return error.domain == platform::sysext::errorDomain && error.code == code;
}

}  // namespace

// The installer must be owned by a shared_ptr, since send relies on weak_from_this. The
// extension's identifier is derived from the app's: "com.example.App" gives
// "com.example.App.Extension".
std::shared_ptr<ExtensionInstaller> ExtensionInstaller::create(Submit submit,
                                                               std::shared_ptr<platform::SerialQueue> mainQueue,
                                                               std::string appBundleID, std::string locationRequired) {
    return std::shared_ptr<ExtensionInstaller>(new ExtensionInstaller(
        std::move(submit), std::move(mainQueue), appBundleID + ".Extension", std::move(locationRequired)));
}

void ExtensionInstaller::set(State state, std::string status) {
    willChange_.assign(state_, state);
    willChange_.assign(status_, std::move(status));
}

void ExtensionInstaller::send(platform::sysext::RequestKind kind) {
    // Stored before it is submitted, so that a callback arriving during submit_ already finds its
    // request current. The request gets only a weak reference to the installer.
    currentRequest_ = platform::sysext::Request::make(kind, extensionID_, mainQueue_, weak_from_this());
    submit_(currentRequest_);
}

void ExtensionInstaller::activate() {
    // An activation now would replace the current request, the removal's answer would be ignored
    // and its completion never called.
    if (pendingRemoval_) return;
    set(State::working, "Installing the virtual camera…");
    send(platform::sysext::RequestKind::activation);
}

void ExtensionInstaller::deactivate(RemovalCompletion completion) {
    set(State::working, "Removing the virtual camera…");
    // The wrapper keeps pendingRemoval_ non-empty even when the caller gave no completion; an
    // empty one would make the answer look like an activation's.
    pendingRemoval_ = [completion = std::move(completion)](const RemovalOutcome& outcome) {
        if (completion) completion(outcome);
    };
    send(platform::sysext::RequestKind::deactivation);
}

platform::sysext::ReplacementAction ExtensionInstaller::actionForReplacingExtension(
    const platform::sysext::Request&, const platform::sysext::ExtensionProperties&,
    const platform::sysext::ExtensionProperties&) {
    // The installed extension gives way whatever its version, as the properties of the two aren't
    // compared.
    return platform::sysext::ReplacementAction::replace;
}

void ExtensionInstaller::requestNeedsUserApproval(const platform::sysext::Request& request) {
    // The request stays current here, because approval is only a pause before it finishes or
    // fails.
    if (!isCurrent(request)) return;
    set(State::needsApproval,
        pendingRemoval_
            ? "Waiting for your approval to remove the virtual camera. Approve it in System Settings → General → "
              "Login Items & Extensions. Use the button below to open System Settings."
            : "Waiting for your approval. In System Settings → General → Login Items & Extensions, scroll down to "
              "the extensions list, find “Lumivane — Media Extension” and turn its switch on (click the ⓘ next to "
              "it if you don’t see a switch). Use the button below to open System Settings.");
}

void ExtensionInstaller::requestDidFinish(const platform::sysext::Request& request, int64_t result) {
    if (!isCurrent(request)) return;
    currentRequest_.reset();
    if (pendingRemoval_) {
        // Taken out and cleared before the call, so that the completion may itself start a new
        // request. The state is also settled first, so the completion sees the result.
        auto completion = std::move(pendingRemoval_);
        pendingRemoval_ = nullptr;
        set(State::removed, result == platform::sysext::willCompleteAfterReboot
                                ? "Virtual camera will be removed after a restart."
                                : "Virtual camera removed.");
        completion(RemovalOutcome{result});
        return;
    }
    switch (result) {
        case platform::sysext::completed:
            set(State::installed, "Virtual camera installed.");
            break;
        case platform::sysext::willCompleteAfterReboot:
            set(State::installed, "Virtual camera will finish installing after a restart.");
            break;
        // An unknown result still counts as installed, since failures arrive through
        // requestDidFail.
        default:
            set(State::installed, "Virtual camera request finished.");
            break;
    }
}

// A failed removal ends as removed or installed, a failed activation as failed. For an unsupported
// location the text given to create replaces the error's own.
void ExtensionInstaller::requestDidFail(const platform::sysext::Request& request, const platform::Error& error) {
    if (!isCurrent(request)) return;
    currentRequest_.reset();
    if (pendingRemoval_) {
        auto completion = std::move(pendingRemoval_);
        pendingRemoval_ = nullptr;
        // Nothing to remove is what the caller wanted, so this error is reported as a completed
        // removal. After any other error the extension counts as still installed and the caller
        // gets the error.
        if (isSystemExtensionError(error, platform::sysext::extensionNotFound)) {
            set(State::removed, "Virtual camera wasn't installed.");
            completion(RemovalOutcome{int64_t{platform::sysext::completed}});
        } else {
            set(State::installed, "Couldn't remove the virtual camera: " + errorDescription(error));
            completion(RemovalOutcome{error});
        }
        return;
    }
    set(State::failed, isSystemExtensionError(error, platform::sysext::unsupportedParentBundleLocation)
                           ? locationRequired_
                           : "Virtual camera request failed: " + errorDescription(error));
}

}  // namespace lumivane::shell
