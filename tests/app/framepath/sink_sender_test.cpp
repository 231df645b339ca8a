/*
 * Exercises the sender that feeds the virtual camera's frame queue. Connect opens a link and fills
 * its queue with idle frames, send adds canvas frames where there is room, showIdle swaps waiting
 * pictures for idle ones, and disconnect drains the queue and stops the stream. The fixture tests
 * run this against the simulated extension. The unit tests use a fake link to control capacity,
 * presence and the moment an open finishes, and the last one moves the link work onto queues.
 */
#include "app/framepath/sink_sender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "sink_fixture.h"

namespace lumivane::framepath::testing {
namespace {

class SinkSenderTest : public SinkFixture {
protected:
    // Connecting needs the extension's device: without it, opening fails with deviceNotFound.
    void SetUp() override { loadExtension(); }
};

// Samples the first and the last pixel instead of comparing the whole picture. The last row is
// found through bytesPerRow, because rows may be padded beyond 1920 * 4 bytes; its last pixel
// starts 1919 * 4 = 7676 bytes in. The sample must have a picture, since it is dereferenced
// unchecked.
bool isIdleSample(const platform::SampleBuffer& sample) {
    auto& picture = *sample.imageBuffer();
    platform::PixelBufferLock lock(picture);
    const uint8_t* base = picture.baseAddress();
    const uint8_t* lastRow = base + picture.bytesPerRow() * static_cast<size_t>(picture.height() - 1);
    const uint8_t grey[4] = {0x20, 0x20, 0x20, 0xFF};
    return picture.width() == 1920 && picture.height() == 1080 && std::memcmp(base, grey, 4) == 0 &&
           std::memcmp(lastRow + (1920 - 1) * 4, grey, 4) == 0;
}

TEST_F(SinkSenderTest, ConnectFillsTheQueueWithIdleFramesAndAFullQueueRefusesFrames) {
    EXPECT_EQ(sender->queueFill(), std::nullopt);
    EXPECT_FALSE(sender->send(canvasFrame()));
    ASSERT_TRUE(sender->connect());
    // The pair is the number of waiting frames and the capacity.
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{3, 3}));
    EXPECT_EQ(allocator->createdCount(), 2u);  // the placeholder, then one idle frame for the fill
    EXPECT_FALSE(sender->send(canvasFrame()));
    // Neither the idle fill nor a refused frame counts as accepted, so the time stays at its
    // starting value.
    EXPECT_EQ(sender->accepted(), platform::distantPast);

    auto queue = host->sinkQueue();
    for (int k = 0; k < 3; ++k) {
        auto idle = queue->dequeue();
        ASSERT_NE(idle, nullptr);
        EXPECT_TRUE(isIdleSample(*idle));
        // Virtual time has not moved since connect, so the stamp can be compared for equality.
        EXPECT_EQ(idle->presentationTimeStamp(), scheduler->hostClock()->now());
        EXPECT_EQ(idle->duration(), platform::MediaTime::make(1, 30));
        EXPECT_FALSE(idle->decodeTimeStamp().isValid());
    }
}

TEST_F(SinkSenderTest, SentFrameIsRelayedToReadersAsTheSameObject) {
    startReader();
    ASSERT_TRUE(sender->connect());
    scheduler->advance(20ms);  // the idle frames are taken
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{0, 3}));

    const auto frame = canvasFrame();
    ASSERT_TRUE(sender->send(frame));
    EXPECT_EQ(sender->accepted(), scheduler->wallClock()->now());
    scheduler->advance(8ms);
    const auto out = host->sentSamples();
    ASSERT_FALSE(out.empty());
    // Pointer equality: the frame passes through queue and extension without being copied or
    // wrapped.
    EXPECT_EQ(out.back().sample, frame);
    // Output times must strictly increase, so two samples may not carry the same host time.
    for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].hostTimeNs, out[i].hostTimeNs);
}

TEST_F(SinkSenderTest, IdleFramesLeftWaitingAreRefusedAsStale) {
    ASSERT_TRUE(sender->connect());
    // With no reader the idle frames stay in the queue and age to 600 ms, so all three are refused
    // once a reader starts.
    scheduler->advance(600ms);
    startReader();
    scheduler->advance(1s);
    EXPECT_EQ(log->texts("frames").back(),
              "frames in the last second: accepted 0, refused 3 (last refusal: stale, 600 ms old); sink active");
    // Refused frames are still taken out, which leaves room for fresh ones.
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{0, 3}));
}

