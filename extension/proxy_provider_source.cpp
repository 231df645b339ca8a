/*
 * Builds the camera extension's provider and answers its queries. create makes the device source
 * first, then the provider source that holds it, then the framework's provider, and adds the
 * device to that last; a device source that can't be built or a refused device goes to
 * platform::fatalError. Client connections and property writes are accepted with nothing stored.
 */
#include "extension/proxy_provider_source.h"

#include "extension/identity.h"

namespace lumivane::extension {

using platform::camext::Property;

std::shared_ptr<ProxyProviderSource> ProxyProviderSource::create(std::shared_ptr<platform::SerialQueue> clientQueue,
                                                                 const ExtensionEnvironment& environment) {
    auto built = ProxyDeviceSource::create(std::string(deviceName), environment);
    if (auto* failure = std::get_if<ProxyDeviceSource::Failure>(&built)) {
        platform::fatalError(*failure == ProxyDeviceSource::Failure::placeholderUnavailable
                                 ? "Failed to make the placeholder picture"
                                 : "Failed to make the stream format");
    }
    // The constructor is private, so std::make_shared can't reach it and the object is made with
    // new.
    auto source = std::shared_ptr<ProxyProviderSource>(
        new ProxyProviderSource(std::get<std::shared_ptr<ProxyDeviceSource>>(std::move(built))));
    // makeProvider takes the source as a shared pointer, so provider_ can only be filled in once
    // the source exists.
    source->provider_ = environment.framework->makeProvider(source, std::move(clientQueue));
    if (auto error = source->provider_->addDevice(source->deviceSource_->device())) {
        platform::fatalError("Failed to add device: " + error->localizedDescription);
    }
    return source;
}

bool ProxyProviderSource::connectClient(const platform::camext::Client&) { return true; }

void ProxyProviderSource::disconnectClient(const platform::camext::Client&) {}

platform::camext::PropertySet ProxyProviderSource::availableProperties() const {
    return {Property::providerManufacturer};
}

platform::camext::ProviderProperties ProxyProviderSource::providerProperties(
    const platform::camext::PropertySet& properties) const {
    platform::camext::ProviderProperties values;
    if (properties.contains(Property::providerManufacturer)) values.manufacturer = std::string(providerManufacturer);
    return values;
}

bool ProxyProviderSource::setProviderProperties(const platform::camext::ProviderProperties&) { return true; }

}  // namespace lumivane::extension
