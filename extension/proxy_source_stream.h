#pragma once

#include <memory>

#include "platform/camera_extension/camera_extension.h"

namespace lumivane::extension {

class ProxyDeviceSource;

// The output stream's source: what video apps read. Readers starting and stopping it switch the
// relay loop on and off. Framework queue; the handlers it submits run on the device queue.
class ProxySourceStream final : public platform::camext::StreamSource {
public:
    ProxySourceStream(platform::camext::StreamFormat format, std::weak_ptr<ProxyDeviceSource> owner)
        : format_(std::move(format)), owner_(std::move(owner)) {}

    std::vector<platform::camext::StreamFormat> formats() const override { return {format_}; }
    platform::camext::PropertySet availableProperties() const override;
    platform::camext::StreamProperties streamProperties(const platform::camext::PropertySet& properties) const override;
    bool setStreamProperties(const platform::camext::StreamProperties& properties) override;
    bool authorizedToStartStream(const platform::camext::Client& client) override;
    platform::Status startStream() override;
    platform::Status stopStream() override;

    // The system stream, set by the device source while it builds the device.
    std::shared_ptr<platform::camext::Stream> stream;

private:
    const platform::camext::StreamFormat format_;
    const std::weak_ptr<ProxyDeviceSource> owner_;
};

}  // namespace lumivane::extension