TEST_F(SinkSenderTest, ShowIdleReplacesPicturesAndOnlyTopsUpWhenThereIsRoom) {
    startReader();
    ASSERT_TRUE(sender->connect());
    scheduler->advance(20ms);
    const auto a = canvasFrame();
    const auto b = canvasFrame();
    ASSERT_TRUE(sender->send(a));
    ASSERT_TRUE(sender->send(b));

    // Two pictures wait in a queue of three. Just topping up would leave them ahead of the idle
    // frame, so they have to be drained before the fill.
    sender->showIdle();
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{3, 3}));
    const size_t madeAfterFirst = allocator->createdCount();
    sender->showIdle();
    // The queue already holds nothing but idle frames, so a second call has no work and allocates
    // nothing.
    EXPECT_EQ(allocator->createdCount(), madeAfterFirst);

    scheduler->advance(8ms);
    for (const auto& sent : host->sentSamples()) {
        EXPECT_NE(sent.sample, a);
        EXPECT_NE(sent.sample, b);
    }
    // Topped up again once the extension took some.
    sender->showIdle();
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{3, 3}));
}

TEST_F(SinkSenderTest, DisconnectDrainsAndStopsTheSinkOnlyWhenLinked) {
    sender->disconnect();
    EXPECT_EQ(system->stopCount(), 0u);

    ASSERT_TRUE(sender->connect());
    // Fetched before disconnecting, so the drained queue can still be inspected afterwards.
    auto queue = host->sinkQueue();
    sender->disconnect();
    scheduler->runUntilIdle();
    EXPECT_EQ(system->stopCount(), 1u);
    EXPECT_EQ(queue->count(), 0);
    EXPECT_EQ(sender->queueFill(), std::nullopt);
    EXPECT_EQ(log->texts("sink").back(), "sink stream stopped");
}

TEST_F(SinkSenderTest, VanishedCameraIsDroppedAndReopenedInOneConnect) {
    ASSERT_TRUE(sender->connect());
    auto oldQueue = host->sinkQueue();
    unloadExtension();
    // The held link is found to be gone and dropped, and the same call tries a new open, whose
    // failure is the one reported.
    EXPECT_FALSE(sender->connect());
    EXPECT_EQ(sender->failure(), SinkOpenFailure::deviceNotFound());
    EXPECT_EQ(oldQueue->count(), 0);  // drained when dropped

    loadExtension();
    ASSERT_TRUE(sender->connect());
    EXPECT_EQ(sender->failure(), std::nullopt);
    // The old queue is still held by the test, so the new one cannot sit at the same address by
    // chance.
    EXPECT_NE(host->sinkQueue(), oldQueue);
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{3, 3}));
}

TEST_F(SinkSenderTest, ProcessWithAnotherSigningIdentifierIsRefused) {
    auto stranger = senderFor(openerFor({99, std::string("com.example.Other")}));
    EXPECT_FALSE(stranger->connect());
    // The refusal comes when the stream is started, not when the device is looked up, and carries
    // the system's status.
    EXPECT_EQ(stranger->failure(), SinkOpenFailure::startFailed(platform::cmio::illegalOperationError));
}

// A link that answers as the test says, over a queue of any capacity.
class FakeLink final : public SinkLink {
public:
    explicit FakeLink(int32_t capacity) : queue_{platform::SimpleQueue::create(capacity)} {}
    const SinkQueue& queue() const override { return queue_; }
    platform::cmio::ObjectID deviceID() const override { return 40; }
    platform::cmio::ObjectID streamID() const override { return 42; }
    bool isPresent() const override {
        // The hook is cleared before it runs, so a hook that calls connect and arrives here again
        // does not recurse. The presence flag is read after the hook, so the hook may change it.
        if (auto during = std::exchange(duringPresenceCheck, nullptr)) during();
        return present;
    }
    void stop() const override { ++stops; }

    bool present = true;
    // Mutable because the link interface declares stop and the presence check const.
    mutable int stops = 0;
    // Runs once, inside the next presence check.
    mutable std::function<void()> duringPresenceCheck;

private:
    SinkQueue queue_;
};

