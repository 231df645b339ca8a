/*
 * Joins an extension's source and sink streams to the world outside. Pictures sent on the source
 * stream pass a frame-rate budget, then go to a PipeWire camera and, while it has readers, a
 * v4l2loopback device; the sink stream consumes what arrives over a socket. Readers and socket
 * clients that come and go are turned into startStream and stopStream calls on `frameworkQueue`.
 * Shared state is under `lock`, which is released before a stream is started or stopped. Callbacks
 * hold the host weakly, so they do nothing to it once it is gone.
 */
#include "platform/linux/linux_camera_extension_host.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/camera_extension/camera_device_interface.h"
#include "platform/camera_extension/extension_device.h"
#include "platform/camera_extension/extension_provider.h"
#include "platform/camera_extension/extension_stream.h"

namespace lumivane::linux_os {

namespace {

using platform::camext::StreamDirection;

const char* const errorDomain = "lumivane.linux.CameraExtensionHost";
constexpr int64_t maximumSinkQueueCapacity = 64;
// How often a missing loopback device is looked for.
constexpr std::chrono::seconds loopbackLookInterval{2};

// Made from the connection and not the process, so two connections of one process stay apart.
// consume compares this ID with the active client's.
std::string sinkClientID(uint64_t connection) { return "sink-connection-" + std::to_string(connection); }

}  // namespace

// Fixed at creation; any thread. Reaches the host while it lives.
class LinuxCameraExtensionHost::LinuxStream final : public platform::ExtensionStream {
public:
    LinuxStream(std::weak_ptr<LinuxCameraExtensionHost> host, Description description)
        : ExtensionStream(std::move(description)), host_(std::move(host)) {}

    void consumeSampleBuffer(const platform::camext::Client& client,
                             platform::camext::ConsumeCompletion completion) override {
        // Locked into a strong pointer for the whole call, so the host cannot go away between the
        // check and its use.
        auto host = host_.lock();
        if (direction() != StreamDirection::sink || !host) {
            // The consumer still hears back, with an error, so it isn't left waiting for a sample.
            if (completion) {
                completion(nullptr, 0, platform::camext::discontinuityNone, false,
                           platform::Error{errorDomain, 1, "Only a running sink stream has sample buffers to consume."});
            }
            return;
        }
        host->consume(client, std::move(completion));
    }

    void sendSampleBuffer(std::shared_ptr<platform::SampleBuffer> sample, uint32_t,
                          uint64_t hostTimeInNanoseconds) override {
        // A sample sent on a sink stream is dropped.
        if (direction() != StreamDirection::source) return;
        if (auto host = host_.lock()) host->send(std::move(sample), hostTimeInNanoseconds);
    }

