/*
 * Runs the app's sink sender against the camera extension inside one simulated camera system.
 * Frames go from the sender, over the link its opener gets from the system, into the extension's
 * sink queue and on to readers of the output stream. One scheduler supplies the queues and clocks
 * for both sides, so ages and timestamps are exact. The extension is not loaded at construction; a
 * test or derived fixture calls loadExtension first.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_pixel_buffer_allocator.h"

namespace lumivane::framepath::testing {

using namespace std::chrono_literals;

// Both deliverables on the simulated camera system, in virtual time: the extension loaded into
// the camera system, and the app's opener and sender on the app's own device interface.
class SinkFixture : public ::testing::Test {
protected:
    static constexpr int32_t appPid = 4242;

    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::shared_ptr<sim::SimPixelBufferAllocator> allocator = std::make_shared<sim::SimPixelBufferAllocator>();
    std::shared_ptr<sim::CameraExtensionHost> host =
        sim::CameraExtensionHost::create(scheduler->makeSerialQueue("framework"), scheduler->hostClock());
    std::shared_ptr<sim::SimCameraSystem> system = sim::SimCameraSystem::create(host);
    // Members are initialized in declaration order, so this has to follow the host, scheduler, log
    // and allocator it is built from.
    extension::ExtensionEnvironment environment{host, scheduler, scheduler->hostClock(), log, allocator};
    // Null until loadExtension; holding it keeps the extension's provider source alive.
    std::shared_ptr<extension::ProxyProviderSource> extensionProcess;

    std::shared_ptr<CMIOSinkOpener> opener = openerFor({appPid, std::string(extension::appBundleIdentifier())});
    std::shared_ptr<SinkSender> sender = senderFor(opener);

    const platform::camext::Client reader{"reader", 777, std::string("com.example.Meetings")};

    void loadExtension() { extensionProcess = extension::startExtension(environment); }
    // The extension can be loaded again afterwards, and its sink queue is then a new one.
    void unloadExtension() {
        host->unload();
        extensionProcess.reset();
    }

    std::shared_ptr<CMIOSinkOpener> openerFor(sim::SimCameraSystem::Process process) {
        return std::make_shared<CMIOSinkOpener>(system->deviceInterface(std::move(process)));
    }
    std::shared_ptr<SinkSender> senderFor(std::shared_ptr<CMIOSinkOpener> anOpener) {
        // Both callbacks hold the same opener, since the failure asked for is that of its last
        // open. The allocator is the one the extension uses, so its created count covers both
        // sides.
        return std::make_shared<SinkSender>([anOpener] { return anOpener->open(); },
                                            [anOpener] { return anOpener->failureOfLastOpen(); },
                                            [allocator = allocator] { return makeIdleFrame(*allocator); },
                                            scheduler->hostClock(), scheduler->wallClock());
    }

    void startReader() {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(host->startOutputStream(reader).authorized);
        scheduler->runUntilIdle();
    }

    // A canvas frame as the capture engine makes it, stamped now.
    std::shared_ptr<platform::SampleBuffer> canvasFrame() {
        // Made once and reused: frames share pixels, yet each is a new sample object that tests
        // can compare by identity.
        if (!canvas) canvas = platform::PixelBuffer::create({.width = 1920, .height = 1080, .pixelFormat = platform::pixel_format::bgra});
        return platform::SampleBuffer::createReadyWithImageBuffer(
            canvas, platform::FormatDescription::createForImageBuffer(*canvas),
            {platform::MediaTime::make(1, 30), scheduler->hostClock()->now(), platform::MediaTime::invalidTime()});
    }

    std::shared_ptr<platform::PixelBuffer> canvas;
};

}  // namespace lumivane::framepath::testing
