#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/media/sample_buffer.h"

namespace lumivane::linux_os {

// The virtual camera's output stream as a PipeWire node: a Video/Source in the camera role that
// drives its own graph, offering the canvas as BGRx and, converted, as YUY2. `send` copies the
// picture into a free buffer that PipeWire shares with the readers, stamps it with its host time,
// queues it and only then drives the graph, so that each cycle carries the picture just sent; a
// picture that finds no free buffer is dropped, never waited for. A picture sent as the very object
// it copied into a buffer before is taken to be unchanged and is not copied again (the
// placeholder, made once and never written, costs one copy per buffer). A reader is a link from
// this node to another; links coming and going are reported.
//
// When PipeWire goes away (or does not answer within `answerTimeout` of a connect) the camera
// reports its readers gone, says so once, and connects again every `retryInterval` until PipeWire
// is back, then publishes the node again. A PipeWire that is not running at all when the camera is
// made fails `create` with that reason, the one a person can act on.
//
// Threads: `send` from any thread; the callbacks come on PipeWire's thread and must not call back
// into the camera.
class PipewireCamera {
public:
    struct Settings {
        std::string nodeName = "lumivane";
        std::string description = "Lumivane";
        int width = 1920;
        int height = 1080;
        int framesPerSecond = 30;
        int answerTimeoutMs = 5000;
        int retryIntervalMs = 500;
    };
    struct Events {
        std::function<void()> linked;
        std::function<void()> unlinked;
        // A line about the link to PipeWire going or coming back.
        std::function<void(const std::string&)> notice;
    };

    // Connects and starts PipeWire's thread; fails with the reason when PipeWire is not running or
    // this process cannot run PipeWire's client at all.
    static std::variant<std::unique_ptr<PipewireCamera>, std::string> create(const Settings& settings, Events events);
    ~PipewireCamera();
    PipewireCamera(const PipewireCamera&) = delete;
    PipewireCamera& operator=(const PipewireCamera&) = delete;

    // The picture the readers get next, shown at `hostTimeNs`. Pictures of another size than the
    // node's are dropped.
    void send(std::shared_ptr<platform::SampleBuffer> sample, uint64_t hostTimeNs);

    // Pictures that went out, those copied into a buffer on their way, and those dropped for want
    // of a buffer or a reader. Any thread.
    uint64_t framesDelivered() const;
    uint64_t framesCopied() const;
    uint64_t framesDropped() const;

private:
    struct Impl;

    explicit PipewireCamera(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::linux_os
