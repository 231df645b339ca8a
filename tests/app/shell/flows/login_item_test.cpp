/*
 * Checks LoginItem, the model behind a switch for opening the app at login, against a simulated
 * service. The item takes its status from the service when it is built, after setOn() and on
 * refreshStatus(), and derives from it whether the switch is on and which message to show.
 */
#include "app/shell/flows/login_item.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_login_item_service.h"
#include "platform/sim/sim_texts.h"

namespace lumivane::shell {
namespace {

using platform::LoginItemStatus;

const std::string approvalText = "Allow Lumivane in System Settings → General → Login Items & Extensions.";

class LoginItemTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimLoginItemService> service = std::make_shared<sim::SimLoginItemService>();
    std::unique_ptr<LoginItem> item;
    int announced = 0;

    // Called by each test rather than in SetUp, because the status is read during construction and
    // the service has to be prepared first.
    void make() {
        item = std::make_unique<LoginItem>(service, sim::simTexts());
        item->willChange().observe([this] { ++announced; });
    }
};

// An item that waits for approval counts as on. Its message is still empty here: the approval text
// appears after a setOn() or a refresh, not on construction.
TEST_F(LoginItemTest, TheSwitchFollowsTheStatusReadAtConstruction) {
    struct Case {
        LoginItemStatus status;
        bool on;
    };
    for (const auto& [status, on] : std::vector<Case>{{LoginItemStatus::notRegistered, false},
                                                      {LoginItemStatus::enabled, true},
                                                      {LoginItemStatus::requiresApproval, true},
                                                      {LoginItemStatus::notFound, false}}) {
        service->setStatus(status);
        make();
        EXPECT_EQ(item->status(), status);
        EXPECT_EQ(item->isOn(), on);
        EXPECT_EQ(item->message(), "");
    }
}

TEST_F(LoginItemTest, SwitchingOnAndOffRegistersAndUnregisters) {
    make();
    item->setOn(true);
    EXPECT_EQ(item->status(), LoginItemStatus::enabled);
    EXPECT_TRUE(item->isOn());
    EXPECT_EQ(announced, 1);
    item->setOn(false);
    EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(item->isOn());
}

TEST_F(LoginItemTest, AnItemWaitingForApprovalStaysOnWithTheApprovalTextUntilApproved) {
    service->requireApproval(true);
    make();
    item->setOn(true);
    EXPECT_TRUE(item->isOn());
    EXPECT_EQ(item->message(), approvalText);
    // Stands for the user's approval in System Settings. The item doesn't notice it until the
    // refresh below.
    service->setStatus(LoginItemStatus::enabled);
    item->refreshStatus();
    EXPECT_EQ(item->message(), "");
    EXPECT_TRUE(item->isOn());
}

TEST_F(LoginItemTest, AFailedRegistrationShowsItsReasonAndARefreshKeepsIt) {
    make();
    service->failNextCall({"NSPOSIXErrorDomain", 2, "Lumivane isn't installed."});
    item->setOn(true);
    EXPECT_EQ(item->message(), "Couldn't change the login item: Lumivane isn't installed.");
    EXPECT_FALSE(item->isOn());
    // Refreshing reads the status again but must not wipe the reason before the user has seen it.
    // The next successful switch clears it.
    item->refreshStatus();
    EXPECT_EQ(item->message(), "Couldn't change the login item: Lumivane isn't installed.");
    item->setOn(true);
    EXPECT_EQ(item->message(), "");
}

// Unlike a failure's reason, the approval text goes with the status: once that is no longer
// requiresApproval, a refresh removes it.
TEST_F(LoginItemTest, NotFoundShowsTheSwitchOffAndNoApprovalText) {
    service->setStatus(LoginItemStatus::requiresApproval);
    make();
    item->refreshStatus();
    EXPECT_EQ(item->message(), approvalText);
    service->setStatus(LoginItemStatus::notFound);
    item->refreshStatus();
    EXPECT_FALSE(item->isOn());
    EXPECT_EQ(item->message(), "");
}

}  // namespace
}  // namespace lumivane::shell
