/*
 * Drives an ExtensionInstaller against a simulated extension manager and checks the state, the
 * status text and the removal result it reports. A test scripts the manager's next answer with
 * expect(), calls activate() or deactivate(), and then runs the scheduler so that the answer can
 * arrive; before that the installer is still working on its request. A finished activation starts
 * the extension in the simulated camera host, which lets one test look for the camera from the
 * app's side. Where the order of answers matters, tests keep the requests and call the installer's
 * answer methods themselves.
 */
#include "app/shell/flows/extension_installer.h"

#include <gtest/gtest.h>

#include "app/framepath/cmio_sink_opener.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_extension_manager.h"

namespace lumivane::shell {
namespace {

using State = ExtensionInstaller::State;
using sim::SimExtensionManager;

// Compared character by character with the installer's status, so the arrows, the curly quotes and
// the space that ends each joined piece all count.
const std::string approvalText =
    "Waiting for your approval. In System Settings → General → Login Items & Extensions, scroll down to the "
    "extensions list, find “Lumivane — Media Extension” and turn its switch on (click the ⓘ next to it if you "
    "don’t see a switch). Use the button below to open System Settings.";
// A removal waits in the same needsApproval state as an installation; only this text tells the
// user which of the two is to be approved.
const std::string removalApprovalText =
    "Waiting for your approval to remove the virtual camera. Approve it in System Settings → General → Login Items & "
    "Extensions. Use the button below to open System Settings.";

// The installer on the simulated system-extension manager, which loads the extension into the
// simulated camera system when an activation finishes.
class ExtensionInstallerTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, and later initializers use earlier ones:
    // the queues need the scheduler, the camera system needs the host, the installer needs the
    // manager and the main queue. Keep that order when adding a member.
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::shared_ptr<sim::CameraExtensionHost> host =
        sim::CameraExtensionHost::create(scheduler->makeSerialQueue("framework"), scheduler->hostClock());
    std::shared_ptr<sim::SimCameraSystem> cameraSystem = sim::SimCameraSystem::create(host);
    std::shared_ptr<extension::ProxyProviderSource> extensionProcess;
    // The callbacks go through this and read the members when they are called, not when the
    // manager is built. extensionProcess is declared above the manager and therefore outlives the
    // fixture's reference to it.
    std::shared_ptr<SimExtensionManager> manager = SimExtensionManager::create(
        [this] {
            extensionProcess = extension::startExtension(
                {host, scheduler, scheduler->hostClock(), log, std::make_shared<platform::DefaultPixelBufferAllocator>()});
        },
        [this] {
            // The host unloads while extensionProcess still holds its reference; only afterwards
            // does the fixture let go of it.
            host->unload();
            extensionProcess.reset();
        });
    // The installer knows the manager only as a function that takes a request. The lambda holds
    // its own reference to the manager, so submitting doesn't depend on the fixture's member.
    std::shared_ptr<ExtensionInstaller> installer = ExtensionInstaller::create(
        [manager = manager](auto request) { manager->submitRequest(std::move(request)); }, mainQueue);

    std::vector<std::pair<State, std::string>> seen;  // state and status as each announcement found them

