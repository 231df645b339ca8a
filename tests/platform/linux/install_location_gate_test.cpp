/*
 * Checks that the virtual camera can be installed only from the installed copy of the app, while
 * another copy can still remove it. Requests go from an ExtensionInstaller through the gate to a
 * simulated extension manager, which both installers of a test share. The work runs in virtual
 * time, so a state is read only after runUntilIdle.
 */
#include "platform/linux/install_location_gate.h"

#include <gtest/gtest.h>

#include "app/shell/flows/extension_installer.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_extension_manager.h"
#include "tests/support/temporary_home.h"

namespace lumivane::linux_os {
namespace {

using shell::ExtensionInstaller;
using testing::TemporaryHome;
namespace fs = std::filesystem;

class InstallLocationGateTest : public ::testing::Test {
protected:
    TemporaryHome home;
    fs::path installed = home.root() / ".local" / "opt" / "Lumivane";
    fs::path download = home.root() / "Downloads" / "Lumivane";
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<sim::SimExtensionManager> manager = sim::SimExtensionManager::create([] {}, [] {});

    void SetUp() override {
        TemporaryHome::makeInstallTree(installed, "9");
        TemporaryHome::makeInstallTree(download, "9");
        fs::create_directory_symlink(installed, home.root() / "link");
    }
    std::shared_ptr<ExtensionInstaller> installerRunningFrom(const fs::path& tree) {
        // The gate gets the running program's path and the installed one's. The lambda below holds
        // the gate, which keeps it alive as long as the installer keeps the lambda.
        auto gate = std::make_shared<InstallLocationGate>(manager, tree / "bin" / "lumivane", installed / "bin" / "lumivane");
        return ExtensionInstaller::create([gate](auto request) { gate->submitRequest(std::move(request)); }, mainQueue,
                                          "app.lumivane.Lumivane");
    }
};

TEST_F(InstallLocationGateTest, AnotherCopyCannotInstallTheVirtualCamera) {
    const auto installer = installerRunningFrom(download);
    installer->activate();
    scheduler->runUntilIdle();
    EXPECT_EQ(installer->state(), ExtensionInstaller::State::failed);
    EXPECT_EQ(installer->status(),
              "Lumivane has to be in the Applications folder before the virtual camera can be installed.");
    // A count of zero shows that the gate itself refused; the request never reached the manager.
    EXPECT_EQ(manager->submittedCount(), 0u);
}

TEST_F(InstallLocationGateTest, TheInstalledCopyInstallsItEvenThroughALinkAndAnyCopyRemovesIt) {
    // This local hides the fixture's path of the same name. The program path runs through the
    // link, so it differs as text from the installed one and matches only once resolved.
    const auto installed = installerRunningFrom(home.root() / "link");
    installed->activate();
    scheduler->runUntilIdle();
    EXPECT_EQ(installed->state(), ExtensionInstaller::State::installed);
    EXPECT_TRUE(manager->isActive());

    const auto other = installerRunningFrom(download);
    // The download copy, refused for installing in the test above, gets its removal through and
    // ends the activation made by the other installer.
    other->deactivate();
    scheduler->runUntilIdle();
    EXPECT_EQ(other->state(), ExtensionInstaller::State::removed);
    EXPECT_FALSE(manager->isActive());
}

}  // namespace
}  // namespace lumivane::linux_os
