/*
 * Puts the desktop session behind the workspace interface, using D-Bus, QProcess and the Qt event
 * loop. A wake travels from the bus to a slot on the observation object and from there onto the
 * caller's queue. The observation is the subscription: destroying it disconnects the slot and
 * silences a wake that is still queued.
 */
#include "app/shell/composition/linux/linux_workspace.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>

namespace lumivane::shell {

namespace {

// Hears the login manager's PrepareForSleep for as long as it lives; only the login manager's own
// signals count (the bus checks the sender owns its name).
class SleepSignal final : public QObject, public platform::Observation {
    Q_OBJECT
public:
    SleepSignal(QDBusConnection bus, std::shared_ptr<platform::SerialQueue> queue, std::function<void()> handler)
        : bus_(std::move(bus)), queue_(std::move(queue)), handler_(std::move(handler)) {
        // Without a bus the subscription is skipped and the object stays a silent observation.
        // SLOT is matched as text at run time, so renaming the slot or changing its bool parameter
        // still compiles but makes the connect fail.
        connected_ = bus_.isConnected() &&
                     bus_.connect(QString::fromLatin1(LinuxWorkspace::loginManager),
                                  QString::fromLatin1(LinuxWorkspace::loginManagerPath),
                                  QString::fromLatin1(LinuxWorkspace::loginManagerInterface),
                                  QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    }
    ~SleepSignal() override {
        *alive_ = false;
        if (connected_) {
            bus_.disconnect(QString::fromLatin1(LinuxWorkspace::loginManager),
                            QString::fromLatin1(LinuxWorkspace::loginManagerPath),
                            QString::fromLatin1(LinuxWorkspace::loginManagerInterface),
                            QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        }
    }

private slots:
    // True as the machine goes to sleep, false once it has woken.
    void prepareForSleep(bool goingToSleep) {
        if (goingToSleep) return;
        // The block copies the flag and the handler instead of holding this, because it may run
        // after the observation is destroyed. The flag is a plain bool, so clearing and reading it
        // belong on one thread.
        queue_->async([alive = alive_, handler = handler_] {
            if (*alive) handler();
        });
    }

private:
    QDBusConnection bus_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::function<void()> handler_;
    bool connected_ = false;
    // Cleared when the observation ends, so that a wake already queued is not handed on.
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<platform::Observation> LinuxWorkspace::observeWake(std::shared_ptr<platform::SerialQueue> queue,
                                                                   std::function<void()> handler) {
    return std::make_unique<SleepSignal>(bus_, std::move(queue), std::move(handler));
}

void LinuxWorkspace::openNewInstance(std::vector<std::string> arguments, std::shared_ptr<platform::SerialQueue> queue,
                                     std::function<void(const platform::Status& status)> completion) {
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    const QString program = QCoreApplication::applicationFilePath();
    platform::Status status;
    // The arguments go over as a list, with no shell between, so spaces in them need no quoting. A
    // true result only says that the process started, not that the new instance is ready.
    if (!QProcess::startDetached(program, list)) {
        status = platform::Error{"lumivane.linux", 1, "Can't start " + program.toStdString() + "."};
    }
    // Success and failure both reach the caller through its queue; status is copied, since this
    // function has returned by the time a later block runs.
    queue->async([completion = std::move(completion), status] { completion(status); });
}

void LinuxWorkspace::terminate() { QCoreApplication::quit(); }

}  // namespace lumivane::shell

#include "linux_workspace.moc"