    void SetUp() override {
        // Reads the installer during the announcement, so an entry holds the values about to be
        // replaced. What the last change led to has to be read from the installer itself.
        installer->willChange().observe([this] { seen.emplace_back(installer->state(), installer->status()); });
    }
    // Answers travel through the scheduler's queues, so nothing arrives until this runs. Checks
    // placed between a request and this call see the request still outstanding.
    void answer() { scheduler->runUntilIdle(); }
    // Uses EXPECT and not ASSERT, so a mismatch in one row of a table doesn't keep the later rows
    // from running.
    void expectAt(State state, const std::string& status) {
        EXPECT_EQ(installer->state(), state);
        EXPECT_EQ(installer->status(), status);
    }
};

TEST_F(ExtensionInstallerTest, FreshInstallerHasNotRequestedAnything) {
    expectAt(State::idle, "Not requested yet");
    EXPECT_EQ(installer->currentRequest(), nullptr);
    EXPECT_FALSE(installer->hasPendingRemoval());
}

TEST_F(ExtensionInstallerTest, ActivationLoadsTheVirtualCameraThatTheSinkOpenerThenFinds) {
    // The opener is made before the extension exists and asked again after the activation. The
    // second call succeeding shows that a failed open() isn't remembered.
    framepath::CMIOSinkOpener opener(
        cameraSystem->deviceInterface({4242, std::string(extension::appBundleIdentifier())}));
    EXPECT_EQ(opener.open(), nullptr);

    installer->activate();
    expectAt(State::working, "Installing the virtual camera…");
    // An ASSERT, because the next lines dereference the request.
    ASSERT_NE(installer->currentRequest(), nullptr);
    EXPECT_EQ(installer->currentRequest()->kind(), platform::sysext::RequestKind::activation);
    EXPECT_EQ(installer->currentRequest()->identifier(), std::string(extension::appBundleIdentifier()) + ".Extension");
    answer();
    expectAt(State::installed, "Virtual camera installed.");
    EXPECT_EQ(installer->currentRequest(), nullptr);
    EXPECT_NE(opener.open(), nullptr);
    // Observers heard each change before it was applied.
    EXPECT_EQ(seen.front(), (std::pair<State, std::string>{State::idle, "Not requested yet"}));
    // State and status are announced one after the other. The last entry pairs the new state with
    // the old text, so an observer that reads both during an announcement can meet such a mix.
    EXPECT_EQ(seen.back(), (std::pair<State, std::string>{State::installed, "Installing the virtual camera…"}));
}

// One installer goes through the whole table, so the rows also show that a new activation is
// accepted after a failure. Code 1 has a text of its own, while 7 gets the general one. Error 3
// gets the Applications folder text only in the system extension domain: the same number from
// NSCocoaErrorDomain keeps the general text with its domain and code.
TEST_F(ExtensionInstallerTest, ActivationOutcomes) {
    struct Case {
        SimExtensionManager::Behaviour behaviour;
        State state;
        std::string status;
    };
    const Case cases[] = {
        {SimExtensionManager::Finish{1}, State::installed, "Virtual camera will finish installing after a restart."},
        {SimExtensionManager::Finish{7}, State::installed, "Virtual camera request finished."},
        {SimExtensionManager::Fail{SimExtensionManager::error(3, "The app is in the wrong place.")}, State::failed,
         "Lumivane has to be in the Applications folder before the virtual camera can be installed."},
        {SimExtensionManager::Fail{SimExtensionManager::error(8, "Invalid code signature.")}, State::failed,
         "Virtual camera request failed: Invalid code signature. (OSSystemExtensionErrorDomain 8)"},
        {SimExtensionManager::Fail{platform::Error{"NSCocoaErrorDomain", 3, "Something else."}}, State::failed,
         "Virtual camera request failed: Something else. (NSCocoaErrorDomain 3)"},
    };
    for (const auto& c : cases) {
        // Has to come before activate(): the behaviour is used for the next request and for that
        // one only.
        manager->expect(c.behaviour);
        installer->activate();
        answer();
        expectAt(c.state, c.status);
    }
}

TEST_F(ExtensionInstallerTest, ApprovalWaitsForTheFinalAnswer) {
    manager->expect(SimExtensionManager::AskApproval{});
    installer->activate();
    answer();
    expectAt(State::needsApproval, approvalText);
    // Asking for approval isn't a final answer, so the request stays current and can still finish
    // or fail.
    EXPECT_NE(installer->currentRequest(), nullptr);
    manager->approve();
    answer();
    expectAt(State::installed, "Virtual camera installed.");
    EXPECT_TRUE(manager->isActive());
}

TEST_F(ExtensionInstallerTest, AnActiveBuildIsReplaced) {
    installer->activate();
    answer();
    // Keeps the first extension object alive past its replacement. Otherwise its memory could be
    // reused for the second one, and comparing the two pointers would prove nothing.
    const auto first = extensionProcess;
    installer->activate();
    answer();
    expectAt(State::installed, "Virtual camera installed.");
    EXPECT_NE(extensionProcess, first);
    // The old build's unloading must not take the new build's device with it.
    EXPECT_NE(host->device(), nullptr);
}

// The completion receives either the code the request finished with or the error. A refused
// removal goes back to installed, not to failed, since the extension is still there. The row
// without an installation stands first, while the manager has nothing active yet.
TEST_F(ExtensionInstallerTest, RemovalOutcomesReachTheCompletion) {
    struct Case {
        const char* name;
        bool installFirst;
        // Without a value the manager's own default answer is used.
        std::optional<SimExtensionManager::Behaviour> behaviour;
        State state;
        std::string status;
        ExtensionInstaller::RemovalOutcome outcome;
    };
    const auto busy = SimExtensionManager::error(1, "The extension is busy.");
    const Case cases[] = {
        {"never installed", false, std::nullopt, State::removed, "Virtual camera wasn't installed.", int64_t{0}},
        {"removed", true, std::nullopt, State::removed, "Virtual camera removed.", int64_t{0}},
        {"after a restart", true, SimExtensionManager::Finish{1}, State::removed,
         "Virtual camera will be removed after a restart.", int64_t{1}},
        {"refused", true, SimExtensionManager::Fail{busy}, State::installed,
         "Couldn't remove the virtual camera: The extension is busy. (OSSystemExtensionErrorDomain 1)", busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installFirst) {
            installer->activate();
            answer();
        }
        if (c.behaviour) manager->expect(*c.behaviour);
        // A list rather than a single value, so that a completion called twice, or not at all,
        // fails the size check below.
        std::vector<ExtensionInstaller::RemovalOutcome> outcomes;
        installer->deactivate([&](const auto& outcome) { outcomes.push_back(outcome); });
        expectAt(State::working, "Removing the virtual camera…");
        EXPECT_TRUE(installer->hasPendingRemoval());
        answer();
        expectAt(c.state, c.status);
        EXPECT_FALSE(installer->hasPendingRemoval());
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], c.outcome);
    }
}

