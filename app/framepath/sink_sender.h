#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/framepath/sink_link.h"
#include "app/framepath/sink_port.h"
#include "platform/base/host_clock.h"
#include "platform/base/serial_queue.h"
#include "platform/media/pixel_buffer.h"
#include "platform/base/wall_clock.h"

namespace lumivane::framepath {

// The app's single writer into the virtual camera's sink. Keeps at most one open link, reopens it
// when the virtual camera went away, enqueues each canvas frame without ever waiting (a full queue
// drops the frame), and fills the queue with idle frames when there is no camera picture.
//
// With link queues (where the system's device interface may keep a caller waiting, as a stopped
// extension does), the open, the presence check and the stop run on the `link` queue and their
// outcome is taken over on the `main` queue: `connect` and `disconnect` never wait, `connect`
// answers with the link as it stands and starts what is needed, and its outcome shows at the next
// call. Without them everything runs in the caller, as the system's own interface allows.
//
// `send` runs on the capture queue; everything else on the main queue. `lock` guards `failure`,
// `link`, `accepted`, `holdsPictures`, `connecting`, `checking` and every queue operation. The
// open, the opener's failure (behind the opener's own lock) and the presence check run outside it;
// stopping the stream happens after it is released. A link found absent is dropped only if it is
// still the current one; a link that replaced it meanwhile is kept. Made with `std::make_shared`.
class SinkSender final : public SinkPort, public std::enable_shared_from_this<SinkSender> {
public:
    using Open = std::function<std::shared_ptr<SinkLink>()>;
    using FailureOfLastOpen = std::function<std::optional<SinkOpenFailure>()>;
    using MakeFrame = std::function<std::shared_ptr<platform::PixelBuffer>()>;
    struct LinkQueues {
        std::shared_ptr<platform::SerialQueue> link;
        std::shared_ptr<platform::SerialQueue> main;
    };

    SinkSender(Open open, FailureOfLastOpen failureOfLastOpen, MakeFrame makeBlackFrame,
               std::shared_ptr<platform::HostClock> hostClock, std::shared_ptr<platform::WallClock> wallClock,
               std::optional<LinkQueues> linkQueues = std::nullopt);

    std::optional<SinkOpenFailure> failure() const override;
    platform::Date accepted() const override;
    bool connect() override;
    bool send(std::shared_ptr<platform::SampleBuffer> sample) override;
    void disconnect() override;
    std::optional<std::pair<int32_t, int32_t>> queueFill() override;
    void showIdle() override;

private:
    bool connectNow();
    bool connectOffMainQueue();
    // The outcomes of work on the link queue, on the main queue.
    void presenceChecked(const std::shared_ptr<SinkLink>& checked, bool present);
    void opened(std::shared_ptr<SinkLink> opened, std::optional<SinkOpenFailure> openFailure);
    // Called with `lock` held.
    void takeLink(std::shared_ptr<SinkLink> opened);
    void fillWithIdleFrames(platform::SimpleQueue& queue);

    const Open open_;
    const FailureOfLastOpen failureOfLastOpen_;
    const MakeFrame makeBlackFrame_;
    const std::shared_ptr<platform::HostClock> hostClock_;
    const std::shared_ptr<platform::WallClock> wallClock_;
    const std::optional<LinkQueues> linkQueues_;

    mutable std::mutex lock;
    std::optional<SinkOpenFailure> failure_;
    std::shared_ptr<SinkLink> link_;
    platform::Date accepted_ = platform::distantPast;
    bool holdsPictures_ = false;
    bool connecting_ = false;
    bool checking_ = false;  // a presence check runs on the link queue
};

// The idle frame: a new 1920 × 1080 'BGRA' picture, every pixel 0x20 0x20 0x20 0xFF (opaque dark
// grey), rows filled width × 4 bytes from their start. None when no buffer can be made.
std::shared_ptr<platform::PixelBuffer> makeIdleFrame(platform::PixelBufferAllocator& allocator);

}  // namespace lumivane::framepath
