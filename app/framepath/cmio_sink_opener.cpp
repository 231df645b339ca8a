/*
 * Opens the link in steps that each depend on the one before: device, input stream, buffer queue,
 * stream start. The first step that fails ends the attempt with its own failure value, which the
 * public call then records for later readers.
 */
#include "app/framepath/cmio_sink_opener.h"

#include "app/framepath/cmio_sink_link.h"

namespace lumivane::framepath {

using platform::cmio::ObjectID;

std::shared_ptr<SinkLink> CMIOSinkOpener::open() {
    // The system calls finish before the lock is taken, so a reader of the last failure never
    // waits for them.
    Outcome outcome = openLink();
    std::lock_guard guard(lock);
    // A successful open stores none here, which clears an earlier failure.
    reason = outcome.failure;
    return outcome.link;
}

std::optional<SinkOpenFailure> CMIOSinkOpener::failureOfLastOpen() const {
    std::lock_guard guard(lock);
    return reason;
}

CMIOSinkOpener::Outcome CMIOSinkOpener::openLink() const {
    auto& system = *system_;

    std::optional<ObjectID> device;
    for (ObjectID candidate : readDeviceList(system)) {
        auto uid = system.deviceUID(candidate);
        // A device whose ID cannot be read is passed over, so it does not end the search.
        if (uid.status != platform::cmio::noError || !uid.value) continue;
        if (*uid.value == virtualCameraDeviceID) {
            device = candidate;
            break;
        }
    }
    if (!device) return {nullptr, SinkOpenFailure::deviceNotFound()};

    std::optional<ObjectID> sink;
    auto streams = system.streams(*device);
    if (streams.status == platform::cmio::noError) {
        for (ObjectID stream : streams.value) {
            auto direction = system.streamDirection(stream);
            if (direction.status == platform::cmio::noError && direction.value == platform::cmio::directionInput) {
                sink = stream;
                break;
            }
        }
    }
    // A failed read of the stream list ends here too, with the same failure as a device without an
    // input stream.
    if (!sink) return {nullptr, SinkOpenFailure::noSinkStream()};

    auto queue = system.copyBufferQueue(*sink);
    if (queue.status != platform::cmio::noError) return {nullptr, SinkOpenFailure::queueUnavailable(queue.status)};
    // The call succeeded but gave no queue, so there is no error status to pass on and 0 stands
    // in.
    if (!queue.value) return {nullptr, SinkOpenFailure::queueUnavailable(0)};

    // Starting comes last, so no earlier failure leaves a started stream behind.
    if (auto status = system.startStream(*device, *sink); status != platform::cmio::noError) {
        return {nullptr, SinkOpenFailure::startFailed(status)};
    }
    return {std::make_shared<CMIOSinkLink>(SinkQueue{std::move(queue.value)}, *device, *sink, system_), std::nullopt};
}

}  // namespace lumivane::framepath
