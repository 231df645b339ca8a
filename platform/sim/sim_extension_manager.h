#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/camera_extension/system_extensions.h"

namespace lumivane::sim {

// The simulated system-extension manager. An activation that finishes loads the extension into
// the simulated camera system (so that the virtual camera appears to apps) and a deactivation
// unloads it; both through the given operations, which the composition root binds to the camera
// system and the extension's entry. Answers come on each request's answer queue.
//
// What the next requests meet is scripted with `expect`; without a script a request finishes with
// result 0. Any thread: guarded by `lock`; delegates are called on their queues, outside it.
class SimExtensionManager final : public platform::sysext::ExtensionManager,
                                  public std::enable_shared_from_this<SimExtensionManager> {
public:
    struct Finish {
        int64_t result = platform::sysext::completed;
    };
    struct Fail {
        platform::Error error;
    };
    struct AskApproval {};  // waits for `approve`
    struct NeverAnswer {};
    using Behaviour = std::variant<Finish, Fail, AskApproval, NeverAnswer>;

    static std::shared_ptr<SimExtensionManager> create(std::function<void()> loadExtension,
                                                       std::function<void()> unloadExtension);

    void submitRequest(std::shared_ptr<platform::sysext::Request> request) override;

    // The next submitted request meets `behaviour`; several calls line up.
    void expect(Behaviour behaviour);
    // The user approves the request waiting for approval: it finishes with `result`.
    void approve(int64_t result = platform::sysext::completed);

    bool isActive() const;
    size_t submittedCount() const;
    std::shared_ptr<platform::sysext::Request> lastRequest() const;

    // A failure as the system reports it, in the system-extension domain.
    static platform::Error error(int64_t code, std::string description);

private:
    SimExtensionManager(std::function<void()> load, std::function<void()> unload)
        : load_(std::move(load)), unload_(std::move(unload)) {}

    void answer(const std::shared_ptr<platform::sysext::Request>& request, std::variant<Finish, Fail> outcome);
    void apply(const platform::sysext::Request& request, const Finish& finish);

    const std::function<void()> load_;
    const std::function<void()> unload_;

    mutable std::mutex lock;
    std::deque<Behaviour> script;
    std::shared_ptr<platform::sysext::Request> awaitingApproval;
    std::shared_ptr<platform::sysext::Request> last;
    size_t submitted = 0;
    bool active = false;
};

}  // namespace lumivane::sim
