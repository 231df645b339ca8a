// Wakes from sleep on Linux: a private message bus (dbus-daemon) on which the test plays the login
// manager. The bus is stopped by its id, also when a test fails.

#include "app/shell/composition/linux/linux_workspace.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "app/shell/qt/qt_main_queue.h"

namespace lumivane::shell {
namespace {

// Runs a private dbus-daemon for the bus test and hands out named connections to it, so that the
// app, a login manager and a stranger are separate peers on one bus. SetUp reads the bus address
// from the daemon's first line of output, connect() opens connections with that address, and
// prepareForSleep() sends the signal from whichever peer it is given. TearDown drops the
// connections before it stops the daemon.
class LinuxWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            GTEST_SKIP() << "no dbus-daemon on this machine";
        }
        // --nofork keeps the daemon as the direct child of this QProcess, so state(), terminate()
        // and kill() act on the bus itself. --print-address=1 sends the address to standard
        // output, where readLine() picks it up.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override {
        // Qt keeps a connection under its name for the whole process, so a name left behind would
        // give a later test the connection to a dead bus. googletest also runs TearDown after a
        // skipped or failed SetUp, when these names may not exist yet.
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("login-manager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            if (!daemon.waitForFinished(5000)) {
                daemon.kill();
                daemon.waitForFinished(5000);
            }
        }
    }

    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address, name); }

    static void prepareForSleep(QDBusConnection& from, bool goingToSleep) {
        auto signal = QDBusMessage::createSignal(QString::fromLatin1(LinuxWorkspace::loginManagerPath),
                                                 QString::fromLatin1(LinuxWorkspace::loginManagerInterface),
                                                 QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        // A failed ASSERT leaves just this helper, not the calling test; the test is still marked
        // as failed.
        ASSERT_TRUE(from.send(signal));
    }

    QProcess daemon;
    QString address;
};

TEST_F(LinuxWorkspaceTest, TheLoginManagersWakeReachesTheObserverUntilItsObservationEnds) {
    QDBusConnection app = connect(QStringLiteral("app"));
    QDBusConnection loginManager = connect(QStringLiteral("login-manager"));
    QDBusConnection stranger = connect(QStringLiteral("stranger"));
    ASSERT_TRUE(app.isConnected() && loginManager.isConnected() && stranger.isConnected());
    ASSERT_TRUE(loginManager.registerService(QString::fromLatin1(LinuxWorkspace::loginManager)));

    LinuxWorkspace workspace(app);
    int wakes = 0;
    auto observation = workspace.observeWake(std::make_shared<QtMainQueue>(), [&] { ++wakes; });
    QTest::qWait(100);  // the bus learns who owns the login manager's name

    prepareForSleep(loginManager, true);   // going to sleep: not a wake
    prepareForSleep(stranger, false);      // not the login manager: ignored
    // An absence cannot be polled for, so the test runs the event loop for a fixed time in which a
    // wrongly accepted signal would be counted.
    QTest::qWait(200);
    EXPECT_EQ(wakes, 0);

    prepareForSleep(loginManager, false);
    // Polls while the event loop runs. The count has to be exactly 1, so a late delivery of either
    // earlier signal would also show here.
    QTRY_COMPARE(wakes, 1);

    // The same signal that counted above is sent again after the reset; the count staying at 1
    // shows that the observation's lifetime controls the delivery.
    observation.reset();
    prepareForSleep(loginManager, false);
    QTest::qWait(200);
    EXPECT_EQ(wakes, 1);
}

TEST(LinuxWorkspaceWithoutBusTest, NoBusMeansNoWakesAndNoFailure) {
    // Nothing listens at this path, so the workspace gets a connection that is not connected. It
    // must still return an observation that can be reset like a real one.
    LinuxWorkspace workspace(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                           QStringLiteral("nowhere")));
    auto observation = workspace.observeWake(std::make_shared<QtMainQueue>(), [] { FAIL() << "no wake without a bus"; });
    EXPECT_NE(observation, nullptr);
    observation.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace lumivane::shell
