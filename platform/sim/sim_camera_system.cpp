/*
 * Gives each simulated process a view of one shared set of cameras: devices added by hand, kept
 * here, and the extension's device, which lives in the host. A call first resolves the extension's
 * current object IDs through `extensionObjects`, then either answers from the shared tables or
 * passes the work to the host. Injected statuses are read under `lock` and returned before the
 * host is asked to make a queue or start a stream. IDs for devices and streams come from one
 * rising counter, so an ID is enough to tell which object is meant.
 */
#include "platform/sim/sim_camera_system.h"

#include <algorithm>

namespace lumivane::sim {

using platform::cmio::Answer;
using platform::cmio::ObjectID;
using platform::cmio::OSStatus;

namespace {

// An error whose code is 0 becomes `illegalOperationError`, because passing the 0 on would read as
// success.
OSStatus statusOf(const platform::Status& status) {
    return status ? static_cast<OSStatus>(status->code == 0 ? platform::cmio::illegalOperationError : status->code)
                  : platform::cmio::noError;
}

}  // namespace

// Holds the system strongly, so an interface stays usable after the test drops its own reference.
// The client identity is fixed at construction and goes to the host with each start.
class SimCameraSystem::ProcessInterface final : public platform::cmio::DeviceInterface {
public:
    ProcessInterface(std::shared_ptr<SimCameraSystem> system, Process caller)
        : system_(std::move(system)),
          client_{"process-" + std::to_string(caller.pid), caller.pid, std::move(caller.signingID)} {}

    Answer<std::vector<ObjectID>> devices() override {
        // Must come before the guard: `extensionObjects` takes the same non-recursive mutex, so
        // calling it with `lock` held would deadlock. The other methods keep this order too.
        auto extension = system_->extensionObjects();
        std::lock_guard guard(system_->lock);
        if (system_->deviceListStatus != platform::cmio::noError) return {system_->deviceListStatus, {}};
        std::vector<ObjectID> ids;
        for (const auto& device : system_->foreign) ids.push_back(device.id);
        if (extension) ids.push_back(extension->device);
        return {platform::cmio::noError, ids};
    }

    Answer<std::optional<std::string>> deviceUID(ObjectID device) override {
        auto extension = system_->extensionObjects();
        if (extension && device == extension->device) {
            // The extension may be unloaded between the two host calls; the lookup then falls
            // through to the added devices and ends in `badObjectError`.
            if (auto loaded = system_->host_->device()) return {platform::cmio::noError, loaded->deviceID()};
        }
        std::lock_guard guard(system_->lock);
        for (const auto& d : system_->foreign) {
            if (d.id == device) return {platform::cmio::noError, d.uid};
        }
        return {platform::cmio::badObjectError, std::nullopt};
    }

    Answer<std::vector<ObjectID>> streams(ObjectID device) override {
        auto extension = system_->extensionObjects();
        if (extension && device == extension->device) {
            return {platform::cmio::noError, {extension->outputStream, extension->sinkStream}};
        }
        std::lock_guard guard(system_->lock);
        for (const auto& d : system_->foreign) {
            if (d.id != device) continue;
            std::vector<ObjectID> ids;
            for (const auto& [id, direction] : d.streams) ids.push_back(id);
            return {platform::cmio::noError, ids};
        }
        return {platform::cmio::badObjectError, {}};
    }

    Answer<uint32_t> streamDirection(ObjectID stream) override {
        auto extension = system_->extensionObjects();
        if (extension && stream == extension->outputStream) return {platform::cmio::noError, platform::cmio::directionOutput};
        if (extension && stream == extension->sinkStream) return {platform::cmio::noError, platform::cmio::directionInput};
        std::lock_guard guard(system_->lock);
        for (const auto& d : system_->foreign) {
            for (const auto& [id, direction] : d.streams) {
                if (id == stream) return {platform::cmio::noError, direction};
            }
        }
        return {platform::cmio::badObjectError, 0};
    }

    Answer<std::shared_ptr<platform::SimpleQueue>> copyBufferQueue(ObjectID stream) override {
        auto extension = system_->extensionObjects();
        // Only the extension's sink has a buffer queue; its output stream, streams of added
        // devices and any stream while no extension is loaded get this answer.
        if (!extension || stream != extension->sinkStream) return {platform::cmio::unsupportedOperationError, nullptr};
        {
            std::lock_guard guard(system_->lock);
            if (system_->bufferQueueStatus != platform::cmio::noError) return {system_->bufferQueueStatus, nullptr};
            // Success without a queue: a caller has to check the pointer as well as the status.
            if (!system_->bufferQueueWithQueue) return {platform::cmio::noError, nullptr};
        }
        auto queue = system_->host_->makeSinkQueue();
        return {queue ? platform::cmio::noError : platform::cmio::badObjectError, queue};
    }

