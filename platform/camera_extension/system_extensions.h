#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/serial_queue.h"

// System extensions as an app sees them: it asks the system to activate or deactivate an
// extension it contains, and the system answers the request's delegate on the request's queue.
namespace lumivane::platform::sysext {

inline constexpr std::string_view errorDomain = "OSSystemExtensionErrorDomain";
// Codes of `errorDomain` the app tells apart.
inline constexpr int64_t unsupportedParentBundleLocation = 3;
inline constexpr int64_t extensionNotFound = 4;
inline constexpr int64_t requestCanceled = 11;

// A finished request's result.
inline constexpr int64_t completed = 0;
inline constexpr int64_t willCompleteAfterReboot = 1;

enum class RequestKind { activation, deactivation };
enum class ReplacementAction { cancel, replace };

struct ExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleVersion;
    std::string bundleShortVersion;
};

class Request;

// Receives the system's answers to a request, on the request's queue.
class RequestDelegate {
public:
    virtual ~RequestDelegate() = default;
    virtual ReplacementAction actionForReplacingExtension(const Request& request, const ExtensionProperties& existing,
                                                          const ExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(const Request& request) = 0;
    virtual void requestDidFinish(const Request& request, int64_t result) = 0;
    virtual void requestDidFail(const Request& request, const Error& error) = 0;
};

// One activation or deactivation request. Its identity is the object: answers name the request
// they belong to. Immutable once submitted; the delegate is held weakly.
class Request {
public:
    static std::shared_ptr<Request> make(RequestKind kind, std::string identifier,
                                         std::shared_ptr<SerialQueue> answerQueue,
                                         std::weak_ptr<RequestDelegate> delegate) {
        return std::shared_ptr<Request>(
            new Request(kind, std::move(identifier), std::move(answerQueue), std::move(delegate)));
    }

    RequestKind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<SerialQueue>& answerQueue() const { return answerQueue_; }
    std::shared_ptr<RequestDelegate> delegate() const { return delegate_.lock(); }

private:
    Request(RequestKind kind, std::string identifier, std::shared_ptr<SerialQueue> answerQueue,
            std::weak_ptr<RequestDelegate> delegate)
        : kind_(kind),
          identifier_(std::move(identifier)),
          answerQueue_(std::move(answerQueue)),
          delegate_(std::move(delegate)) {}

    const RequestKind kind_;
    const std::string identifier_;
    const std::shared_ptr<SerialQueue> answerQueue_;
    const std::weak_ptr<RequestDelegate> delegate_;
};

// The system's extension manager: takes requests and answers them later.
class ExtensionManager {
public:
    virtual ~ExtensionManager() = default;
    virtual void submitRequest(std::shared_ptr<Request> request) = 0;
};

}  // namespace lumivane::platform::sysext
