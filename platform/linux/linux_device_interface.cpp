/*
 * Presents the socket connection to the extension as a camera device with numbered objects. The
 * listing calls go through session(), which reuses a live connection or makes one, and they accept
 * only the IDs of that session. Writing pictures follows an order: copyBufferQueue leaves a queue
 * in the session, startStream hands it to the client, and stopStream drops it. Start and stop work
 * on the stored session alone and do not connect.
 */
#include "platform/linux/linux_device_interface.h"

#include "platform/linux/sink_socket.h"

namespace lumivane::linux_os {

using platform::cmio::Answer;
using platform::cmio::ObjectID;
using platform::cmio::OSStatus;

std::optional<LinuxDeviceInterface::Session> LinuxDeviceInterface::session() {
    {
        std::lock_guard guard(lock);
        if (current && current->client->isConnected()) return current;
    }
    std::lock_guard connecting(connectLock);
    {
        // Another thread may have connected while this one waited for connectLock. Without this
        // second look both would connect, and the later session would replace the IDs just given
        // out.
        std::lock_guard guard(lock);
        if (current && current->client->isConnected()) return current;
        // The dead session goes before the attempt, so if connecting fails, startStream and
        // stopStream report a bad object.
        current.reset();
    }
    std::optional<std::filesystem::path> path = socketPath_;
    if (!path) {
        auto found = sinkSocketPath();
        if (auto* socket = std::get_if<std::filesystem::path>(&found)) path = *socket;
    }
    std::shared_ptr<SinkSocketClient> client = path ? SinkSocketClient::connect(*path, extensionExecutable_) : nullptr;
    if (!client) return std::nullopt;
    std::lock_guard guard(lock);
    current = Session{std::move(client), nextDevice, nullptr};
    // A session takes up four IDs: device 0x100 has streams 0x101 and 0x102, and the next
    // connection gets 0x104, so IDs kept from the old session match nothing in the new one.
    nextDevice += 4;
    return current;
}

std::shared_ptr<SinkSocketClient> LinuxDeviceInterface::connection() {
    std::lock_guard guard(lock);
    return current ? current->client : nullptr;
}

Answer<std::vector<ObjectID>> LinuxDeviceInterface::devices() {
    auto live = session();
    // An extension that can't be reached is no error here, just an empty list.
    if (!live) return {platform::cmio::noError, {}};
    return {platform::cmio::noError, {live->device}};
}

Answer<std::optional<std::string>> LinuxDeviceInterface::deviceUID(ObjectID device) {
    auto live = session();
    if (!live || live->device != device) return {platform::cmio::badObjectError, std::nullopt};
    return {platform::cmio::noError, live->client->deviceID()};
}

Answer<std::vector<ObjectID>> LinuxDeviceInterface::streams(ObjectID device) {
    auto live = session();
    if (!live || live->device != device) return {platform::cmio::badObjectError, {}};
    return {platform::cmio::noError, {outputStreamOf(device), sinkStreamOf(device)}};
}

Answer<uint32_t> LinuxDeviceInterface::streamDirection(ObjectID stream) {
    auto live = session();
    if (live && stream == outputStreamOf(live->device)) return {platform::cmio::noError, platform::cmio::directionOutput};
    if (live && stream == sinkStreamOf(live->device)) return {platform::cmio::noError, platform::cmio::directionInput};
    return {platform::cmio::badObjectError, 0};
}

Answer<std::shared_ptr<platform::SimpleQueue>> LinuxDeviceInterface::copyBufferQueue(ObjectID stream) {
    auto live = session();
    if (!live || stream != sinkStreamOf(live->device)) return {platform::cmio::unsupportedOperationError, nullptr};
    // Each picture queued wakes a request of the extension's that waits for one.
    auto queue = platform::SimpleQueue::create(live->client->sinkQueueCapacity(),
                                               [weak = std::weak_ptr(live->client)] {
                                                   // The queue holds the client weakly, so a queue its
                                                   // user still keeps does not hold a dropped
                                                   // connection open.
                                                   if (auto client = weak.lock()) client->queueAltered();
                                               });
    if (!queue) return {platform::cmio::badObjectError, nullptr};
    std::lock_guard guard(lock);
    // The lock was free since session() returned, so the connection may have been replaced. The
    // queue must not land in a session whose IDs the caller doesn't have.
    if (!current || current->client != live->client) return {platform::cmio::badObjectError, nullptr};
    current->queue = queue;
    return {platform::cmio::noError, queue};
}

OSStatus LinuxDeviceInterface::startStream(ObjectID device, ObjectID stream) {
    std::shared_ptr<SinkSocketClient> client;
    std::shared_ptr<platform::SimpleQueue> queue;
    {
        std::lock_guard guard(lock);
        if (!current || current->device != device) return platform::cmio::badObjectError;
        // Readers start the output stream through PipeWire, not here.
        if (stream != sinkStreamOf(device)) return platform::cmio::unsupportedOperationError;
        // Both pointers are copied so that startSink runs without the lock, and other calls need
        // not wait for its answer.
        client = current->client;
        queue = current->queue;
    }
    if (!queue) return platform::cmio::illegalOperationError;
    const int32_t status = client->startSink(std::move(queue));
    // An extension that doesn't answer in time is reported like a device that is gone.
    if (status == SinkSocketClient::timeoutStatus) return platform::cmio::badObjectError;
    return status;
}

OSStatus LinuxDeviceInterface::stopStream(ObjectID device, ObjectID stream) {
    std::shared_ptr<SinkSocketClient> client;
    {
        std::lock_guard guard(lock);
        if (!current || current->device != device) return platform::cmio::badObjectError;
        if (stream != sinkStreamOf(device)) return platform::cmio::unsupportedOperationError;
        client = current->client;
        // The next start needs a new copyBufferQueue first, or it gets illegalOperationError.
        current->queue.reset();
    }
    client->stopSink();
    return platform::cmio::noError;
}

}  // namespace lumivane::linux_os