    OSStatus startStream(ObjectID device, ObjectID stream) override {
        auto extension = system_->extensionObjects();
        if (!extension || device != extension->device) return platform::cmio::badObjectError;
        {
            std::lock_guard guard(system_->lock);
            // An injected failure returns here, before the stream ID is looked at, so the host
            // never sees the start.
            if (system_->startStatus != platform::cmio::noError) return system_->startStatus;
        }
        CameraExtensionHost::StartOutcome outcome;
        if (stream == extension->sinkStream) {
            outcome = system_->host_->startSink(client_);
        } else if (stream == extension->outputStream) {
            outcome = system_->host_->startOutputStream(client_);
        } else {
            return platform::cmio::badObjectError;
        }
        // Refused authorization is reported ahead of the outcome's own status, which is converted
        // only for an authorized client.
        if (!outcome.authorized) return platform::cmio::illegalOperationError;
        return statusOf(outcome.status);
    }

    OSStatus stopStream(ObjectID device, ObjectID stream) override {
        auto extension = system_->extensionObjects();
        {
            std::lock_guard guard(system_->lock);
            // Counted before the IDs are checked, so a stop with a wrong ID or without a loaded
            // extension counts as well.
            ++system_->stops;
        }
        if (!extension || device != extension->device) return platform::cmio::badObjectError;
        if (stream == extension->sinkStream) return statusOf(system_->host_->stopSink());
        if (stream == extension->outputStream) return statusOf(system_->host_->stopOutputStream());
        return platform::cmio::badObjectError;
    }

private:
    const std::shared_ptr<SimCameraSystem> system_;
    const platform::camext::Client client_;
};

std::shared_ptr<SimCameraSystem> SimCameraSystem::create(std::shared_ptr<CameraExtensionHost> host) {
    // The constructor is private, which rules out `make_shared`; the object must still be owned by
    // a `shared_ptr`, since `deviceInterface` calls `shared_from_this`.
    return std::shared_ptr<SimCameraSystem>(new SimCameraSystem(std::move(host)));
}

std::shared_ptr<platform::cmio::DeviceInterface> SimCameraSystem::deviceInterface(Process caller) {
    return std::make_shared<ProcessInterface>(shared_from_this(), std::move(caller));
}

ObjectID SimCameraSystem::addDevice(std::optional<std::string> uid, std::vector<uint32_t> streamDirections) {
    std::lock_guard guard(lock);
    // The device takes its ID before its streams do. On a fresh system, a device with two streams
    // gets 32 and its streams 33 and 34, leaving 35 as the next ID.
    ForeignDevice device{nextObjectID++, std::move(uid), {}};
    for (uint32_t direction : streamDirections) device.streams.emplace_back(nextObjectID++, direction);
    foreign.push_back(std::move(device));
    return foreign.back().id;
}

void SimCameraSystem::setDeviceListStatus(OSStatus status) {
    std::lock_guard guard(lock);
    deviceListStatus = status;
}

void SimCameraSystem::setBufferQueueAnswer(OSStatus status, bool withQueue) {
    std::lock_guard guard(lock);
    // The status wins: `withQueue` matters only while the status is `noError`.
    bufferQueueStatus = status;
    bufferQueueWithQueue = withQueue;
}

void SimCameraSystem::setStartStatus(OSStatus status) {
    std::lock_guard guard(lock);
    startStatus = status;
}

size_t SimCameraSystem::stopCount() const {
    std::lock_guard guard(lock);
    return stops;
}

// A newly loaded extension's device gets new object IDs, as the system gives every new device.
std::optional<SimCameraSystem::ExtensionObjects> SimCameraSystem::extensionObjects() {
    auto device = host_->device();
    std::lock_guard guard(lock);
    if (!device) return std::nullopt;
    // The weak pointer does not keep an unloaded device alive, and once expired it locks to null,
    // which never equals the loaded device. Nothing is cleared while no extension is loaded, so
    // the same device object coming back keeps its IDs.
    if (knownExtensionDevice.lock() != device || !knownExtensionObjects) {
        knownExtensionDevice = device;
        // Three consecutive IDs: device, output stream, sink. If 35 is next, they are 35, 36 and
        // 37, and the counter moves to 38.
        knownExtensionObjects = ExtensionObjects{nextObjectID, nextObjectID + 1, nextObjectID + 2};
        nextObjectID += 3;
    }
    return knownExtensionObjects;
}

}  // namespace lumivane::sim
