/*
 * Drives the simulated camera extension host from both ends: as an extension that builds a
 * provider, device and streams, and as the system that starts, stops and reads them. Fake sources
 * give the answers a test sets and log what they were asked, so a test checks both the host's
 * result and the calls behind it. Tests that need published streams call `load` first; sink tests
 * then start the sink, enqueue samples on its queue and consume them through the stream. Time is
 * virtual: a completion runs inside the consume call or waits until the test advances the
 * scheduler, so nothing sleeps.
 */
#include "platform/sim/camera_extension_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/scheduler.h"

namespace lumivane::sim {
namespace {

using namespace std::chrono_literals;
using platform::Error;
using platform::MediaTime;
using platform::SampleBuffer;
using platform::Status;
using platform::camext::Client;
using platform::camext::DeviceProperties;
using platform::camext::Property;
using platform::camext::PropertySet;
using platform::camext::ProviderProperties;
using platform::camext::ScheduledOutput;
using platform::camext::StreamClockType;
using platform::camext::StreamDirection;
using platform::camext::StreamFormat;
using platform::camext::StreamProperties;
using Mode = CameraExtensionHost::CompletionMode;

// Accepts clients and refuses property changes with fixed answers. The tests use only its identity
// and its lifetime, so it logs nothing.
class FakeProviderSource final : public platform::camext::ProviderSource {
public:
    bool connectClient(const Client&) override { return true; }
    void disconnectClient(const Client&) override {}
    PropertySet availableProperties() const override { return {}; }
    ProviderProperties providerProperties(const PropertySet&) const override { return {}; }
    bool setProviderProperties(const ProviderProperties&) override { return false; }
};

// Stands in for the device's source in the same way: empty answers, with tests looking only at
// which object it is and whether it is still alive.
class FakeDeviceSource final : public platform::camext::DeviceSource {
public:
    PropertySet availableProperties() const override { return {}; }
    DeviceProperties deviceProperties(const PropertySet&) const override { return {}; }
    bool setDeviceProperties(const DeviceProperties&) override { return false; }
};

// A stream source whose answers the test sets, and which notes what the system asked of it.
class FakeStreamSource final : public platform::camext::StreamSource {
public:
    // True by default, so tests that are not about authorization get past it without setup.
    bool authorizes = true;
    // Absent by default, in which case the host falls back to a sink queue of capacity 1.
    std::optional<int64_t> sinkBufferQueueSize;
    // An empty status means success, so starts and stops succeed until a test puts an error here
    // or in `stopStatus`.
    Status startStatus;
    Status stopStatus;

    // Runs inside `startStream`, to see the system's state at that moment.
    std::function<void()> onStart;

    // One log for authorize, start and stop together, so that a comparison also checks their
    // order. Property queries are kept apart in `propertyRequests` and do not appear here.
    std::vector<std::string> calls;
    // Grows with each question, refused ones included, because the ID is noted before the answer
    // is given.
    std::vector<std::string> authorizedClientIDs;
    // `streamProperties` is a query; noting the question does not change any answer.
    mutable std::vector<PropertySet> propertyRequests;

