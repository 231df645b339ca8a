/*
 * Opens the virtual camera's input stream on a simulated camera system and checks the outcome: a
 * link to the device, stream and queue, or null with a reason kept by the opener. The reason names
 * the step that failed: finding the device, finding its input stream, getting the frame queue or
 * starting the stream. System, host and opener are shared through the fixture, so each test
 * arranges devices and statuses before it calls open().
 */
#include "app/framepath/cmio_sink_opener.h"

#include <gtest/gtest.h>

#include "sink_fixture.h"

namespace lumivane::framepath::testing {
namespace {

using platform::cmio::directionInput;
using platform::cmio::directionOutput;

class CMIOSinkOpenerTest : public SinkFixture {
protected:
    // Lets a test add a plain device under the very ID the opener looks for.
    const std::string virtualCameraID{CMIOSinkOpener::virtualCameraDeviceID};
};

TEST_F(CMIOSinkOpenerTest, OpensTheLoadedVirtualCamerasInputStream) {
    // Two decoys come before the real device: one with another ID and only an output stream, and
    // one with an input stream but no ID. An input stream alone must not be enough to be chosen.
    system->addDevice(std::string("0x14100000046d085b"), {directionOutput});
    system->addDevice(std::nullopt, {directionInput});
    loadExtension();
    auto link = opener->open();
    ASSERT_NE(link, nullptr);
    const auto objects = system->extensionObjects();
    EXPECT_EQ(link->deviceID(), objects->device);
    EXPECT_EQ(link->streamID(), objects->sinkStream);
    EXPECT_EQ(link->queue().queue, host->sinkQueue());
    EXPECT_EQ(link->queue().queue->capacity(), 3);
    EXPECT_TRUE(link->isPresent());
    EXPECT_EQ(opener->failureOfLastOpen(), std::nullopt);
}

TEST_F(CMIOSinkOpenerTest, FailuresAndTheirTexts) {
    struct Case {
        const char* name;
        // Runs after the loop has replaced the system. The lambdas reach it through the fixture,
        // so they change the new one.
        std::function<void()> arrange;
        SinkOpenFailure expected;
        const char* text;
    };
    const Case cases[] = {
        {"nothing loaded", [] {}, SinkOpenFailure::deviceNotFound(),
         "the virtual camera isn't among the system's cameras"},
        {"device list unreadable",
         [&] {
             // The extension is loaded here, yet an unreadable list gives the same reason as an
             // absent camera.
             loadExtension();
             system->setDeviceListStatus(platform::cmio::badObjectError);
         },
         SinkOpenFailure::deviceNotFound(), "the virtual camera isn't among the system's cameras"},
        {"only output streams", [&] { system->addDevice(virtualCameraID, {directionOutput, directionOutput}); },
         SinkOpenFailure::noSinkStream(), "it has no input stream"},
        {"a device with the same ID listed first",
         [&] {
             // The order matters: added before the extension loads, this device is listed first.
             // The opener settles on the first device with the ID and doesn't go on to the one
             // that has an input stream.
             system->addDevice(virtualCameraID, {directionOutput});
             loadExtension();
         },
         SinkOpenFailure::noSinkStream(), "it has no input stream"},
        {"queue refused",
         [&] {
             loadExtension();
             system->setBufferQueueAnswer(-50);
         },
         SinkOpenFailure::queueUnavailable(-50), "its frame queue wasn't available (status -50)"},
        {"no queue handed over",
         [&] {
             loadExtension();
             // The call reports success but hands over no queue, so a status of 0 alone doesn't
             // count as having one.
             system->setBufferQueueAnswer(0, false);
         },
         SinkOpenFailure::queueUnavailable(0), "its frame queue wasn't available (status 0)"},
        {"start refused",
         [&] {
             loadExtension();
             system->setStartStatus(-10);
         },
         SinkOpenFailure::startFailed(-10), "it refused to start the input stream (status -10)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts unloaded, with a new system and opener, so that devices and statuses
        // set for one case don't reach the next.
        host->unload();
        system = sim::SimCameraSystem::create(host);
        opener = openerFor({appPid, std::string(extension::appBundleIdentifier())});
        c.arrange();
        EXPECT_EQ(opener->open(), nullptr);
        // This has to be an ASSERT: the next line dereferences the optional, which may be empty if
        // the comparison fails.
        ASSERT_EQ(opener->failureOfLastOpen(), c.expected);
        EXPECT_EQ(opener->failureOfLastOpen()->description(), c.text);
    }
}

TEST_F(CMIOSinkOpenerTest, AnotherProcessCannotStartTheSink) {
    loadExtension();
    // Both a foreign signing ID and none at all are refused. The refusal surfaces as a failed
    // start, not as a missing device.
    for (auto signingID : {std::optional<std::string>("com.example.Other"), std::optional<std::string>()}) {
        auto stranger = openerFor({99, signingID});
        EXPECT_EQ(stranger->open(), nullptr);
        EXPECT_EQ(stranger->failureOfLastOpen(), SinkOpenFailure::startFailed(platform::cmio::illegalOperationError));
    }
    EXPECT_TRUE(log->texts("sink").empty());
}

TEST_F(CMIOSinkOpenerTest, SuccessAfterAFailureClearsTheReason) {
    EXPECT_EQ(opener->open(), nullptr);
    EXPECT_EQ(opener->failureOfLastOpen(), SinkOpenFailure::deviceNotFound());
    loadExtension();
    EXPECT_NE(opener->open(), nullptr);
    EXPECT_EQ(opener->failureOfLastOpen(), std::nullopt);
}

// A link stays bound to the device object it was opened on. Loading the extension again doesn't
// revive it, so a new open is needed.
TEST_F(CMIOSinkOpenerTest, LinkIsAbsentOnceTheExtensionIsRemoved) {
    loadExtension();
    auto link = opener->open();
    ASSERT_NE(link, nullptr);
    unloadExtension();
    EXPECT_FALSE(link->isPresent());
    loadExtension();
    EXPECT_FALSE(link->isPresent());  // the new device has another object ID
    // The extension is loaded at this point, so only the unreadable list can make this open fail.
    system->setDeviceListStatus(platform::cmio::badObjectError);
    EXPECT_FALSE(opener->open());
}

}  // namespace
}  // namespace lumivane::framepath::testing
