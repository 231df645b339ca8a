/*
 * Serves the stream that takes the app's frames and tells the device source when it starts and
 * stops. authorizedToStartStream has to admit a client before startStream, which hands that client
 * on. The device source is held weakly, so a start or stop after it is gone submits nothing and
 * still returns no error.
 */
#include "extension/proxy_sink_stream.h"

#include "extension/proxy_device_source.h"
#include "extension/stream_properties.h"

namespace lumivane::extension {

using platform::camext::Property;

platform::camext::PropertySet ProxySinkStream::availableProperties() const {
    return {Property::streamActiveFormatIndex, Property::streamFrameDuration, Property::streamSinkBufferQueueSize,
            Property::streamSinkBuffersRequiredForStartup};
}

platform::camext::StreamProperties ProxySinkStream::streamProperties(
    const platform::camext::PropertySet& properties) const {
    auto values = commonStreamProperties(properties);
    if (properties.contains(Property::streamSinkBufferQueueSize)) values.sinkBufferQueueSize = sinkBufferQueueSize;
    if (properties.contains(Property::streamSinkBuffersRequiredForStartup)) {
        values.sinkBuffersRequiredForStartup = sinkBuffersRequiredForStartup;
    }
    return values;
}

bool ProxySinkStream::setStreamProperties(const platform::camext::StreamProperties&) { return true; }

bool ProxySinkStream::authorizedToStartStream(const platform::camext::Client& client) {
    // A missing signing ID is tested first: it counts as a refusal, and the comparison after it
    // dereferences the value.
    if (!client.signingID || *client.signingID != appBundleID_) return false;
    client_ = client;
    return true;
}

platform::Status ProxySinkStream::startStream() {
    // No client has been admitted yet, so there is none to hand on; the start still returns no
    // error.
    if (!client_) {
        sinkLog_.log("sink stream started without a client; the host's frames will not be read");
        return std::nullopt;
    }
    sinkLog_.log("sink client pid " + std::to_string(client_->pid) + " signingID " +
                 client_->signingID.value_or("nil") + " policy allows");
    if (auto owner = owner_.lock()) owner->submitSinkStarted(*client_);
    return std::nullopt;
}

platform::Status ProxySinkStream::stopStream() {
    sinkLog_.log("sink stream stopped");
    if (auto owner = owner_.lock()) owner->submitSinkStopped();
    return std::nullopt;
}

}  // namespace lumivane::extension
