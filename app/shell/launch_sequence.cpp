/*
 * Orders the steps of a launch and carries out the restart: give up the single-instance hold,
 * start the new copy, then quit this one. The launch arguments, fixed at creation, steer both.
 */
#include "app/shell/launch_sequence.h"

namespace lumivane::shell {

std::shared_ptr<LaunchSequence> LaunchSequence::create(LaunchArguments arguments,
                                                       std::shared_ptr<platform::Application> application,
                                                       std::shared_ptr<platform::AppLauncher> launcher,
                                                       std::shared_ptr<platform::SerialQueue> mainQueue,
                                                       std::filesystem::path executable) {
    return std::shared_ptr<LaunchSequence>(new LaunchSequence(arguments, std::move(application), std::move(launcher),
                                                              std::move(mainQueue), std::move(executable)));
}

void LaunchSequence::finishLaunching(const Steps& steps) {
    // A login launch never evaluates the offer, because the left side already decides. When the
    // offer returns true, neither the model nor the window is started.
    if (!arguments_.launchedAtLogin && steps.offerMoveToApplications()) return;
    steps.startModel();
    if (!arguments_.launchedAtLogin) steps.showWindow();
}

void LaunchSequence::restartToFindVirtualCamera() {
    // The new copy must start on its own, not hand over to this one.
    application_->releaseSingleInstance();
    const std::weak_ptr<LaunchSequence> weakSelf = weak_from_this();
    launcher_->openApplication(executable_, arguments_.restartArguments(),
                               [weakSelf, mainQueue = mainQueue_](const platform::Status& status) {
                                   // A status that tests true holds an error: no new copy started,
                                   // so this one must not quit.
                                   if (status) return;
                                   // Quitting is posted to the main queue, whichever thread the
                                   // launcher reports on.
                                   mainQueue->async([weakSelf] {
                                       if (const auto self = weakSelf.lock()) self->application_->terminate();
                                   });
                               });
}

}  // namespace lumivane::shell