    // The app does not look at when its frames are shown.
    void notifyScheduledOutputChanged(const platform::camext::ScheduledOutput&) override {}

private:
    // Weak because the host keeps its streams in `output` and `sink`; a strong pointer back would
    // keep both alive for good.
    const std::weak_ptr<LinuxCameraExtensionHost> host_;
};

// The host has to be owned by a shared_ptr, as its callbacks and queued work are built on
// weak_from_this.
std::shared_ptr<LinuxCameraExtensionHost> LinuxCameraExtensionHost::create(Settings settings) {
    return std::shared_ptr<LinuxCameraExtensionHost>(new LinuxCameraExtensionHost(std::move(settings)));
}

LinuxCameraExtensionHost::LinuxCameraExtensionHost(Settings settings)
    : settings_(std::move(settings)), log_(settings_.log, settings_.logSubsystem, "system") {}

// Weak pointers to the host no longer lock by now, so work still queued cannot reach it during
// this stop.
LinuxCameraExtensionHost::~LinuxCameraExtensionHost() { stop(); }

std::shared_ptr<platform::camext::Provider> LinuxCameraExtensionHost::makeProvider(
    std::weak_ptr<platform::camext::ProviderSource> source, std::shared_ptr<platform::SerialQueue>) {
    return std::make_shared<platform::ExtensionProvider>(std::move(source));
}

std::shared_ptr<platform::camext::Device> LinuxCameraExtensionHost::makeDevice(
    const std::string& localizedName, const std::string& deviceID, const std::optional<std::string>& legacyDeviceID,
    std::weak_ptr<platform::camext::DeviceSource> source) {
    return std::make_shared<platform::ExtensionDevice>(localizedName, deviceID, legacyDeviceID, std::move(source));
}

std::shared_ptr<platform::camext::Stream> LinuxCameraExtensionHost::makeStream(
    const std::string& localizedName, const std::string& streamID, StreamDirection direction,
    platform::camext::StreamClockType clockType, std::weak_ptr<platform::camext::StreamSource> source) {
    return std::make_shared<LinuxStream>(
        weak_from_this(), LinuxStream::Description{localizedName, streamID, direction, clockType, std::move(source)});
}

// Brings the service up in a fixed order: streams, socket claim, camera, socket server, loopback.
// Nothing is returned; a failure is logged and kept for failure() to report.
void LinuxCameraExtensionHost::startService(std::shared_ptr<platform::camext::Provider> provider) {
    auto devices = provider ? provider->devices() : std::vector<std::shared_ptr<platform::camext::Device>>{};
    auto fail = [this](std::string reason) {
        log_.log("the virtual camera cannot start: " + reason, platform::LogLevel::error);
        std::lock_guard guard(lock);
        failure_ = std::move(reason);
    };
    if (devices.empty()) return fail("the provider has no device");
    const auto& device = devices.front();
    std::shared_ptr<platform::camext::Stream> outputStream, sinkStream;
    for (const auto& stream : device->streams()) {
        // The first stream of each direction is used and further ones are ignored.
        if (stream->direction() == StreamDirection::source && !outputStream) outputStream = stream;
        if (stream->direction() == StreamDirection::sink && !sinkStream) sinkStream = stream;
    }
    if (!outputStream || !sinkStream) return fail("the device lacks an output or a sink stream");
    auto sinkSource = sinkStream->source();
    // Streams are made with a weak pointer to their source, so it may be gone.
    if (!sinkSource) return fail("the sink stream has no source");
    const auto queueSize =
        sinkSource->streamProperties({platform::camext::Property::streamSinkBufferQueueSize}).sinkBufferQueueSize;
    // Kept within 1 to 64: a size of 0 or none at all becomes 1, and 100 becomes 64.
    const int32_t capacity = static_cast<int32_t>(std::clamp<int64_t>(queueSize.value_or(1), 1, maximumSinkQueueCapacity));
    {
        // Stored before the camera and the server exist, as their callbacks look for the streams
        // here.
        std::lock_guard guard(lock);
        output = outputStream;
        sink = sinkStream;
    }

    // The socket's place first: a second extension that finds it taken publishes nothing. The
    // socket itself answers only once the camera is published, so that whoever waits for it to
    // answer waits for a camera that works.
    auto claimed = SinkSocketServer::claim(settings_.socketPath);
    if (auto* reason = std::get_if<std::string>(&claimed)) return fail(*reason);

    // The camera and the server belong to the host and keep these callbacks, so a strong pointer
    // in them would be a cycle.
    std::weak_ptr<LinuxCameraExtensionHost> weak = weak_from_this();
    auto madeCamera = PipewireCamera::create(settings_.camera, {[weak] {
                                                                    if (auto self = weak.lock()) self->readerLinked();
                                                                },
                                                                [weak] {
                                                                    if (auto self = weak.lock()) self->readerUnlinked();
                                                                },
                                                                [log = log_](const std::string& text) { log.log(text); }});
    if (auto* reason = std::get_if<std::string>(&madeCamera)) return fail(*reason);
    {
        std::lock_guard guard(lock);
        camera = std::move(std::get<std::unique_ptr<PipewireCamera>>(madeCamera));
    }

    auto madeServer = SinkSocketServer::create(
        {settings_.socketPath, device->deviceID(), capacity, settings_.appExecutable},
        std::move(std::get<UniqueFd>(claimed)),
        [weak](uint64_t connection, const PeerIdentity& peer, bool isApp, std::function<void(int32_t)> answer) {
            if (auto self = weak.lock()) {
                self->sinkStartAsked(connection, peer, isApp, std::move(answer));
            } else {
                // The client is waiting for an answer, so it gets one even without a host.
                answer(platform::cmio::badObjectError);
            }
        },
        [weak](uint64_t connection) {
            if (auto self = weak.lock()) self->sinkStopped(connection);
        },
        log_);
    if (auto* reason = std::get_if<std::string>(&madeServer)) return fail(*reason);
    {
        std::lock_guard guard(lock);
        server = std::move(std::get<std::unique_ptr<SinkSocketServer>>(madeServer));
    }
    // Comes after `server` is stored, because the repeated look for a device takes a null `server`
    // to mean that the service has stopped.
    startLoopback();
}

// No loopback device is the usual case and says nothing; it is looked for again while the service
// runs, as lumivane-loopback-setup may make it at any time. One that is there but cannot be used
// says so once.
void LinuxCameraExtensionHost::startLoopback() {
    // The loopback output is optional: without system calls or a queue for it, only PipeWire gets
    // the pictures.
    if (!settings_.calls || !settings_.loopbackQueue) return;
    std::shared_ptr<linux_os::V4l2LoopbackOutput> made =
        linux_os::V4l2LoopbackOutput::create(settings_.calls, settings_.camera.width, settings_.camera.height);
    if (!made) {
        // create gives null both for a missing and for an unusable device; the label tells them
        // apart. Only the missing one is looked for again.
        if (linux_os::V4l2LoopbackOutput::labelledNodeExists(*settings_.calls)) {
            log_.log("the v4l2loopback device labelled \"" + std::string(linux_os::V4l2LoopbackOutput::cardLabel) +
                         "\" cannot be used: apps that read only V4L2 will not see the virtual camera",
                     platform::LogLevel::error);
            return;
        }
        // Each look schedules the next, and the chain ends when a device is found, proves
        // unusable, or the service is gone.
        settings_.frameworkQueue->asyncAfter(loopbackLookInterval, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard guard(self->lock);
                if (!self->server) return;  // stopped
            }
            self->startLoopback();
        });
        return;
    }
    std::weak_ptr<LinuxCameraExtensionHost> weak = weak_from_this();
    auto readers = linux_os::V4l2LoopbackReaders::create(settings_.calls, settings_.frameworkQueue, made->devicePath(),
                                                         [weak](int count) {
                                                             if (auto self = weak.lock()) self->loopbackReadersChanged(count);
                                                         });
    log_.log("writing the virtual camera to " + made->devicePath() + " as well");
    auto idleTimer = settings_.loopbackQueue->makeTimer();
    // Fills in the idle picture while nobody reads the device. With a reader, send writes the real
    // pictures and this steps back.
    idleTimer->setEventHandler([weak] {
        auto self = weak.lock();
        if (!self || !self->settings_.idlePicture) return;
        {
            // In a scope of its own, as writeToLoopback takes `lock` itself.
            std::lock_guard guard(self->lock);
            if (self->loopbackReaderCount > 0) return;
        }
        self->writeToLoopback(self->settings_.idlePicture);
    });
    {
        std::lock_guard guard(lock);
        loopback = std::move(made);
        loopbackReaders = readers;
        loopbackIdleTimer = idleTimer;
    }
    idleTimer->schedule(platform::Nanoseconds::zero(), loopbackIdleInterval, loopbackIdleInterval / 10);
    idleTimer->resume();
    // Started last: loopbackReadersChanged ignores counts until `loopbackReaders` is set, so an
    // earlier first count would be lost.
    settings_.frameworkQueue->async([readers] { readers->start(); });
}

