#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/model/installer_port.h"
#include "platform/base/error.h"
#include "platform/base/serial_queue.h"
#include "platform/camera_extension/system_extensions.h"
#include "platform/base/will_change.h"

namespace lumivane::shell {

// Asks the system to activate or deactivate the virtual camera's extension, one request at a time,
// follows the system's answers and publishes where the exchange stands with a one-line status.
// Observers hear of `status` and `state` changes before they are applied. Main queue only: the
// requests it makes are answered on the main queue.
class ExtensionInstaller final : public model::InstallerPort,
                                 public platform::sysext::RequestDelegate,
                                 public std::enable_shared_from_this<ExtensionInstaller> {
public:
    using State = model::InstallerPort::State;

    // The outcome a removal's caller receives: the request result, or the error.
    using RemovalOutcome = std::variant<int64_t, platform::Error>;
    using RemovalCompletion = std::function<void(const RemovalOutcome&)>;
    using Submit = std::function<void(std::shared_ptr<platform::sysext::Request>)>;

    static constexpr const char* applicationsFolderRequired =
        "Lumivane has to be in the Applications folder before the virtual camera can be installed.";

    // `submit` hands a request to the system; `mainQueue` is where the answers come.
    // `locationRequired` is the status when the system refuses an app outside its install location.
    static std::shared_ptr<ExtensionInstaller> create(Submit submit, std::shared_ptr<platform::SerialQueue> mainQueue,
                                                      std::string appBundleID = LUMIVANE_APP_BUNDLE_ID,
                                                      std::string locationRequired = applicationsFolderRequired);

    const std::string& status() const { return status_; }
    State state() const override { return state_; }
    // Whether a removal waits for its outcome (`pendingRemoval` is present).
    bool hasPendingRemoval() const { return static_cast<bool>(pendingRemoval_); }
    const std::shared_ptr<platform::sysext::Request>& currentRequest() const { return currentRequest_; }
    platform::WillChange& willChange() override { return willChange_; }

    void activate() override;
    void deactivate(RemovalCompletion completion = nullptr);

    // platform::sysext::RequestDelegate
    platform::sysext::ReplacementAction actionForReplacingExtension(
        const platform::sysext::Request& request, const platform::sysext::ExtensionProperties& existing,
        const platform::sysext::ExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const platform::sysext::Request& request) override;
    void requestDidFinish(const platform::sysext::Request& request, int64_t result) override;
    void requestDidFail(const platform::sysext::Request& request, const platform::Error& error) override;

private:
    ExtensionInstaller(Submit submit, std::shared_ptr<platform::SerialQueue> mainQueue, std::string extensionID,
                       std::string locationRequired)
        : submit_(std::move(submit)),
          mainQueue_(std::move(mainQueue)),
          extensionID_(std::move(extensionID)),
          locationRequired_(std::move(locationRequired)) {}

    bool isCurrent(const platform::sysext::Request& request) const { return currentRequest_.get() == &request; }
    void send(platform::sysext::RequestKind kind);
    void set(State state, std::string status);

    const Submit submit_;
    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    const std::string extensionID_;
    const std::string locationRequired_;

    std::string status_ = "Not requested yet";
    State state_ = State::idle;
    RemovalCompletion pendingRemoval_;
    std::shared_ptr<platform::sysext::Request> currentRequest_;
    platform::WillChange willChange_;
};

}  // namespace lumivane::shell
