#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/camera_extension/camera_device_interface.h"
#include "platform/linux/sink_socket_client.h"

namespace lumivane::linux_os {

// The app's view of the system's cameras on Linux, for the one camera it writes into: the virtual
// camera is listed while the extension's socket answers, with the device ID the extension gives
// and its two streams (output first, then the input stream that clients write into). A new
// connection after the extension went away lists the camera under new object IDs, as a new device
// is, so that a link to the old one is seen as gone. Only the extension's executable, run by this
// user, counts as the extension: anything else listening on the socket is not a camera.
//
// Any thread. `lock` guards the connection; connecting runs under `connectLock` only, so readers
// of the list never wait for a connect beyond the one they started.
class LinuxDeviceInterface final : public platform::cmio::DeviceInterface {
public:
    // The extension's executable, and its socket: a fixed path, or the user's default one (looked
    // up each time).
    explicit LinuxDeviceInterface(std::filesystem::path extensionExecutable,
                                  std::optional<std::filesystem::path> socketPath = std::nullopt)
        : extensionExecutable_(std::move(extensionExecutable)), socketPath_(std::move(socketPath)) {}

    platform::cmio::Answer<std::vector<platform::cmio::ObjectID>> devices() override;
    platform::cmio::Answer<std::optional<std::string>> deviceUID(platform::cmio::ObjectID device) override;
    platform::cmio::Answer<std::vector<platform::cmio::ObjectID>> streams(platform::cmio::ObjectID device) override;
    platform::cmio::Answer<uint32_t> streamDirection(platform::cmio::ObjectID stream) override;
    platform::cmio::Answer<std::shared_ptr<platform::SimpleQueue>> copyBufferQueue(
        platform::cmio::ObjectID stream) override;
    platform::cmio::OSStatus startStream(platform::cmio::ObjectID device, platform::cmio::ObjectID stream) override;
    platform::cmio::OSStatus stopStream(platform::cmio::ObjectID device, platform::cmio::ObjectID stream) override;

    // The current connection, for a look at what is in flight; none without one.
    std::shared_ptr<SinkSocketClient> connection();

private:
    struct Session {
        std::shared_ptr<SinkSocketClient> client;
        platform::cmio::ObjectID device = 0;
        std::shared_ptr<platform::SimpleQueue> queue;  // the queue handed out, until the sink starts
    };
    // The live session, connecting when there is none. None while the extension does not answer.
    std::optional<Session> session();
    platform::cmio::ObjectID outputStreamOf(platform::cmio::ObjectID device) const { return device + 1; }
    platform::cmio::ObjectID sinkStreamOf(platform::cmio::ObjectID device) const { return device + 2; }

    const std::filesystem::path extensionExecutable_;
    const std::optional<std::filesystem::path> socketPath_;
    std::mutex connectLock;
    std::mutex lock;
    std::optional<Session> current;
    platform::cmio::ObjectID nextDevice = 0x100;
};

}  // namespace lumivane::linux_os
