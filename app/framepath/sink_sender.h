#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/framepath/sink_link.h"
#include "app/framepath/sink_port.h"
#include "platform/base/host_clock.h"
#include "platform/media/pixel_buffer.h"
#include "platform/base/wall_clock.h"

namespace lumivane::framepath {

// The app's single writer into the virtual camera's sink. Keeps at most one open link, reopens it
// when the virtual camera went away, enqueues each canvas frame without ever waiting (a full queue
// drops the frame), and fills the queue with idle frames when there is no camera picture.
//
// `send` runs on the capture queue; everything else on the main queue. `lock` guards `failure`,
// `link`, `accepted`, `holdsPictures`, `connecting` and every queue operation. The open, the
// opener's failure (behind the opener's own lock) and the presence check run outside it; stopping
// the stream happens after it is released. A link found absent is dropped only if it is still the
// current one; a link that replaced it meanwhile is kept.
class SinkSender final : public SinkPort {
public:
    using Open = std::function<std::shared_ptr<SinkLink>()>;
    using FailureOfLastOpen = std::function<std::optional<SinkOpenFailure>()>;
    using MakeFrame = std::function<std::shared_ptr<platform::PixelBuffer>()>;

    SinkSender(Open open, FailureOfLastOpen failureOfLastOpen, MakeFrame makeBlackFrame,
               std::shared_ptr<platform::HostClock> hostClock, std::shared_ptr<platform::WallClock> wallClock);

    std::optional<SinkOpenFailure> failure() const override;
    platform::Date accepted() const override;
    bool connect() override;
    bool send(std::shared_ptr<platform::SampleBuffer> sample) override;
    void disconnect() override;
    std::optional<std::pair<int32_t, int32_t>> queueFill() override;
    void showIdle() override;

private:
    // Called with `lock` held.
    void fillWithIdleFrames(platform::SimpleQueue& queue);

    const Open open_;
    const FailureOfLastOpen failureOfLastOpen_;
    const MakeFrame makeBlackFrame_;
    const std::shared_ptr<platform::HostClock> hostClock_;
    const std::shared_ptr<platform::WallClock> wallClock_;

    mutable std::mutex lock;
    std::optional<SinkOpenFailure> failure_;
    std::shared_ptr<SinkLink> link_;
    platform::Date accepted_ = platform::distantPast;
    bool holdsPictures_ = false;
    bool connecting_ = false;
};

// The idle frame: a new 1920 × 1080 'BGRA' picture, every pixel 0x20 0x20 0x20 0xFF (opaque dark
// grey), rows filled width × 4 bytes from their start. None when no buffer can be made.
std::shared_ptr<platform::PixelBuffer> makeIdleFrame(platform::PixelBufferAllocator& allocator);

}  // namespace lumivane::framepath
