/*
 * Starts a second copy of the running executable through Qt and reports the result on the caller's
 * queue; quitting goes to the Qt application.
 */
#include "app/shell/linux/linux_workspace.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

namespace lumivane::shell {

namespace {

// An observation with nothing behind it, so that observeWake can return a non-null object though
// its handler is dropped.
class NoWakes final : public platform::Observation {};

}  // namespace

std::unique_ptr<platform::Observation> LinuxWorkspace::observeWake(std::shared_ptr<platform::SerialQueue>,
                                                                   std::function<void()>) {
    return std::make_unique<NoWakes>();
}

void LinuxWorkspace::openNewInstance(std::vector<std::string> arguments, std::shared_ptr<platform::SerialQueue> queue,
                                     std::function<void(const platform::Status& status)> completion) {
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    const QString program = QCoreApplication::applicationFilePath();
    platform::Status status;
    if (!QProcess::startDetached(program, list)) {
        status = platform::Error{"lumivane.linux", 1, "Can't start " + program.toStdString() + "."};
    }
    // Posted on success and failure alike, never called directly from here; a status left at its
    // default means the copy was started.
    queue->async([completion = std::move(completion), status] { completion(status); });
}

void LinuxWorkspace::terminate() { QCoreApplication::quit(); }

}  // namespace lumivane::shell