TEST_F(ExtensionInstallerTest, ActivateWhileARemovalIsOutstandingDoesNothing) {
    manager->expect(SimExtensionManager::AskApproval{});
    installer->deactivate();
    answer();
    expectAt(State::needsApproval, removalApprovalText);
    // Kept to show that the very same request is still current after activate(), not a new one of
    // the same kind.
    const auto removal = installer->currentRequest();
    installer->activate();
    EXPECT_EQ(manager->submittedCount(), 1u);
    EXPECT_EQ(installer->currentRequest(), removal);
    expectAt(State::needsApproval, removalApprovalText);
}

// Answers are matched by request: all three kinds of answer to the first one leave the state
// alone, since the second is current by then. Once the second has finished no request is current,
// so a late failure for it is dropped too.
TEST_F(ExtensionInstallerTest, AnswersToSupersededRequestsAreIgnored) {
    manager->expect(SimExtensionManager::NeverAnswer{});
    installer->activate();
    const auto first = manager->lastRequest();
    // Scripted again because the earlier NeverAnswer was used up by the first activation.
    manager->expect(SimExtensionManager::NeverAnswer{});
    installer->activate();
    const auto second = manager->lastRequest();
    ASSERT_NE(first, second);
    EXPECT_EQ(installer->currentRequest(), second);

    installer->requestNeedsUserApproval(*first);
    installer->requestDidFinish(*first, 0);
    installer->requestDidFail(*first, SimExtensionManager::error(8, "x"));
    expectAt(State::working, "Installing the virtual camera…");

    installer->requestDidFinish(*second, 0);
    expectAt(State::installed, "Virtual camera installed.");
    installer->requestDidFail(*second, SimExtensionManager::error(8, "late"));  // finished already
    expectAt(State::installed, "Virtual camera installed.");
}

// A second deactivate() takes the place of the first, whereas activate() gives way to a waiting
// removal. Callers can't count on their completion being called if another removal may follow.
TEST_F(ExtensionInstallerTest, ASecondRemovalDropsTheFirstCompletionUncalled) {
    int firstCalls = 0;
    int secondCalls = 0;
    manager->expect(SimExtensionManager::NeverAnswer{});
    installer->deactivate([&](const auto&) { ++firstCalls; });
    installer->deactivate([&](const auto&) { ++secondCalls; });
    answer();
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
}

TEST_F(ExtensionInstallerTest, ReplacementIsAlwaysAccepted) {
    // Passed in both orders below, so going back from 2.0 to 1.0 is accepted as readily as an
    // update.
    const platform::sysext::ExtensionProperties older{"x", "1", "1.0"}, newer{"x", "2", "2.0"};
    auto request = platform::sysext::Request::make(platform::sysext::RequestKind::activation, "x", mainQueue, {});
    EXPECT_EQ(installer->actionForReplacingExtension(*request, older, newer), platform::sysext::ReplacementAction::replace);
    EXPECT_EQ(installer->actionForReplacingExtension(*request, newer, older), platform::sysext::ReplacementAction::replace);
}

}  // namespace
}  // namespace lumivane::shell