TEST(SinkSenderUnitTest, QueueCapacityIsReadNotAssumed) {
    auto scheduler = sim::Scheduler::create();
    auto allocator = std::make_shared<platform::DefaultPixelBufferAllocator>();
    auto link = std::make_shared<FakeLink>(5);
    SinkSender sender([link] { return link; }, [] { return std::nullopt; },
                      [allocator] { return makeIdleFrame(*allocator); }, scheduler->hostClock(),
                      scheduler->wallClock());
    ASSERT_TRUE(sender.connect());
    // Five differs from the extension's capacity of three; a sender that assumed three would show
    // {3, 5}.
    EXPECT_EQ(sender.queueFill(), (std::pair<int32_t, int32_t>{5, 5}));
    sender.disconnect();
    EXPECT_EQ(link->stops, 1);
}

TEST(SinkSenderUnitTest, MissingIdleFrameLeavesTheQueueAlone) {
    auto scheduler = sim::Scheduler::create();
    auto link = std::make_shared<FakeLink>(3);
    SinkSender sender([link] { return link; }, [] { return std::nullopt; }, [] { return nullptr; },
                      scheduler->hostClock(), scheduler->wallClock());
    // Having no idle frame does not make connect fail; the link is kept with an empty queue.
    ASSERT_TRUE(sender.connect());
    EXPECT_EQ(sender.queueFill(), (std::pair<int32_t, int32_t>{0, 3}));
    sender.showIdle();
    EXPECT_EQ(sender.queueFill(), (std::pair<int32_t, int32_t>{0, 3}));
}

TEST(SinkSenderUnitTest, ConnectWhileAnOpenRunsReturnsFalseAndKeepsTheFailure) {
    auto scheduler = sim::Scheduler::create();
    auto link = std::make_shared<FakeLink>(3);
    // The two promises replace timing guesses: one reports that the second open has begun, the
    // other holds it there until the test lets go.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> opens = 0;
    SinkSender sender(
        [&] {
            if (opens++ == 0) return std::shared_ptr<SinkLink>();  // the first open fails
            entered.set_value();
            released.wait();
            return std::shared_ptr<SinkLink>(link);
        },
        [] { return SinkOpenFailure::deviceNotFound(); }, [] { return nullptr; }, scheduler->hostClock(),
        scheduler->wallClock());

    ASSERT_FALSE(sender.connect());
    ASSERT_EQ(sender.failure(), SinkOpenFailure::deviceNotFound());

    auto slow = std::async(std::launch::async, [&] { return sender.connect(); });
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(sender.connect());
    EXPECT_EQ(sender.failure(), SinkOpenFailure::deviceNotFound());
    // The failed open and the slow one. The connect in between was turned away without calling the
    // opener.
    EXPECT_EQ(opens.load(), 2);
    release.set_value();
    ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(slow.get());
    EXPECT_EQ(sender.failure(), std::nullopt);
}

TEST(SinkSenderUnitTest, VanishedLinkIsDrainedDroppedAndReopened) {
    auto scheduler = sim::Scheduler::create();
    auto first = std::make_shared<FakeLink>(3);
    first->present = false;
    int opens = 0;
    SinkSender sender([&] { return ++opens == 1 ? first : std::make_shared<FakeLink>(3); },
                      [] { return std::nullopt; }, [] { return nullptr; }, scheduler->hostClock(),
                      scheduler->wallClock());
    ASSERT_TRUE(sender.connect());
    // The idle maker returns null, so the queue starts empty; this sample gives the drain
    // something to remove.
    ASSERT_TRUE(first->queue().queue->enqueue(platform::SampleBuffer::createWithoutImage({})));
    EXPECT_TRUE(sender.connect());  // absent: drained, dropped and reopened
    EXPECT_EQ(first->queue().queue->count(), 0);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(first->stops, 0);  // a vanished device's stream is not stopped
}

TEST(SinkSenderUnitTest, LinkReplacedDuringThePresenceCheckIsKept) {
    auto scheduler = sim::Scheduler::create();
    auto first = std::make_shared<FakeLink>(3);
    auto replacement = std::make_shared<FakeLink>(3);
    auto third = std::make_shared<FakeLink>(3);
    first->present = false;
    // The third link should stay unused. It is there so that a needless reopen shows up in the
    // checks instead of running off the list.
    std::vector<std::shared_ptr<FakeLink>> links{first, replacement, third};
    size_t opens = 0;
    std::unique_ptr<SinkSender> sender;
    sender = std::make_unique<SinkSender>([&] { return links.at(opens++); }, [] { return std::nullopt; },
                                          [] { return nullptr; }, scheduler->hostClock(), scheduler->wallClock());
    ASSERT_TRUE(sender->connect());
    // While this call checks the first link, another one finds it gone and replaces it.
    first->duringPresenceCheck = [&] { EXPECT_TRUE(sender->connect()); };
    EXPECT_TRUE(sender->connect());
    EXPECT_EQ(opens, 2u);
    ASSERT_TRUE(sender->send(platform::SampleBuffer::createWithoutImage({})));
    EXPECT_EQ(replacement->queue().queue->count(), 1);
    EXPECT_EQ(third->queue().queue->count(), 0);
    sender->disconnect();
    EXPECT_EQ(replacement->stops, 1);
}