// Holds one waiting picture, the newest, so a slow device doesn't build up a backlog. If A, B and
// C come before the queue gets to run, A schedules the write, B and C only replace the picture,
// and C alone is written.
void LinuxCameraExtensionHost::writeToLoopback(std::shared_ptr<platform::PixelBuffer> picture) {
    {
        std::lock_guard guard(lock);
        if (!loopback) return;
        waitingPicture = std::move(picture);
        // True means a write is already queued, and it will pick up the picture just stored.
        if (std::exchange(loopbackWriteScheduled, true)) return;
    }
    settings_.loopbackQueue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->writeWaitingPicture();
    });
}

// On `loopbackQueue`. A picture the device cannot take now is dropped there alone.
void LinuxCameraExtensionHost::writeWaitingPicture() {
    std::shared_ptr<linux_os::V4l2LoopbackOutput> output;
    std::shared_ptr<platform::PixelBuffer> picture;
    {
        std::lock_guard guard(lock);
        // Cleared in the same locked step that takes the picture. A picture stored later then
        // schedules its own write; cleared after the write, the flag could leave it lying.
        loopbackWriteScheduled = false;
        // This copy keeps the device open through the write, even if stop drops `loopback`
        // meanwhile.
        output = loopback;
        picture = std::move(waitingPicture);
    }
    if (output && picture) output->write(*picture);
}

// On `frameworkQueue`: each process gained or lost is one reader linked or unlinked.
void LinuxCameraExtensionHost::loopbackReadersChanged(int count) {
    int previous;
    {
        std::lock_guard guard(lock);
        // After stop, late counts are ignored.
        if (!loopbackReaders) return;
        previous = loopbackReaderCount;
        loopbackReaderCount = count;
    }
    // At most one of the loops runs: from 1 to 3 gives two links, from 3 to 0 three unlinks, and
    // an unchanged count nothing.
    for (int i = previous; i < count; ++i) readerLinked();
    for (int i = count; i < previous; ++i) readerUnlinked();
}

