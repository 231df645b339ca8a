#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/media/sample_buffer.h"

namespace lumivane::linux_os {

// The virtual camera's output stream as a PipeWire node: a Video/Source in the camera role that
// drives its own graph, offering the canvas as BGRx and, converted, as YUY2. Every picture sent is
// copied once, into the buffer that PipeWire shares with the readers, stamped with its host time,
// and the graph is driven for it; a picture that finds no free buffer is dropped, never waited for.
// A reader is a link from this node to another; links coming and going are reported.
//
// Threads: `send` from any thread; the reader callbacks come on PipeWire's thread and must not
// call back into the camera.
class PipewireCamera {
public:
    struct Settings {
        std::string nodeName = "lumivane";
        std::string description = "Lumivane";
        int width = 1920;
        int height = 1080;
        int framesPerSecond = 30;
    };
    struct Readers {
        std::function<void()> linked;
        std::function<void()> unlinked;
    };

    // Connects to the user's PipeWire daemon; fails with the reason when it cannot.
    static std::variant<std::unique_ptr<PipewireCamera>, std::string> create(const Settings& settings, Readers readers);
    ~PipewireCamera();
    PipewireCamera(const PipewireCamera&) = delete;
    PipewireCamera& operator=(const PipewireCamera&) = delete;

    // The picture the readers get next, shown at `hostTimeNs`. Pictures of another size than the
    // node's are dropped.
    void send(std::shared_ptr<platform::SampleBuffer> sample, uint64_t hostTimeNs);

    // Pictures that went out, and those dropped for want of a buffer or a reader. Any thread.
    uint64_t framesDelivered() const;
    uint64_t framesDropped() const;

private:
    struct Impl;

    explicit PipewireCamera(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::linux_os