    std::vector<StreamFormat> formats() const override { return {}; }
    PropertySet availableProperties() const override { return {Property::streamSinkBufferQueueSize}; }
    StreamProperties streamProperties(const PropertySet& properties) const override {
        propertyRequests.push_back(properties);
        StreamProperties answer;
        // Fills in the size only when the request names it. A caller that asked for the wrong
        // property would see no size at all, just as if the test had set none.
        if (properties.contains(Property::streamSinkBufferQueueSize)) answer.sinkBufferQueueSize = sinkBufferQueueSize;
        return answer;
    }
    bool setStreamProperties(const StreamProperties&) override { return false; }
    bool authorizedToStartStream(const Client& client) override {
        calls.push_back("authorize");
        authorizedClientIDs.push_back(client.clientID);
        return authorizes;
    }
    Status startStream() override {
        calls.push_back("start");
        // Runs before the status is returned, so the hook sees the host in the middle of its own
        // start call.
        if (onStart) onStart();
        return startStatus;
    }
    Status stopStream() override {
        calls.push_back("stop");
        return stopStatus;
    }
};

// One consume answer as the completion saw it.
struct Answer {
    std::shared_ptr<SampleBuffer> sample;
    uint64_t sequenceNumber = 0;
    uint32_t discontinuity = 0;
    bool hasMore = false;
    std::optional<Error> error;
    // Virtual time at which the completion ran, not the time of the consume; the delay tests
    // compare the two.
    uint64_t atNs = 0;
};

// Stamps samples at 30 frames a second: frame 3 gets 3/30, or 0.1 s, and the third time is left
// invalid. There is no image, since the tests tell samples apart by pointer.
std::shared_ptr<SampleBuffer> makeSample(int64_t frame) {
    const auto frameDuration = MediaTime::make(1, 30);
    return SampleBuffer::createWithoutImage({frameDuration, MediaTime::make(frame, 30), MediaTime::invalidTime()});
}

// One recognisable error, compared by value to show that the host hands a source's or a test's
// error back unchanged.
const Error refusal{"test.domain", -12, "Refused by the test."};
// The client that owns the sink in these tests. `otherClient` differs from it in every field, so
// mixing up the two shows in authorization logs and in consume answers.
const Client appClient{"2F1A9C3E-0B7D-4E52-9A61-5C3D8E7F1A20", 4242, "app.lumivane.Lumivane"};
const Client otherClient{"8C0D6B1E-3F2A-4D75-B9E4-71A2C5D3E9F8", 777, std::nullopt};

// GoogleTest builds a new fixture object for each test, so scheduler, host and fakes start fresh
// and no records or sequence numbers carry over from another test.
class CameraExtensionHostTest : public ::testing::Test {
protected:
    // Plays the extension's process entry: a provider with one device carrying both streams. The
    // sink stream is added first, so the host must find each stream by its direction.
    void load() {
        provider = host->makeProvider(providerSource, nullptr);
        device = host->makeDevice("Lumivane", "device-id", std::string("legacy-id"), deviceSource);
        output = host->makeStream("Lumivane", "output-id", StreamDirection::source, StreamClockType::hostTime,
                                  outputSource);
        sink = host->makeStream("Lumivane.Sink", "sink-id", StreamDirection::sink, StreamClockType::hostTime,
                                sinkSource);
        // A failing `ASSERT_` macro returns from the function it stands in, which must therefore
        // return void. Helpers that return a value, such as `startSinkWith`, have to use `EXPECT_`
        // instead.
        ASSERT_EQ(device->addStream(sink), std::nullopt);
        ASSERT_EQ(device->addStream(output), std::nullopt);
        ASSERT_EQ(provider->addDevice(device), std::nullopt);
        // Comes last: the host publishes the provider, its device and the streams only from this
        // call on.
        host->startService(provider);
    }

    // Loads, starts the sink for the app with room for `capacity` buffers and fills it with `count`.
    std::vector<std::shared_ptr<SampleBuffer>> startSinkWith(int64_t capacity, int count) {
        load();
        // Must be set before the start, because the host reads the size while starting the sink
        // and creates the queue from it.
        sinkSource->sinkBufferQueueSize = capacity;
        EXPECT_TRUE(host->startSink(appClient).authorized);
        std::vector<std::shared_ptr<SampleBuffer>> samples;
        for (int i = 0; i < count; ++i) {
            samples.push_back(makeSample(i));
            // Callers keep `count` within `capacity`. With 4 and 2, two samples wait in the queue
            // and two places stay free.
            EXPECT_TRUE(host->sinkQueue()->enqueue(samples.back()));
        }
        // The caller shares ownership of the samples, in queue order, so it can compare answers by
        // pointer. A test that watches a sample's lifetime must first drop its own reference.
        return samples;
    }

    // Consumes as `client`, appending the answer to `answers` whenever it arrives.
    void consume(std::vector<Answer>& answers, const Client& client = appClient) {
        // The completion keeps a reference to `answers`, so the vector must outlive any answer
        // still waiting on the scheduler.
        sink->consumeSampleBuffer(client, [&answers, this](std::shared_ptr<SampleBuffer> sample,
                                                           uint64_t sequenceNumber, uint32_t discontinuity,
                                                           bool hasMore, std::optional<Error> error) {
            answers.push_back({std::move(sample), sequenceNumber, discontinuity, hasMore, std::move(error),
                               scheduler->nowNs()});
        });
    }

    // Declared before `host` because members are initialized in declaration order and the host's
    // initializer takes its queue and clock from the scheduler.
    std::shared_ptr<Scheduler> scheduler = Scheduler::create();
    std::shared_ptr<CameraExtensionHost> host =
        CameraExtensionHost::create(scheduler->makeSerialQueue("framework"), scheduler->hostClock());

    // The fixture's pointers are what keep the sources alive, since the provider, device and
    // streams hold them weakly. Resetting one here makes the matching source vanish.
    std::shared_ptr<FakeProviderSource> providerSource = std::make_shared<FakeProviderSource>();
    std::shared_ptr<FakeDeviceSource> deviceSource = std::make_shared<FakeDeviceSource>();
    std::shared_ptr<FakeStreamSource> outputSource = std::make_shared<FakeStreamSource>();
    std::shared_ptr<FakeStreamSource> sinkSource = std::make_shared<FakeStreamSource>();