std::optional<std::string> LinuxCameraExtensionHost::failure() const {
    std::lock_guard guard(lock);
    return failure_;
}

// Takes the parts out under `lock` and shuts them down after releasing it, as their callbacks may
// need the lock. A second call, such as the destructor's after an explicit stop, finds the fields
// empty and does nothing.
void LinuxCameraExtensionHost::stop() {
    std::shared_ptr<SinkSocketServer> stoppingServer;
    std::shared_ptr<PipewireCamera> stoppingCamera;
    std::shared_ptr<linux_os::V4l2LoopbackReaders> stoppingReaders;
    {
        std::lock_guard guard(lock);
        stoppingServer = std::move(server);
        stoppingCamera = std::move(camera);
        stoppingReaders = std::move(loopbackReaders);
        if (loopbackIdleTimer) loopbackIdleTimer->cancel();
        loopbackIdleTimer.reset();
        // The loopback queue may be writing the last frame: whoever holds the output last closes it.
        loopback.reset();
        waitingPicture.reset();
    }
    if (stoppingServer) stoppingServer->stop();
    stoppingServer.reset();
    stoppingCamera.reset();
    // The watch lives on the framework queue; stopped there, or with the queue when it is gone.
    if (stoppingReaders) settings_.frameworkQueue->async([stoppingReaders] { stoppingReaders->stop(); });
}

// A budget of frames that fills at the frame rate and holds two: a picture is let through while
// there is a frame of it left. Over any stretch of time no more than the frame rate (and one frame
// more) goes out, while a frame that came late does not cost the next one, which comes early.
bool LinuxCameraExtensionHost::paced(uint64_t now) {
    // At least 1, as with a rate of 0 the budget would never refill.
    const double rate = std::max(1, settings_.camera.framesPerSecond);
    if (!lastPaced) {
        // The first picture finds a full budget.
        outputBudget = outputBurst;
    } else {
        // Nanoseconds become frames. At 30 frames a second, with 1 left, a picture 20 ms later
        // finds 1 + 0.6 = 1.6, goes out and leaves 0.6; another 10 ms later finds 0.9 and is
        // dropped, and the 0.9 stays for the next.
        outputBudget = std::min(outputBurst, outputBudget + static_cast<double>(now - *lastPaced) * 1e-9 * rate);
    }
    // Moves on for dropped pictures too, since their time is already in the budget and would
    // otherwise be counted twice.
    lastPaced = now;
    if (outputBudget < 1) return false;
    outputBudget -= 1;
    return true;
}

void LinuxCameraExtensionHost::send(std::shared_ptr<platform::SampleBuffer> sample, uint64_t hostTimeNs) {
    // Judged by the host's own clock at arrival, not by the sample's time, and before either
    // output, so both get the same selection of pictures.
    if (!paced(platform::hostNowNs(*settings_.clock))) return;
    std::shared_ptr<PipewireCamera> current;
    bool loopbackRead = false;
    {
        std::lock_guard guard(lock);
        // The copy keeps the camera alive while sending, even if stop runs meanwhile.
        current = camera;
        loopbackRead = loopbackReaderCount > 0;
    }
    // Before the camera's turn, because the sample is moved away there.
    if (loopbackRead && sample && sample->imageBuffer()) writeToLoopback(sample->imageBuffer());
    if (current) current->send(std::move(sample), hostTimeNs);
}

// Only the last entry of `sinkClients` is active. A client that was taken over from gets error 2
// until the sink returns to it.
void LinuxCameraExtensionHost::consume(const platform::camext::Client& client,
                                       platform::camext::ConsumeCompletion completion) {
    std::shared_ptr<SinkSocketServer> current;
    std::optional<uint64_t> connection;
    {
        std::lock_guard guard(lock);
        current = server;
        if (!sinkClients.empty() && sinkClients.back().client.clientID == client.clientID) {
            connection = sinkClients.back().connection;
        }
    }
    if (!current || !connection) {
        if (completion) {
            completion(nullptr, 0, platform::camext::discontinuityNone, false,
                       platform::Error{errorDomain, 2, "No sink is running for this client."});
        }
        return;
    }
    current->consume(*connection, std::move(completion));
}

