/*
 * Reports the starts and stops of the output stream to the device source, through a weak pointer,
 * so nothing is submitted once that object is gone. Every client may start the stream, property
 * writes are accepted but not stored, and both property values come from commonStreamProperties.
 */
#include "extension/proxy_source_stream.h"

#include "extension/proxy_device_source.h"
#include "extension/stream_properties.h"

namespace lumivane::extension {

using platform::camext::Property;

platform::camext::PropertySet ProxySourceStream::availableProperties() const {
    return {Property::streamActiveFormatIndex, Property::streamFrameDuration};
}

platform::camext::StreamProperties ProxySourceStream::streamProperties(
    const platform::camext::PropertySet& properties) const {
    return commonStreamProperties(properties);
}

bool ProxySourceStream::setStreamProperties(const platform::camext::StreamProperties&) { return true; }

bool ProxySourceStream::authorizedToStartStream(const platform::camext::Client&) { return true; }

platform::Status ProxySourceStream::startStream() {
    if (auto owner = owner_.lock()) owner->submitReaderStarted();
    return std::nullopt;
}

platform::Status ProxySourceStream::stopStream() {
    if (auto owner = owner_.lock()) owner->submitReaderStopped();
    return std::nullopt;
}

}  // namespace lumivane::extension