    // Null until `load` or the test itself fills them.
    std::shared_ptr<platform::camext::Provider> provider;
    std::shared_ptr<platform::camext::Device> device;
    std::shared_ptr<platform::camext::Stream> output;
    std::shared_ptr<platform::camext::Stream> sink;
};

// Loading

TEST_F(CameraExtensionHostTest, NothingIsPublishedBeforeTheServiceStarts) {
    provider = host->makeProvider(providerSource, nullptr);
    device = host->makeDevice("Lumivane", "device-id", std::nullopt, deviceSource);
    ASSERT_EQ(provider->addDevice(device), std::nullopt);

    // The device has already been added to the provider, yet the host shows neither, since adding
    // alone does not publish.
    EXPECT_EQ(host->provider(), nullptr);
    EXPECT_EQ(host->device(), nullptr);
    EXPECT_EQ(host->outputStream(), nullptr);
    EXPECT_EQ(host->sinkStream(), nullptr);
    // With no stream to ask, a start is reported as not authorized rather than as a failed start.
    EXPECT_FALSE(host->startOutputStream(appClient).authorized);
    EXPECT_FALSE(host->startSink(appClient).authorized);
}

TEST_F(CameraExtensionHostTest, LoadedProviderPublishesItsDeviceAndFindsEachStreamByDirection) {
    load();

    EXPECT_EQ(host->provider(), provider);
    EXPECT_EQ(provider->source(), providerSource);
    EXPECT_EQ(provider->devices(), std::vector{device});

    ASSERT_EQ(host->device(), device);
    EXPECT_EQ(device->localizedName(), "Lumivane");
    EXPECT_EQ(device->deviceID(), "device-id");
    EXPECT_EQ(device->legacyDeviceID(), "legacy-id");
    EXPECT_EQ(device->source(), deviceSource);
    // Streams are listed in the order they were added, sink first. Taking the first stream as the
    // output would therefore fail the checks below.
    EXPECT_EQ(device->streams(), (std::vector{sink, output}));

    ASSERT_EQ(host->outputStream(), output);
    EXPECT_EQ(output->localizedName(), "Lumivane");
    EXPECT_EQ(output->streamID(), "output-id");
    EXPECT_EQ(output->direction(), StreamDirection::source);
    EXPECT_EQ(output->clockType(), StreamClockType::hostTime);
    EXPECT_EQ(output->source(), outputSource);

    ASSERT_EQ(host->sinkStream(), sink);
    EXPECT_EQ(sink->streamID(), "sink-id");
    EXPECT_EQ(sink->direction(), StreamDirection::sink);
    EXPECT_EQ(sink->source(), sinkSource);
}

TEST_F(CameraExtensionHostTest, RefusedDeviceIsReturnedAndNotAdded) {
    // Must be set before `addDevice`, which is the call that gives the refusal back.
    host->refuseDevices(refusal);
    provider = host->makeProvider(providerSource, nullptr);
    device = host->makeDevice("Lumivane", "device-id", std::nullopt, deviceSource);

    EXPECT_EQ(provider->addDevice(device), refusal);
    EXPECT_TRUE(provider->devices().empty());
    // A provider without devices can still be started; the host then simply has no device to show.
    host->startService(provider);
    EXPECT_EQ(host->device(), nullptr);
}

TEST_F(CameraExtensionHostTest, RefusedStreamIsReturnedAndNotAdded) {
    // The refusal applies when a stream is added to a device, so neither a provider nor a started
    // service is needed here.
    host->refuseStreams(refusal);
    device = host->makeDevice("Lumivane", "device-id", std::nullopt, deviceSource);
    output = host->makeStream("Lumivane", "output-id", StreamDirection::source, StreamClockType::hostTime,
                              outputSource);

    EXPECT_EQ(device->addStream(output), refusal);
    EXPECT_TRUE(device->streams().empty());
}

TEST_F(CameraExtensionHostTest, ObjectsHoldTheirSourcesWeakly) {
    load();
    // Expires only if the host and the stream hold no owning reference, because the fixture drops
    // its own one below.
    const std::weak_ptr<FakeStreamSource> weakSink = sinkSource;

    providerSource.reset();
    deviceSource.reset();
    outputSource.reset();
    sinkSource.reset();

    EXPECT_TRUE(weakSink.expired());
    EXPECT_EQ(provider->source(), nullptr);
    EXPECT_EQ(device->source(), nullptr);
    EXPECT_EQ(output->source(), nullptr);
    EXPECT_EQ(sink->source(), nullptr);
    // A stream whose source is gone has nobody to grant access, so starts are turned down at the
    // authorization step and no sink queue is made.
    EXPECT_FALSE(host->startOutputStream(appClient).authorized);
    EXPECT_FALSE(host->authorizeSinkClient(appClient));
    EXPECT_FALSE(host->startSink(appClient).authorized);
    EXPECT_EQ(host->sinkQueue(), nullptr);
    // Stopping has no authorization step, so a missing source shows up as an error instead of a
    // quiet success.
    EXPECT_NE(host->stopOutputStream(), std::nullopt);
    EXPECT_NE(host->stopSink(), std::nullopt);
}

// Readers of the output stream

TEST_F(CameraExtensionHostTest, ReaderStartsTheOutputStreamOnlyOnceAuthorized) {
    const Error startFailure{"test.domain", 3, "Cannot start."};
    struct Case {
        const char* name;
        bool authorizes;
        Status startStatus;
        bool expectAuthorized;
        Status expectStatus;
        std::vector<std::string> expectCalls;
    };
    // A refused client ends at the authorization, so `startStream` is not called. In the last row
    // the source would fail to start, but the expected status stays empty because that failure is
    // never reached.
    const std::vector<Case> cases = {
        {"authorized and started", true, std::nullopt, true, std::nullopt, {"authorize", "start"}},
        {"authorized, start fails", true, startFailure, true, startFailure, {"authorize", "start"}},
        {"refused", false, std::nullopt, false, std::nullopt, {"authorize"}},
        {"refused, start would fail", false, startFailure, false, std::nullopt, {"authorize"}},
    };
    load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one loaded host and one fake, so the logs are emptied to leave only this
        // case's calls.
        outputSource->calls.clear();
        outputSource->authorizedClientIDs.clear();
        outputSource->authorizes = c.authorizes;
        outputSource->startStatus = c.startStatus;

        const auto outcome = host->startOutputStream(otherClient);

        EXPECT_EQ(outcome.authorized, c.expectAuthorized);
        EXPECT_EQ(outcome.status, c.expectStatus);
        EXPECT_EQ(outputSource->calls, c.expectCalls);
        EXPECT_EQ(outputSource->authorizedClientIDs, std::vector<std::string>{otherClient.clientID});
        // Starting the output must not ask the sink's source anything, though both streams belong
        // to the same device.
        EXPECT_TRUE(sinkSource->calls.empty());
    }
}

TEST_F(CameraExtensionHostTest, StoppingTheOutputStreamReturnsTheSourcesAnswer) {
    load();
    outputSource->stopStatus = refusal;

    // No start came before this, and the stop still reaches the source and brings back its status.
    EXPECT_EQ(host->stopOutputStream(), refusal);
    EXPECT_EQ(outputSource->calls, std::vector<std::string>{"stop"});
}

// The sink

TEST_F(CameraExtensionHostTest, SinkClientAuthorizationIsTheSinkStreamsAnswer) {
    load();
    sinkSource->authorizes = false;
    EXPECT_FALSE(host->authorizeSinkClient(appClient));

    sinkSource->authorizes = true;
    EXPECT_TRUE(host->authorizeSinkClient(appClient));
    // The ID appears twice because the refused question is logged as well as the granted one.
    EXPECT_EQ(sinkSource->authorizedClientIDs, (std::vector{appClient.clientID, appClient.clientID}));
    // Asking for authorization is a question only: no start follows, even after a yes.
    EXPECT_EQ(sinkSource->calls, (std::vector<std::string>{"authorize", "authorize"}));
    EXPECT_TRUE(outputSource->calls.empty());
}

TEST_F(CameraExtensionHostTest, RefusedSinkStartLeavesTheRunningSinkUntouched) {
    auto samples = startSinkWith(4, 2);
    const auto queue = host->sinkQueue();
    // Drops the authorize and start entries left by `startSinkWith`, so the checks below see only
    // the refused attempt.
    sinkSource->calls.clear();
    sinkSource->propertyRequests.clear();

    sinkSource->authorizes = false;
    const auto outcome = host->startSink(otherClient);

    EXPECT_FALSE(outcome.authorized);
    EXPECT_EQ(outcome.status, std::nullopt);
    EXPECT_EQ(sinkSource->calls, std::vector<std::string>{"authorize"});
    // The queue size is not even asked for, which shows that the refusal ends the start before a
    // new queue could be made.
    EXPECT_TRUE(sinkSource->propertyRequests.empty());
    // The same queue object with both samples still in it: a refused newcomer must not cost the
    // running client its buffers.
    EXPECT_EQ(host->sinkQueue(), queue);
    EXPECT_EQ(queue->count(), 2);
    // The first client still owns the sink.
    std::vector<Answer> answers;
    consume(answers);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].sample, samples[0]);
    EXPECT_EQ(answers[0].error, std::nullopt);
}

