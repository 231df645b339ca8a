#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/media/format_description.h"
#include "platform/base/four_cc.h"
#include "platform/base/media_time.h"
#include "platform/media/sample_buffer.h"
#include "platform/base/serial_queue.h"

// The camera-extension framework as a camera extension sees it: the extension supplies sources
// (provider, device, stream) that answer the system, and the framework's objects carry the
// published provider, device and streams. The system (or the simulated one) implements the
// objects; the extension implements the sources.
namespace lumivane::platform::camext {

// A process that talks to the extension through the system.
struct Client {
    std::string clientID;  // a UUID, as the system names the connection
    int32_t pid = 0;
    std::optional<std::string> signingID;  // the code-signing identifier, when signed
};

enum class Property {
    providerManufacturer,
    providerName,
    deviceTransportType,
    deviceModel,
    streamActiveFormatIndex,
    streamFrameDuration,
    streamSinkBufferQueueSize,
    streamSinkBuffersRequiredForStartup,
};
using PropertySet = std::set<Property>;

struct ProviderProperties {
    std::optional<std::string> manufacturer;
    std::optional<std::string> name;
};

struct DeviceProperties {
    std::optional<FourCC> transportType;
    std::optional<std::string> model;
};

struct StreamProperties {
    std::optional<int64_t> activeFormatIndex;
    std::optional<MediaTime> frameDuration;
    std::optional<int64_t> sinkBufferQueueSize;
    std::optional<int64_t> sinkBuffersRequiredForStartup;
};

struct StreamFormat {
    std::shared_ptr<const FormatDescription> formatDescription;
    MediaTime maxFrameDuration;
    MediaTime minFrameDuration;
    std::optional<std::vector<MediaTime>> validFrameDurations;
};

enum class StreamDirection { source, sink };
enum class StreamClockType { hostTime, linkedCoreAudioDeviceUID };

// Reported to the sink stream: when the consumed buffer with this sequence number is shown.
struct ScheduledOutput {
    uint64_t sequenceNumber = 0;
    uint64_t hostTimeInNanoseconds = 0;

    friend bool operator==(const ScheduledOutput&, const ScheduledOutput&) = default;
};

inline constexpr uint32_t discontinuityNone = 0;

// Sources: the extension answers the system through these. Calls arrive on the framework's queue.
class ProviderSource {
public:
    virtual ~ProviderSource() = default;
    virtual bool connectClient(const Client& client) = 0;
    virtual void disconnectClient(const Client& client) = 0;
    virtual PropertySet availableProperties() const = 0;
    virtual ProviderProperties providerProperties(const PropertySet& properties) const = 0;
    virtual bool setProviderProperties(const ProviderProperties& properties) = 0;
};

class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    virtual PropertySet availableProperties() const = 0;
    virtual DeviceProperties deviceProperties(const PropertySet& properties) const = 0;
    virtual bool setDeviceProperties(const DeviceProperties& properties) = 0;
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual std::vector<StreamFormat> formats() const = 0;
    virtual PropertySet availableProperties() const = 0;
    virtual StreamProperties streamProperties(const PropertySet& properties) const = 0;
    virtual bool setStreamProperties(const StreamProperties& properties) = 0;
    virtual bool authorizedToStartStream(const Client& client) = 0;
    virtual Status startStream() = 0;
    virtual Status stopStream() = 0;
};

// Called once per consume, on a framework thread: the buffer (or none), its sequence number,
// discontinuity flags, whether more buffers wait, and an error or none.
using ConsumeCompletion = std::function<void(std::shared_ptr<SampleBuffer> sample, uint64_t sequenceNumber,
                                             uint32_t discontinuity, bool hasMoreSampleBuffers,
                                             std::optional<Error> error)>;

// The framework's objects. Each holds its source weakly.
class Stream {
public:
    virtual ~Stream() = default;
    virtual const std::string& localizedName() const = 0;
    virtual const std::string& streamID() const = 0;
    virtual StreamDirection direction() const = 0;
    virtual StreamClockType clockType() const = 0;
    virtual std::shared_ptr<StreamSource> source() const = 0;

    // Sink streams: asks the client for its next buffer.
    virtual void consumeSampleBuffer(const Client& client, ConsumeCompletion completion) = 0;
    // Source streams: hands a sample to every reader, shown at the given host time.
    virtual void sendSampleBuffer(std::shared_ptr<SampleBuffer> sample, uint32_t discontinuity,
                                  uint64_t hostTimeInNanoseconds) = 0;
    // Sink streams: tells the client when a consumed buffer is shown.
    virtual void notifyScheduledOutputChanged(const ScheduledOutput& output) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual const std::string& localizedName() const = 0;
    virtual const std::string& deviceID() const = 0;
    virtual const std::optional<std::string>& legacyDeviceID() const = 0;
    virtual std::shared_ptr<DeviceSource> source() const = 0;
    virtual std::vector<std::shared_ptr<Stream>> streams() const = 0;
    virtual Status addStream(std::shared_ptr<Stream> stream) = 0;
};

class Provider {
public:
    virtual ~Provider() = default;
    virtual std::shared_ptr<ProviderSource> source() const = 0;
    virtual std::vector<std::shared_ptr<Device>> devices() const = 0;
    virtual Status addDevice(std::shared_ptr<Device> device) = 0;
};

// What the extension's process asks of the framework: make its objects and publish the provider.
class Framework {
public:
    virtual ~Framework() = default;
    // `clientQueue` none: calls arrive on the framework's own queue.
    virtual std::shared_ptr<Provider> makeProvider(std::weak_ptr<ProviderSource> source,
                                                   std::shared_ptr<SerialQueue> clientQueue) = 0;
    virtual std::shared_ptr<Device> makeDevice(const std::string& localizedName, const std::string& deviceID,
                                               const std::optional<std::string>& legacyDeviceID,
                                               std::weak_ptr<DeviceSource> source) = 0;
    virtual std::shared_ptr<Stream> makeStream(const std::string& localizedName, const std::string& streamID,
                                               StreamDirection direction, StreamClockType clockType,
                                               std::weak_ptr<StreamSource> source) = 0;
    virtual void startService(std::shared_ptr<Provider> provider) = 0;
};

}  // namespace lumivane::platform::camext
