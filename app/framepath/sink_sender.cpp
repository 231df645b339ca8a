/*
 * Puts camera and idle frames into the queue of one link at a time. `connect` obtains a link and
 * fills its queue with idle frames, `send` adds camera frames while there is room, `showIdle`
 * swaps those for idle frames, and `disconnect` empties the queue before the stream is stopped.
 * With link queues the open and the check run as tasks whose outcomes arrive in `opened` and
 * `presenceChecked`.
 */
#include "app/framepath/sink_sender.h"

namespace lumivane::framepath {

namespace {

// Each element taken out is owned here and released at once. Callers hold `lock`, so `send` can't
// refill the queue while the loop runs.
void drain(platform::SimpleQueue& queue) {
    while (queue.dequeue()) {
    }
}

}  // namespace

std::shared_ptr<platform::PixelBuffer> makeIdleFrame(platform::PixelBufferAllocator& allocator) {
    auto frame = allocator.create({.width = 1920, .height = 1080, .pixelFormat = platform::pixel_format::bgra});
    if (!frame) return nullptr;
    static constexpr uint8_t darkGrey[4] = {0x20, 0x20, 0x20, 0xFF};
    platform::fillRows(*frame, darkGrey);
    return frame;
}

SinkSender::SinkSender(Open open, FailureOfLastOpen failureOfLastOpen, MakeFrame makeBlackFrame,
                       std::shared_ptr<platform::HostClock> hostClock, std::shared_ptr<platform::WallClock> wallClock,
                       std::optional<LinkQueues> linkQueues)
    : open_(std::move(open)),
      failureOfLastOpen_(std::move(failureOfLastOpen)),
      makeBlackFrame_(std::move(makeBlackFrame)),
      hostClock_(std::move(hostClock)),
      wallClock_(std::move(wallClock)),
      linkQueues_(std::move(linkQueues)) {}

std::optional<SinkOpenFailure> SinkSender::failure() const {
    std::lock_guard guard(lock);
    return failure_;
}

platform::Date SinkSender::accepted() const {
    std::lock_guard guard(lock);
    return accepted_;
}

bool SinkSender::connect() { return linkQueues_ ? connectOffMainQueue() : connectNow(); }

bool SinkSender::connectNow() {
    std::shared_ptr<SinkLink> current;
    {
        std::lock_guard guard(lock);
        current = link_;
    }
    // Deferred, because `isPresent` blocks while the system answers and `send` on the capture
    // queue would have to wait for the lock.
    std::unique_lock guard(lock, std::defer_lock);
    if (current) {
        if (current->isPresent()) return true;
        guard.lock();
        // When another call has already dropped the link, neither branch applies and the open
        // below goes ahead.
        if (link_ == current) {
            drain(*link_->queue().queue);
            link_.reset();
        } else if (link_) {
            // Another call replaced the link while this one checked the old: the new link is kept.
            return true;
        }
    } else {
        guard.lock();
    }
    if (connecting_) return false;
    connecting_ = true;
    guard.unlock();
    auto opened = open_();
    // The opener's failure is read outside `lock`: no app lock is held while another is taken.
    // `connecting` keeps any other open from running before it is read.
    const std::optional<SinkOpenFailure> openFailure = opened ? std::nullopt : failureOfLastOpen_();
    guard.lock();
    connecting_ = false;
    if (opened) {
        takeLink(std::move(opened));
        return true;
    }
    failure_ = openFailure;
    return false;
}

// One step of what `connectNow` does at a time: a check of the link there is, or an open when
// there is none; the next call sees the outcome.
bool SinkSender::connectOffMainQueue() {
    std::shared_ptr<SinkLink> current;
    {
        std::lock_guard guard(lock);
        current = link_;
        // One check or open at a time. The answer is the link as last known, so it can be true for
        // a device that has gone until the check's outcome arrives.
        if (connecting_ || checking_) return current != nullptr;
        (current ? checking_ : connecting_) = true;
    }
    // The tasks hold the sender weakly, so waiting work doesn't keep it alive; `current` is held
    // strongly, so the link outlives its check.
    linkQueues_->link->async([weak = weak_from_this(), current] {
        auto self = weak.lock();
        if (!self) return;
        if (current) {
            const bool present = current->isPresent();
            self->linkQueues_->main->async([weak, current, present] {
                if (auto self = weak.lock()) self->presenceChecked(current, present);
            });
            return;
        }
        auto opened = self->open_();
        auto openFailure = opened ? std::nullopt : self->failureOfLastOpen_();
        self->linkQueues_->main->async([weak, opened = std::move(opened), openFailure]() mutable {
            if (auto self = weak.lock()) self->opened(std::move(opened), openFailure);
        });
    });
    return current != nullptr;
}

void SinkSender::presenceChecked(const std::shared_ptr<SinkLink>& checked, bool present) {
    {
        // The inner scope releases `lock` before `connectOffMainQueue` takes it again, as
        // `std::mutex` is not recursive. `checking_` has to be cleared by then too, or that call
        // would return without starting an open.
        std::lock_guard guard(lock);
        checking_ = false;
        if (present || link_ != checked) return;
        drain(*link_->queue().queue);
        link_.reset();
    }
    // The link is gone: an open starts at once, as a call that finds it gone opens one.
    connectOffMainQueue();
}

void SinkSender::opened(std::shared_ptr<SinkLink> opened, std::optional<SinkOpenFailure> openFailure) {
    std::lock_guard guard(lock);
    connecting_ = false;
    if (opened) {
        takeLink(std::move(opened));
    } else {
        failure_ = openFailure;
    }
}

void SinkSender::takeLink(std::shared_ptr<SinkLink> opened) {
    failure_.reset();
    link_ = std::move(opened);
    // Pictures sent to an earlier link say nothing about this queue. The fill below normally
    // leaves it full, so `send` returns false until the reader has taken a frame.
    holdsPictures_ = false;
    fillWithIdleFrames(*link_->queue().queue);
}

bool SinkSender::send(std::shared_ptr<platform::SampleBuffer> sample) {
    std::lock_guard guard(lock);
    if (!link_) return false;
    auto& queue = *link_->queue().queue;
    if (queue.count() >= queue.capacity()) return false;
    if (!queue.enqueue(std::move(sample))) return false;
    // Reached only after a successful enqueue: dropped frames and idle frames leave this time as
    // it was.
    accepted_ = wallClock_->now();
    holdsPictures_ = true;
    return true;
}

void SinkSender::disconnect() {
    std::shared_ptr<SinkLink> dropped;
    {
        std::lock_guard guard(lock);
        if (!link_) return;
        drain(*link_->queue().queue);
        // Moving the link out leaves `link_` null, so `send` refuses frames from here on, while
        // the blocking stop runs without `lock`.
        dropped = std::move(link_);
    }
    if (linkQueues_) {
        // The captured pointer keeps the link alive until its stop has run, even if the sender is
        // gone by then.
        linkQueues_->link->async([dropped] { dropped->stop(); });
    } else {
        dropped->stop();
    }
}

std::optional<std::pair<int32_t, int32_t>> SinkSender::queueFill() {
    std::lock_guard guard(lock);
    if (!link_) return std::nullopt;
    const auto& queue = *link_->queue().queue;
    return std::pair{queue.count(), queue.capacity()};
}

void SinkSender::showIdle() {
    std::lock_guard guard(lock);
    if (!link_) return;
    auto& queue = *link_->queue().queue;
    // Drains only if a camera picture went in since the last drain or new link. With capacity 4
    // and 2 waiting, a queue of idle frames gets 2 more; one with pictures is emptied and gets 4.
    if (holdsPictures_) {
        holdsPictures_ = false;
        drain(queue);
    }
    if (queue.count() < queue.capacity()) fillWithIdleFrames(queue);
}

void SinkSender::fillWithIdleFrames(platform::SimpleQueue& queue) {
    auto frame = makeBlackFrame_();
    if (!frame) return;
    auto description = platform::FormatDescription::createForImageBuffer(*frame);
    if (!description) return;
    // The samples share one picture and one description; only the time stamp is taken anew for
    // each.
    while (queue.count() < queue.capacity()) {
        const platform::SampleTiming timing{platform::MediaTime::make(1, 30), hostClock_->now(),
                                            platform::MediaTime::invalidTime()};
        auto sample = platform::SampleBuffer::createReadyWithImageBuffer(frame, description, timing);
        // A refused enqueue leaves the count unchanged, so going on could loop forever; the queue
        // stays as full as it got.
        if (!sample || !queue.enqueue(std::move(sample))) return;
    }
}

}  // namespace lumivane::framepath