TEST_F(CameraExtensionHostTest, RefusedFirstSinkStartMakesNoQueue) {
    load();
    sinkSource->authorizes = false;

    EXPECT_FALSE(host->startSink(appClient).authorized);
    // A refusal leaves no queue at all, unlike an authorized start that fails, which does leave
    // one behind.
    EXPECT_EQ(host->sinkQueue(), nullptr);
    EXPECT_EQ(sinkSource->calls, std::vector<std::string>{"authorize"});
}

TEST_F(CameraExtensionHostTest, SinkQueueCapacityIsTheSinkBufferQueueSizeProperty) {
    struct Case {
        std::optional<int64_t> size;
        int32_t expectCapacity;
    };
    // The capacity is the size held within 1 and the largest `int32_t`. Absent, 0 and -3 all
    // become 1, and 2147483648, one past the limit, becomes 2147483647 instead of wrapping to a
    // negative number.
    const std::vector<Case> cases = {
        {8, 8},
        {1, 1},
        {std::nullopt, 1},
        {0, 1},
        {-3, 1},
        {int64_t{std::numeric_limits<int32_t>::max()} + 1, std::numeric_limits<int32_t>::max()},
    };
    load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size ? std::to_string(*c.size) : "absent");
        sinkSource->sinkBufferQueueSize = c.size;
        sinkSource->propertyRequests.clear();

        // The sink is not stopped between cases, so each start must also replace the queue of a
        // sink that is still running.
        ASSERT_TRUE(host->startSink(appClient).authorized);

        ASSERT_NE(host->sinkQueue(), nullptr);
        EXPECT_EQ(host->sinkQueue()->capacity(), c.expectCapacity);
        // Exactly one request per start, naming just this property.
        EXPECT_EQ(sinkSource->propertyRequests, std::vector{PropertySet{Property::streamSinkBufferQueueSize}});
    }
}