// A reader is any client of PipeWire, or a process holding the loopback node open; the system
// knows no more of it.
void LinuxCameraExtensionHost::readerLinked() {
    settings_.frameworkQueue->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<platform::camext::StreamSource> source;
        uint64_t reader;
        {
            std::lock_guard guard(self->lock);
            source = self->output ? self->output->source() : nullptr;
            // The number this reader would have: with two started, the next asks as "reader-3". It
            // isn't a lasting identity, as it is given out again after a reader leaves.
            reader = self->readersStarted + 1;
        }
        if (!source || !source->authorizedToStartStream({"reader-" + std::to_string(reader), 0, std::nullopt})) return;
        {
            std::lock_guard guard(self->lock);
            // Counted only once the source has agreed, so a refused reader doesn't raise the
            // number of started ones.
            ++self->readersStarted;
        }
        source->startStream();
    });
}

void LinuxCameraExtensionHost::readerUnlinked() {
    settings_.frameworkQueue->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<platform::camext::StreamSource> source;
        {
            std::lock_guard guard(self->lock);
            // With no started reader there is nothing to end, and the count must not go below
            // zero.
            if (self->readersStarted == 0) return;
            --self->readersStarted;
            source = self->output ? self->output->source() : nullptr;
        }
        if (source) source->stopStream();
    });
}

// Decides on `frameworkQueue` whether a connection gets the sink. `answer` is called once on each
// path: bad object when the host is gone, illegal operation when refused, no error when started.
void LinuxCameraExtensionHost::sinkStartAsked(uint64_t connection, const PeerIdentity& peer, bool isApp,
                                              std::function<void(int32_t)> answer) {
    settings_.frameworkQueue->async([weak = weak_from_this(), connection, peer, isApp, answer = std::move(answer)] {
        auto self = weak.lock();
        if (!self) return answer(platform::cmio::badObjectError);
        std::shared_ptr<platform::camext::StreamSource> source;
        std::shared_ptr<SinkSocketServer> currentServer;
        {
            std::lock_guard guard(self->lock);
            source = self->sink ? self->sink->source() : nullptr;
            currentServer = self->server;
        }
        // Only a peer recognised as the app carries the bundle ID; the source's authorization sees
        // the others without one.
        const platform::camext::Client client{sinkClientID(connection), peer.pid,
                                              isApp ? std::optional(self->settings_.appBundleID) : std::nullopt};
        if (!source || !source->authorizedToStartStream(client)) {
            const std::string line = "sink client pid " + std::to_string(peer.pid) + " refused: " +
                                     peer.executableName() + " is not " + self->settings_.appExecutable.string();
            if (currentServer) {
                currentServer->refusals().refused(line);
            } else {
                self->log_.log(line);
            }
            return answer(platform::cmio::illegalOperationError);
        }
        std::optional<int32_t> replaced;
        {
            std::lock_guard guard(self->lock);
            // The list works as a stack. If connection 1 has the sink and 2 starts, 2 goes to the
            // back and becomes active while 1 waits; when 2 stops, 1 is last again.
            if (!self->sinkClients.empty()) replaced = self->sinkClients.back().client.pid;
            // Entered before startStream, as a source that consumes right away must already be
            // found as the active client.
            self->sinkClients.push_back({connection, client});
        }
        if (replaced) {
            self->log_.log("sink client pid " + std::to_string(peer.pid) + " takes the sink over from pid " +
                           std::to_string(*replaced) + ", which gets it back when pid " + std::to_string(peer.pid) +
                           " stops");
        }
        // Started before the answer, so a client told of success has a running sink.
        source->startStream();
        answer(platform::cmio::noError);
    });
}

void LinuxCameraExtensionHost::sinkStopped(uint64_t connection) {
    settings_.frameworkQueue->async([weak = weak_from_this(), connection] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<platform::camext::StreamSource> source;
        std::optional<SinkClient> previous;
        {
            std::lock_guard guard(self->lock);
            auto& clients = self->sinkClients;
            const auto it = std::find_if(clients.begin(), clients.end(),
                                         [connection](const SinkClient& entry) { return entry.connection == connection; });
            // A refused connection was never entered, so its end must not stop another client's
            // stream.
            if (it == clients.end()) return;
            // Worked out before the erase, which invalidates the iterator.
            const bool active = it + 1 == clients.end();
            clients.erase(it);
            // A client waiting for the sink back only leaves the line.
            if (!active) return;
            if (!clients.empty()) previous = clients.back();
            source = self->sink ? self->sink->source() : nullptr;
        }
        if (!source) return;
        // The stream is stopped for the client that left before it starts for the one that waited,
        // which has to be authorized anew.
        source->stopStream();
        if (!previous || !source->authorizedToStartStream(previous->client)) return;
        self->log_.log("the sink returns to pid " + std::to_string(previous->client.pid));
        source->startStream();
    });
}

}  // namespace lumivane::linux_os
