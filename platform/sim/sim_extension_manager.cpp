/*
 * Plays the system's part in activating and deactivating an extension. Each submitted request
 * takes the next scripted behaviour, and is then ignored, parked for approval, or passed to
 * `answer`. That posts the outcome to the request's own queue, where `apply` switches the active
 * state and runs the load and unload operations. The script, the parked request and the state are
 * shared under `lock`, which is released before delegates or operations are called.
 */
#include "platform/sim/sim_extension_manager.h"

namespace lumivane::sim {

using platform::sysext::Request;
using platform::sysext::RequestKind;

std::shared_ptr<SimExtensionManager> SimExtensionManager::create(std::function<void()> loadExtension,
                                                                 std::function<void()> unloadExtension) {
    return std::shared_ptr<SimExtensionManager>(
        new SimExtensionManager(std::move(loadExtension), std::move(unloadExtension)));
}

platform::Error SimExtensionManager::error(int64_t code, std::string description) {
    return platform::Error{std::string(platform::sysext::errorDomain), code, std::move(description)};
}

void SimExtensionManager::expect(Behaviour behaviour) {
    std::lock_guard guard(lock);
    script.push_back(std::move(behaviour));
}

void SimExtensionManager::submitRequest(std::shared_ptr<Request> request) {
    // With an empty script this default stands, so the request finishes with `completed`.
    Behaviour behaviour = Finish{};
    {
        std::lock_guard guard(lock);
        ++submitted;
        last = request;
        if (!script.empty()) {
            behaviour = std::move(script.front());
            script.pop_front();
        }
    }
    if (std::holds_alternative<NeverAnswer>(behaviour)) return;
    if (std::holds_alternative<AskApproval>(behaviour)) {
        {
            std::lock_guard guard(lock);
            // There is room for one waiting request: a second one replaces the first, which
            // `approve` can then no longer reach.
            awaitingApproval = request;
        }
        request->answerQueue()->async([request] {
            if (auto delegate = request->delegate()) delegate->requestNeedsUserApproval(*request);
        });
        return;
    }
    if (auto* fail = std::get_if<Fail>(&behaviour)) {
        answer(request, *fail);
    } else {
        answer(request, std::get<Finish>(behaviour));
    }
}

void SimExtensionManager::approve(int64_t result) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard guard(lock);
        // Moving the pointer out leaves it null, so a second `approve` finds nothing and does not
        // answer twice.
        request = std::move(awaitingApproval);
    }
    if (request) answer(request, Finish{result});
}

// The outcome takes effect when the answer is delivered, on the request's queue: an activation
// that finishes loads the extension (asking the delegate first when a build is already active), a
// deactivation that finishes unloads it, and a deactivation of an extension that is not active
// fails with "not found", as the system's does.
void SimExtensionManager::answer(const std::shared_ptr<Request>& request, std::variant<Finish, Fail> outcome) {
    // Capturing `self` keeps the manager alive until the queue has run the answer.
    request->answerQueue()->async([self = shared_from_this(), request, outcome = std::move(outcome)] {
        auto delegate = request->delegate();
        if (const auto* fail = std::get_if<Fail>(&outcome)) {
            if (delegate) delegate->requestDidFail(*request, fail->error);
            return;
        }
        // The state is read when the answer runs, not at submission, so a deactivation submitted
        // behind a pending activation on the same serial queue still finds the extension active.
        if (request->kind() == RequestKind::deactivation && !self->isActive()) {
            if (delegate) delegate->requestDidFail(*request, error(platform::sysext::extensionNotFound, "The extension was not found."));
            return;
        }
        // Without a delegate there is nobody to ask, and the replacement goes ahead.
        if (request->kind() == RequestKind::activation && self->isActive() && delegate) {
            // The same fixed properties are passed as both the existing and the new build, so a
            // delegate comparing versions sees them as equal.
            const platform::sysext::ExtensionProperties existing{request->identifier(), "1", "1.0"};
            if (delegate->actionForReplacingExtension(*request, existing, existing) ==
                platform::sysext::ReplacementAction::cancel) {
                delegate->requestDidFail(*request, error(platform::sysext::requestCanceled, "The request was canceled."));
                return;
            }
        }
        // Applied before the delegate hears of it, so the extension is already loaded or unloaded
        // in `requestDidFinish`. A result other than `completed` changes nothing here, but is
        // still reported as finished.
        self->apply(*request, std::get<Finish>(outcome));
        if (delegate) delegate->requestDidFinish(*request, std::get<Finish>(outcome).result);
    });
}

void SimExtensionManager::apply(const Request& request, const Finish& finish) {
    if (finish.result != platform::sysext::completed) return;  // takes effect after a restart
    bool wasActive;
    {
        std::lock_guard guard(lock);
        // The old state is taken in the same locked step that sets the new one, so two answers
        // running at once cannot both see the extension as active and unload it twice.
        wasActive = active;
        active = request.kind() == RequestKind::activation;
    }
    // Replacing an active extension unloads the old one and then loads the new. A first activation
    // only loads, and a deactivation only unloads. Both operations run outside `lock`, so they may
    // call `isActive`.
    if (wasActive && unload_) unload_();
    if (request.kind() == RequestKind::activation && load_) load_();
}

bool SimExtensionManager::isActive() const {
    std::lock_guard guard(lock);
    return active;
}

size_t SimExtensionManager::submittedCount() const {
    std::lock_guard guard(lock);
    return submitted;
}

std::shared_ptr<Request> SimExtensionManager::lastRequest() const {
    std::lock_guard guard(lock);
    return last;
}

}  // namespace lumivane::sim