TEST_F(CameraExtensionHostTest, SinkQueueIsReadyWhenTheSinkStreamStarts) {
    load();
    sinkSource->sinkBufferQueueSize = 3;
    std::shared_ptr<platform::SimpleQueue> queueSeenAtStart;
    std::vector<Answer> answersAtStart;
    // An extension may start consuming from inside its start.
    sinkSource->onStart = [&] {
        queueSeenAtStart = host->sinkQueue();
        consume(answersAtStart);
    };

    const auto outcome = host->startSink(appClient);

    EXPECT_TRUE(outcome.authorized);
    EXPECT_EQ(outcome.status, std::nullopt);
    ASSERT_NE(queueSeenAtStart, nullptr);
    EXPECT_EQ(queueSeenAtStart, host->sinkQueue());
    EXPECT_EQ(queueSeenAtStart->capacity(), 3);
    // The queue is still empty at this point, so the answer carries no sample, but it comes at
    // once and without an error.
    ASSERT_EQ(answersAtStart.size(), 1u);
    EXPECT_EQ(answersAtStart[0].error, std::nullopt);
}

TEST_F(CameraExtensionHostTest, EachSinkStartMakesAFreshQueue) {
    startSinkWith(4, 2);
    const auto first = host->sinkQueue();

    EXPECT_EQ(host->stopSink(), std::nullopt);
    EXPECT_EQ(host->sinkQueue(), first);  // still there to inspect after the stop
    // Stopping does not drain the queue; the two samples stay until the next start replaces it.
    EXPECT_EQ(first->count(), 2);
    ASSERT_TRUE(host->startSink(appClient).authorized);

    EXPECT_NE(host->sinkQueue(), first);
    EXPECT_EQ(host->sinkQueue()->count(), 0);
    EXPECT_EQ(sinkSource->calls, (std::vector<std::string>{"authorize", "start", "stop", "authorize", "start"}));
}

TEST_F(CameraExtensionHostTest, FailedSinkStartReturnsTheErrorAndLeavesNoSinkRunning) {
    load();
    sinkSource->startStatus = refusal;

    const auto outcome = host->startSink(appClient);

    // Authorization and start are reported separately: the client was allowed in, and only the
    // start went wrong.
    EXPECT_TRUE(outcome.authorized);
    EXPECT_EQ(outcome.status, refusal);
    ASSERT_NE(host->sinkQueue(), nullptr);
    // Puts a sample in the queue so that the missing sample below can only mean the consume was
    // turned down, not that there was nothing to take.
    ASSERT_TRUE(host->sinkQueue()->enqueue(makeSample(0)));
    std::vector<Answer> answers;
    consume(answers);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].sample, nullptr);
    EXPECT_NE(answers[0].error, std::nullopt);
    // The refused consume left the sample where it was.
    EXPECT_EQ(host->sinkQueue()->count(), 1);
}

