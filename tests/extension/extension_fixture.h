/*
 * Wires the extension to a simulated camera host, a virtual scheduler and clock, a recording log
 * and a configurable pixel buffer allocator. A test adjusts host or allocator, calls load(),
 * starts a reader or the sink, enqueues frames, and then inspects the sent samples and the log.
 * Time is the scheduler's own, so results do not depend on the speed of the machine.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "extension/extension_entry.h"
#include "extension/identity.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_pixel_buffer_allocator.h"

namespace lumivane::extension::testing {

using namespace std::chrono_literals;
using sim::CameraExtensionHost;

// The extension loaded into the simulated camera system, on the virtual scheduler.
class ExtensionFixture : public ::testing::Test {
protected:
    // One frame at 30 a second, 1/30 s cut to whole nanoseconds, so 30 of them fall 10 ns short of
    // a second.
    static constexpr uint64_t frameNs = 33'333'333;
    static constexpr uint64_t tickNs = 8'000'000;

    // Members are initialised in the order of declaration. The host needs the scheduler, and the
    // environment needs these four, so the environment has to stay below them.
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::shared_ptr<sim::SimPixelBufferAllocator> allocator = std::make_shared<sim::SimPixelBufferAllocator>();
    std::shared_ptr<CameraExtensionHost> host =
        CameraExtensionHost::create(scheduler->makeSerialQueue("framework"), scheduler->hostClock());
    ExtensionEnvironment environment{host, scheduler, scheduler->hostClock(), log, allocator};
    // Null until load() has run; deviceSource() and placeholders() dereference it without a check.
    std::shared_ptr<ProxyProviderSource> extension;

    // Carries the app's own bundle identifier and is the client that starts the sink; the reader
    // has a foreign one.
    const platform::camext::Client app{"app-client", 4242, std::string(appBundleIdentifier())};
    const platform::camext::Client reader{"reader-client", 777, std::string("com.example.Meetings")};

    void load() { extension = startExtension(environment); }
    ProxyDeviceSource& deviceSource() { return *extension->deviceSource(); }
    uint64_t now() const { return scheduler->nowNs(); }

    // Runs the scheduler until idle before returning, so the work set off by the start is done
    // when the test goes on. A failed ASSERT leaves just this helper, not the calling test.
    void startReader() {
        ASSERT_TRUE(host->startOutputStream(reader).authorized);
        scheduler->runUntilIdle();
    }
    void stopReader() {
        host->stopOutputStream();
        scheduler->runUntilIdle();
    }
    void startSink() {
        ASSERT_TRUE(host->startSink(app).authorized);
        scheduler->runUntilIdle();
    }
    void stopSink() {
        host->stopSink();
        scheduler->runUntilIdle();
    }

    // A frame as the app makes it: a canvas picture stamped with the given host time. Frames of
    // one size share their picture; each is a sample of its own.
    std::shared_ptr<platform::SampleBuffer> frame(uint64_t ptsNs, int width = canvasWidth, int height = canvasHeight,
                                                  platform::FourCC format = canvasPixelFormat) {
        // The lookup inserts a null pointer for a new combination of size and format, and the next
        // line fills it in.
        auto& picture = pictures[{width, height, format}];
        if (!picture) picture = platform::PixelBuffer::create({.width = width, .height = height, .pixelFormat = format});
        // The host time is cast to a signed value, so ptsNs has to stay below 2^63. The last time
        // is left invalid.
        return platform::SampleBuffer::createReadyWithImageBuffer(
            picture, platform::FormatDescription::createForImageBuffer(*picture),
            {platform::MediaTime::make(1, 30), platform::MediaTime::fromNanoseconds(static_cast<int64_t>(ptsNs)),
             platform::MediaTime::invalidTime()});
    }
    void enqueue(std::shared_ptr<platform::SampleBuffer> sample) {
        ASSERT_TRUE(host->sinkQueue()->enqueue(std::move(sample)));
    }

    std::map<std::tuple<int, int, platform::FourCC>, std::shared_ptr<platform::PixelBuffer>> pictures;

    std::vector<CameraExtensionHost::SentSample> sent() const { return host->sentSamples(); }
    // Samples that carried the placeholder picture.
    std::vector<CameraExtensionHost::SentSample> placeholders() const {
        std::vector<CameraExtensionHost::SentSample> result;
        for (const auto& s : host->sentSamples()) {
            // Compares pointers, not pixels, so an app frame that happened to look like the
            // placeholder would not be counted.
            if (s.sample->imageBuffer() == extension->deviceSource()->placeholder()) result.push_back(s);
        }
        return result;
    }
    std::vector<std::string> framesLog() const { return log->texts(framesCategory); }
    std::vector<std::string> sinkLog() const { return log->texts(sinkCategory); }
};

}  // namespace lumivane::extension::testing