TEST(SinkSenderUnitTest, OpenersFailureIsReadWithoutTheSendersLock) {
    auto scheduler = sim::Scheduler::create();
    std::unique_ptr<SinkSender> sender;
    bool senderUnlocked = false;
    // Declared outside the callback because a future from std::async waits in its destructor. A
    // local one would block inside the callback, and for good if the sender's lock were held
    // there.
    std::future<std::optional<std::pair<int32_t, int32_t>>> probe;
    sender = std::make_unique<SinkSender>(
        [] { return std::shared_ptr<SinkLink>(); },
        [&] {
            // Another thread using the sender meanwhile is not held up.
            probe = std::async(std::launch::async, [&] { return sender->queueFill(); });
            // The limited wait turns a held lock into a false flag instead of a hang.
            senderUnlocked = probe.wait_for(10s) == std::future_status::ready;
            return std::optional(SinkOpenFailure::deviceNotFound());
        },
        [] { return nullptr; }, scheduler->hostClock(), scheduler->wallClock());
    EXPECT_FALSE(sender->connect());
    probe.wait();
    EXPECT_TRUE(senderUnlocked);
    EXPECT_EQ(sender->failure(), SinkOpenFailure::deviceNotFound());
}

// Off the main queue: every call that may wait for the system runs on the link queue, and connect
// and disconnect return at once with the link as it stands.
TEST(SinkSenderUnitTest, WithLinkQueuesOpensChecksAndStopsRunOffTheCallerAndLandLater) {
    auto scheduler = sim::Scheduler::create();
    auto first = std::make_shared<FakeLink>(3);
    auto second = std::make_shared<FakeLink>(3);
    int opens = 0;
    bool fails = true;
    auto sender = std::make_shared<SinkSender>(
        [&]() -> std::shared_ptr<SinkLink> {
            ++opens;
            if (fails) return nullptr;
            // The first open fails, the second gives the first link, and later ones give the
            // second link.
            return opens <= 2 ? first : second;
        },
        [] { return SinkOpenFailure::deviceNotFound(); },
        [allocator = std::make_shared<platform::DefaultPixelBufferAllocator>()] { return makeIdleFrame(*allocator); },
        scheduler->hostClock(), scheduler->wallClock(),
        SinkSender::LinkQueues{scheduler->makeSerialQueue("lumivane.sink"), scheduler->makeSerialQueue("main")});

    EXPECT_FALSE(sender->connect());
    EXPECT_FALSE(sender->connect());  // one open at a time
    // Neither connect ran the opener on the caller; the work is still queued.
    EXPECT_EQ(opens, 0);
    scheduler->runUntilIdle();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(sender->failure(), SinkOpenFailure::deviceNotFound());

    fails = false;
    // False although this open will succeed, because the answer reflects the link at the time of
    // the call.
    EXPECT_FALSE(sender->connect());
    scheduler->runUntilIdle();
    EXPECT_EQ(sender->failure(), std::nullopt);
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{3, 3}));

    // Linked: connect answers at once and checks the link meanwhile; a link found gone is dropped
    // and another opened.
    first->present = false;
    EXPECT_TRUE(sender->connect());
    // Still full: the check that finds the link gone has not run yet.
    EXPECT_EQ(first->queue().queue->count(), 3);
    scheduler->runUntilIdle();
    EXPECT_EQ(first->queue().queue->count(), 0);
    // One failed open, one for the first link and one for its replacement.
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(sender->queueFill(), (std::pair<int32_t, int32_t>{3, 3}));

    sender->disconnect();
    // The sender lets go of the link at once, while the stop itself waits for the link queue.
    EXPECT_EQ(sender->queueFill(), std::nullopt);
    EXPECT_EQ(second->stops, 0);
    scheduler->runUntilIdle();
    EXPECT_EQ(second->stops, 1);
}

}  // namespace
}  // namespace lumivane::framepath::testing