// Consuming

TEST_F(CameraExtensionHostTest, ImmediateConsumeAnswersInOrderWithRisingSequenceNumbersAndHasMore) {
    const auto samples = startSinkWith(4, 3);
    std::vector<Answer> answers;

    // One consume more than there are samples, to reach the empty queue.
    for (int i = 0; i < 4; ++i) consume(answers);

    // Every answer arrived inside its consume call: nothing ran on the scheduler.
    ASSERT_EQ(answers.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].sample, samples[i]);
        // Numbers begin at 1, which leaves 0 for answers without a buffer.
        EXPECT_EQ(answers[i].sequenceNumber, i + 1);
        // Tells whether samples remain after this one was taken: with three queued, the first two
        // answers say true and the third says false.
        EXPECT_EQ(answers[i].hasMore, i < 2);
        EXPECT_EQ(answers[i].discontinuity, platform::camext::discontinuityNone);
        EXPECT_EQ(answers[i].error, std::nullopt);
    }
    // An empty queue answers with no buffer, no number and no error.
    EXPECT_EQ(answers[3].sample, nullptr);
    EXPECT_EQ(answers[3].sequenceNumber, 0u);
    EXPECT_FALSE(answers[3].hasMore);
    EXPECT_EQ(answers[3].error, std::nullopt);
    // Counts consume calls, not delivered samples, so the one on the empty queue is included.
    EXPECT_EQ(host->consumeCount(), 4u);
    EXPECT_EQ(host->sinkQueue()->count(), 0);
}

TEST_F(CameraExtensionHostTest, DelayedConsumeAnswersOnTheFrameworkQueueExactlyAfterTheDelay) {
    const auto samples = startSinkWith(4, 2);
    host->setCompletionMode(Mode::delayed, 5ms);
    const uint64_t consumedAt = scheduler->nowNs();
    std::vector<Answer> answers;

    consume(answers);
    consume(answers);

    // The buffers left the queue at the consume; only the answers wait.
    EXPECT_EQ(host->sinkQueue()->count(), 0);
    EXPECT_EQ(host->consumeCount(), 2u);
    // Stops one nanosecond short, at 4,999,999 ns, to show that the answers are not early; the
    // next step lands exactly on 5 ms.
    scheduler->advance(5ms - 1ns);
    EXPECT_TRUE(answers.empty());
    scheduler->advance(1ns);
    ASSERT_EQ(answers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Both consumes were made at the same moment, so both answers fall due together and still
        // arrive in the order of the calls.
        EXPECT_EQ(answers[i].atNs, consumedAt + 5'000'000);
        EXPECT_EQ(answers[i].sample, samples[i]);
        EXPECT_EQ(answers[i].sequenceNumber, i + 1);
    }
    // Settled at the consume, not on delivery: one sample was left when the first was taken,
    // although the queue is empty by the time this answer arrives.
    EXPECT_TRUE(answers[0].hasMore);
    EXPECT_FALSE(answers[1].hasMore);
}

TEST_F(CameraExtensionHostTest, LostConsumeIsNeverAnsweredAndItsBufferIsGone) {
    auto samples = startSinkWith(4, 2);
    const std::weak_ptr<SampleBuffer> lostSample = samples[0];
    // Gives up the test's own reference, so the weak pointer now tells whether anything else still
    // holds the sample. After this, `samples[0]` is the one queued second.
    samples.erase(samples.begin());
    host->setCompletionMode(Mode::lost);
    std::vector<Answer> answers;

    consume(answers);
    scheduler->advance(10s);

    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(host->consumeCount(), 1u);
    EXPECT_TRUE(lostSample.expired());
    // The lost consume took one of the two samples from the queue.
    EXPECT_EQ(host->sinkQueue()->count(), 1);

    // The lost buffer kept its sequence number.
    host->setCompletionMode(Mode::immediate);
    consume(answers);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].sample, samples[0]);
    EXPECT_EQ(answers[0].sequenceNumber, 2u);
}

TEST_F(CameraExtensionHostTest, SequenceNumbersGoOnAcrossSinkRestarts) {
    startSinkWith(4, 1);
    std::vector<Answer> answers;
    consume(answers);
    ASSERT_EQ(host->stopSink(), std::nullopt);
    // This start makes a new queue, but the numbering belongs to the host: the first sample was 1
    // and the next is 2, not 1 again.
    ASSERT_TRUE(host->startSink(appClient).authorized);
    ASSERT_TRUE(host->sinkQueue()->enqueue(makeSample(7)));

    consume(answers);

    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].sequenceNumber, 1u);
    EXPECT_EQ(answers[1].sequenceNumber, 2u);
}

