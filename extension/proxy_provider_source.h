#pragma once

#include <memory>

#include "extension/extension_environment.h"
#include "extension/proxy_device_source.h"
#include "platform/camera_extension/camera_extension.h"

namespace lumivane::extension {

// The provider's source: publishes the one virtual camera device and answers the provider's
// property queries with constants. Framework queue.
class ProxyProviderSource final : public platform::camext::ProviderSource,
                                  public std::enable_shared_from_this<ProxyProviderSource> {
public:
    // Builds the provider with the device "Lumivane". A device source that cannot be built, or a
    // device the provider refuses, ends the process.
    static std::shared_ptr<ProxyProviderSource> create(std::shared_ptr<platform::SerialQueue> clientQueue,
                                                       const ExtensionEnvironment& environment);

    bool connectClient(const platform::camext::Client& client) override;
    void disconnectClient(const platform::camext::Client& client) override;
    platform::camext::PropertySet availableProperties() const override;
    platform::camext::ProviderProperties providerProperties(const platform::camext::PropertySet& properties) const override;
    bool setProviderProperties(const platform::camext::ProviderProperties& properties) override;

    const std::shared_ptr<platform::camext::Provider>& provider() const { return provider_; }
    const std::shared_ptr<ProxyDeviceSource>& deviceSource() const { return deviceSource_; }

private:
    explicit ProxyProviderSource(std::shared_ptr<ProxyDeviceSource> deviceSource)
        : deviceSource_(std::move(deviceSource)) {}

    std::shared_ptr<platform::camext::Provider> provider_;
    std::shared_ptr<ProxyDeviceSource> deviceSource_;
};

}  // namespace lumivane::extension
