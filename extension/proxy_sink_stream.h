#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/camera_extension/camera_extension.h"
#include "platform/base/log.h"

namespace lumivane::extension {

class ProxyDeviceSource;

// The sink stream's source: the app pushes its canvas frames into it. Only a client signed with
// the app's bundle identifier may start it; the client last admitted is remembered for the start.
// Framework queue; the handlers it submits run on the device queue.
class ProxySinkStream final : public platform::camext::StreamSource {
public:
    static constexpr int64_t sinkBufferQueueSize = 3;
    static constexpr int64_t sinkBuffersRequiredForStartup = 1;

    ProxySinkStream(platform::camext::StreamFormat format, std::weak_ptr<ProxyDeviceSource> owner,
                    std::string appBundleID, platform::Logger sinkLog)
        : format_(std::move(format)),
          owner_(std::move(owner)),
          appBundleID_(std::move(appBundleID)),
          sinkLog_(std::move(sinkLog)) {}

    std::vector<platform::camext::StreamFormat> formats() const override { return {format_}; }
    platform::camext::PropertySet availableProperties() const override;
    platform::camext::StreamProperties streamProperties(const platform::camext::PropertySet& properties) const override;
    bool setStreamProperties(const platform::camext::StreamProperties& properties) override;
    bool authorizedToStartStream(const platform::camext::Client& client) override;
    platform::Status startStream() override;
    platform::Status stopStream() override;

    const std::optional<platform::camext::Client>& client() const { return client_; }

    // The system stream, set by the device source while it builds the device.
    std::shared_ptr<platform::camext::Stream> stream;

private:
    const platform::camext::StreamFormat format_;
    const std::weak_ptr<ProxyDeviceSource> owner_;
    const std::string appBundleID_;
    const platform::Logger sinkLog_;
    std::optional<platform::camext::Client> client_;
};

}  // namespace lumivane::extension