TEST_F(CameraExtensionHostTest, ConsumeWithoutARunningSinkForTheClientIsAnsweredWithAnError) {
    struct Case {
        const char* name;
        bool started;
        bool stopped;
        Client client;
    };
    // Three ways to have no right to the sink: it was never started, it no longer runs, or it runs
    // for somebody else.
    const std::vector<Case> cases = {
        {"sink never started", false, false, appClient},
        {"sink stopped", true, true, appClient},
        {"another client", true, false, otherClient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new host, because a sink start, a sample or a consume count from the
        // previous case would change the result. The scheduler is replaced first, since the new
        // host takes its queue and clock from it.
        scheduler = Scheduler::create();
        host = CameraExtensionHost::create(scheduler->makeSerialQueue("framework"), scheduler->hostClock());
        load();
        if (c.started) {
            ASSERT_TRUE(host->startSink(appClient).authorized);
            ASSERT_TRUE(host->sinkQueue()->enqueue(makeSample(0)));
        }
        if (c.stopped) {
            ASSERT_EQ(host->stopSink(), std::nullopt);
        }
        std::vector<Answer> answers;

        consume(answers, c.client);

        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].sample, nullptr);
        EXPECT_EQ(answers[0].sequenceNumber, 0u);
        EXPECT_FALSE(answers[0].hasMore);
        EXPECT_NE(answers[0].error, std::nullopt);
        // A consume that ends in an error is still counted.
        EXPECT_EQ(host->consumeCount(), 1u);
        if (c.started) {
            EXPECT_EQ(host->sinkQueue()->count(), 1);  // nothing taken
        }
    }
}

TEST_F(CameraExtensionHostTest, DelayedErrorAnswerComesAfterTheDelayToo) {
    load();
    host->setCompletionMode(Mode::delayed, 2ms);
    std::vector<Answer> answers;

    // The sink was never started, so the answer is an error, and it has to wait like a successful
    // one.
    consume(answers);
    scheduler->advance(2ms - 1ns);
    EXPECT_TRUE(answers.empty());
    scheduler->advance(1ns);

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].error, std::nullopt);
}

TEST_F(CameraExtensionHostTest, CompletionMayCallBackIntoTheHost) {
    startSinkWith(4, 2);
    std::vector<size_t> countsSeen;
    std::function<void()> consumeAgain;
    // Each answer asks for the next buffer from inside the completion, as a consume loop does.
    consumeAgain = [&] {
        sink->consumeSampleBuffer(appClient, [&](std::shared_ptr<SampleBuffer> sample, uint64_t, uint32_t, bool,
                                                 std::optional<Error>) {
            countsSeen.push_back(host->consumeCount());
            if (sample) consumeAgain();
        });
    };

    consumeAgain();

    // The count already includes the consume being answered when its completion runs, hence 1, 2,
    // 3.
    EXPECT_EQ(countsSeen, (std::vector<size_t>{1, 2, 3}));
}

TEST_F(CameraExtensionHostTest, ConsumingFromTheOutputStreamFailsAtOnceWithoutTouchingTheSink) {
    startSinkWith(4, 1);
    // In this mode a sink consume would get no answer, so the answer below shows that the
    // completion mode does not apply to the output stream.
    host->setCompletionMode(Mode::lost);
    std::optional<Error> error;
    bool answered = false;

    output->consumeSampleBuffer(appClient, [&](std::shared_ptr<SampleBuffer>, uint64_t, uint32_t, bool,
                                               std::optional<Error> e) {
        answered = true;
        error = std::move(e);
    });

    EXPECT_TRUE(answered);
    EXPECT_NE(error, std::nullopt);
    // The call never became a sink consume: it is not counted and takes no sample.
    EXPECT_EQ(host->consumeCount(), 0u);
    EXPECT_EQ(host->sinkQueue()->count(), 1);
}

// Sending and scheduled outputs

