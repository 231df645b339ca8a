#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/simple_queue.h"

// The camera device interface as an app sees it: the system's camera devices and their streams,
// addressed by object IDs, each call answering with a status (0 for success).
namespace lumivane::platform::cmio {

using ObjectID = uint32_t;
using OSStatus = int32_t;

inline constexpr OSStatus noError = 0;
// Statuses the system answers with.
inline constexpr OSStatus badObjectError = 0x216f626a;          // '!obj'
inline constexpr OSStatus unknownPropertyError = 0x77686f3f;    // 'who?'
inline constexpr OSStatus illegalOperationError = 0x6e6f7065;   // 'nope'
inline constexpr OSStatus unsupportedOperationError = 0x756e6f70;  // 'unop'
inline constexpr OSStatus paramError = -50;

// Direction of a stream as the device interface reports it: 0 for the input stream that clients
// write into, 1 for a stream that clients read.
inline constexpr uint32_t directionInput = 0;
inline constexpr uint32_t directionOutput = 1;

template <typename T>
struct Answer {
    OSStatus status = noError;
    T value{};
};

// One process's view of the system's cameras. Calls may block while the system answers; any
// thread. The system knows the calling process (its pid and signing identifier) and tells the
// camera extension who asks when a stream starts.
class DeviceInterface {
public:
    virtual ~DeviceInterface() = default;
    // The system's devices, in the system's order.
    virtual Answer<std::vector<ObjectID>> devices() = 0;
    // A device's unique ID; the value may be missing although the status is 0.
    virtual Answer<std::optional<std::string>> deviceUID(ObjectID device) = 0;
    virtual Answer<std::vector<ObjectID>> streams(ObjectID device) = 0;
    virtual Answer<uint32_t> streamDirection(ObjectID stream) = 0;
    // The stream's buffer queue; the queue may be missing although the status is 0.
    virtual Answer<std::shared_ptr<SimpleQueue>> copyBufferQueue(ObjectID stream) = 0;
    virtual OSStatus startStream(ObjectID device, ObjectID stream) = 0;
    virtual OSStatus stopStream(ObjectID device, ObjectID stream) = 0;
};

}  // namespace lumivane::platform::cmio
