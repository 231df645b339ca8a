#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_extension/camera_extension.h"
#include "platform/base/host_clock.h"
#include "platform/linux/pipewire_camera.h"
#include "platform/linux/sink_socket_server.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/v4l2loopback_output.h"
#include "platform/linux/v4l2loopback_readers.h"
#include "platform/base/log.h"
#include "platform/base/serial_queue.h"

namespace lumivane::linux_os {

// The camera system's side of the extension on Linux: it takes the provider the extension's entry
// builds and, once it owns the app's private socket, publishes the device's output stream as a
// PipeWire camera and serves its sink stream on that socket. Readers linking to the PipeWire node
// start and stop the output stream; a process connecting to the socket starts and stops the sink,
// admitted by what the kernel says of it: a process of this user running the app's executable has
// the app's signing identifier, any other none. The output leaves at no more than the camera's
// frame rate, whatever rate the sink's client delivers at.
//
// When a v4l2loopback device labelled "Lumivane" exists, or appears later, the processes holding
// that node open count as readers too (both kinds of readers add up), and while there are such
// processes every frame sent also goes to the device. While there are none it gets `idlePicture`,
// from the start and once every `loopbackIdleInterval`: v4l2loopback lets readers stream only from
// a device whose writer streams, so it always streams, at little cost. The device is written on a
// queue of its own, the newest frame first and the others dropped, so that converting frames for
// it never holds up the relay.
//
// The sink belongs to the client admitted last. One it was taken from keeps its connection and
// gets the sink back when the newer client stops or goes away.
//
// Every call into the extension's sources runs on `frameworkQueue`. Any thread: guarded by `lock`.
class LinuxCameraExtensionHost final : public platform::camext::Framework,
                                       public std::enable_shared_from_this<LinuxCameraExtensionHost> {
public:
    struct Settings {
        std::shared_ptr<platform::SerialQueue> frameworkQueue;
        // The host clock the output's frame rate is kept by.
        std::shared_ptr<platform::HostClock> clock;
        std::shared_ptr<platform::Log> log;
        std::string logSubsystem;
        // The app's bundle identifier: the signing identifier the app's processes are given.
        std::string appBundleID;
        std::filesystem::path socketPath;
        std::filesystem::path appExecutable;
        PipewireCamera::Settings camera;
        // The kernel and the queue the v4l2loopback output is written on; without either, no such
        // output.
        std::shared_ptr<linux_os::SystemCalls> calls;
        std::shared_ptr<platform::SerialQueue> loopbackQueue;
        // What the loopback device shows while nobody is counted as reading: the placeholder.
        std::shared_ptr<platform::PixelBuffer> idlePicture;
    };

    static constexpr std::chrono::milliseconds loopbackIdleInterval{1000};

    static std::shared_ptr<LinuxCameraExtensionHost> create(Settings settings);
    ~LinuxCameraExtensionHost() override;

    // platform::camext::Framework
    std::shared_ptr<platform::camext::Provider> makeProvider(std::weak_ptr<platform::camext::ProviderSource> source,
                                                             std::shared_ptr<platform::SerialQueue> clientQueue) override;
    std::shared_ptr<platform::camext::Device> makeDevice(const std::string& localizedName, const std::string& deviceID,
                                                         const std::optional<std::string>& legacyDeviceID,
                                                         std::weak_ptr<platform::camext::DeviceSource> source) override;
    std::shared_ptr<platform::camext::Stream> makeStream(const std::string& localizedName, const std::string& streamID,
                                                         platform::camext::StreamDirection direction,
                                                         platform::camext::StreamClockType clockType,
                                                         std::weak_ptr<platform::camext::StreamSource> source) override;
    // Publishes the provider's first device: the PipeWire node and the socket.
    void startService(std::shared_ptr<platform::camext::Provider> provider) override;

    // Why the service could not start; none while it runs.
    std::optional<std::string> failure() const;
    // Ends the PipeWire node and the socket; the extension's sources hear nothing more.
    void stop();

private:
    class LinuxStream;

    explicit LinuxCameraExtensionHost(Settings settings);
    void send(std::shared_ptr<platform::SampleBuffer> sample, uint64_t hostTimeNs);
    void consume(const platform::camext::Client& client, platform::camext::ConsumeCompletion completion);
    void readerLinked();
    void readerUnlinked();
    void startLoopback();
    void loopbackReadersChanged(int count);
    // Hands a picture to the loopback device's queue, replacing one still waiting there.
    void writeToLoopback(std::shared_ptr<platform::PixelBuffer> picture);
    void writeWaitingPicture();
    void sinkStartAsked(uint64_t connection, const PeerIdentity& peer, bool isApp,
                        std::function<void(int32_t)> answer);
    void sinkStopped(uint64_t connection);
    // Whether a picture sent at host time `nowNs` keeps the output at its frame rate. Frames queue
    // only.
    bool paced(uint64_t nowNs);

    // A client the sink was started for.
    struct SinkClient {
        uint64_t connection;
        platform::camext::Client client;
    };

    const Settings settings_;
    const platform::Logger log_;

    mutable std::mutex lock;
    std::optional<std::string> failure_;
    std::shared_ptr<platform::camext::Stream> output;
    std::shared_ptr<platform::camext::Stream> sink;
    // The clients the sink was started for, in order; the last one has it.
    std::vector<SinkClient> sinkClients;
    uint64_t readersStarted = 0;
    std::shared_ptr<PipewireCamera> camera;
    std::shared_ptr<SinkSocketServer> server;
    // Written to on `loopbackQueue` only.
    std::shared_ptr<linux_os::V4l2LoopbackOutput> loopback;
    std::shared_ptr<platform::PixelBuffer> waitingPicture;
    bool loopbackWriteScheduled = false;
    // Lives on `frameworkQueue`.
    std::shared_ptr<linux_os::V4l2LoopbackReaders> loopbackReaders;
    int loopbackReaderCount = 0;
    // The output's budget of frames, and when it was last filled, in host ns (frames queue only).
    static constexpr double outputBurst = 2;
    double outputBudget = 0;
    std::optional<uint64_t> lastPaced;
    std::shared_ptr<platform::TimerSource> loopbackIdleTimer;
};

}  // namespace lumivane::linux_os