TEST_F(CameraExtensionHostTest, SentSampleIsRecordedWithBothHostTimesAndHandedToTheObserver) {
    load();
    std::vector<CameraExtensionHost::SentSample> observed;
    std::vector<size_t> recordsSeenByObserver;
    // Reads the host's records from inside the callback, so the host must allow that call and must
    // have stored the record before telling the observer.
    host->setSampleObserver([&](const CameraExtensionHost::SentSample& sent) {
        observed.push_back(sent);
        recordsSeenByObserver.push_back(host->sentSamples().size());
    });
    // Moves the clock past 12 ms so that the unsigned subtraction below cannot wrap around.
    scheduler->advance(40ms);
    const auto sample = makeSample(3);
    // Lies 12 ms before the send, so the sample's own host time and the time of sending differ and
    // a mix-up would show.
    const uint64_t stampNs = scheduler->nowNs() - 12'000'000;

    output->sendSampleBuffer(sample, 0x4, stampNs);

    const auto recorded = host->sentSamples();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].sample, sample);
    EXPECT_EQ(recorded[0].hostTimeNs, stampNs);
    EXPECT_EQ(recorded[0].sentAtNs, scheduler->nowNs());
    EXPECT_EQ(recorded[0].discontinuity, 0x4u);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].sample, sample);
    EXPECT_EQ(observed[0].hostTimeNs, stampNs);
    EXPECT_EQ(observed[0].sentAtNs, scheduler->nowNs());
    // The observer ran once and already found one record.
    EXPECT_EQ(recordsSeenByObserver, std::vector<size_t>{1});
}

TEST_F(CameraExtensionHostTest, WithRecordingOffTheObserverStillSeesEverySample) {
    load();
    size_t observed = 0;
    host->setSampleObserver([&](const CameraExtensionHost::SentSample&) { ++observed; });
    output->sendSampleBuffer(makeSample(0), platform::camext::discontinuityNone, scheduler->nowNs());

    // Stops new records but keeps the one made before, which is why one record remains while the
    // observer counts three.
    host->setRecording(false);
    output->sendSampleBuffer(makeSample(1), platform::camext::discontinuityNone, scheduler->nowNs());
    output->sendSampleBuffer(makeSample(2), platform::camext::discontinuityNone, scheduler->nowNs());

    EXPECT_EQ(observed, 3u);
    EXPECT_EQ(host->sentSamples().size(), 1u);
}

TEST_F(CameraExtensionHostTest, ScheduledOutputsAreRecordedInOrderUntilCleared) {
    load();
    // The last two reports both begin with 2, so merging or replacing reports by that value would
    // be noticed.
    const std::vector<ScheduledOutput> reports = {
        {1, 1'000'033'000'000}, {2, 1'000'066'000'000}, {2, 1'000'070'000'000}};

    for (const auto& report : reports) sink->notifyScheduledOutputChanged(report);
    // Adds a sent sample so that the clearing below is checked on both lists, not just on the
    // scheduled outputs.
    output->sendSampleBuffer(makeSample(0), platform::camext::discontinuityNone, scheduler->nowNs());

    EXPECT_EQ(host->scheduledOutputs(), reports);
    host->clearRecords();
    EXPECT_TRUE(host->scheduledOutputs().empty());
    EXPECT_TRUE(host->sentSamples().empty());
}

TEST_F(CameraExtensionHostTest, CallsOnAStreamOfTheWrongDirectionAreNotRecorded) {
    load();
    size_t observed = 0;
    host->setSampleObserver([&](const CameraExtensionHost::SentSample&) { ++observed; });

    // Sending belongs to the source direction and scheduled outputs to the sink, so each call here
    // is made on the opposite stream. Neither leaves a record, and the observer is not told.
    sink->sendSampleBuffer(makeSample(0), platform::camext::discontinuityNone, scheduler->nowNs());
    output->notifyScheduledOutputChanged({1, scheduler->nowNs()});

    EXPECT_TRUE(host->sentSamples().empty());
    EXPECT_EQ(observed, 0u);
    EXPECT_TRUE(host->scheduledOutputs().empty());
}

// Lifetimes

TEST_F(CameraExtensionHostTest, StreamsOutlivingTheHostReachNobody) {
    startSinkWith(4, 1);
    host->setCompletionMode(Mode::delayed, 1ms);
    std::vector<Answer> answers;
    consume(answers);
    // Shows below that the fixture held the only owning reference: neither the streams nor the
    // waiting answer may keep the host alive.
    const std::weak_ptr<CameraExtensionHost> weakHost = host;

    host.reset();
    EXPECT_TRUE(weakHost.expired());
    // The streams must cope with the host being gone, so these three calls have to return without
    // reaching it.
    consume(answers);
    output->sendSampleBuffer(makeSample(1), platform::camext::discontinuityNone, scheduler->nowNs());
    sink->notifyScheduledOutputChanged({1, scheduler->nowNs()});
    // Lets the first consume's 1 ms run out; the scheduler belongs to the fixture and keeps
    // working after the host is gone.
    scheduler->advance(1ms);

    // The answer already on its way still arrives; the call made after the host went does not.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].sequenceNumber, 1u);
}

}  // namespace
}  // namespace lumivane::sim
