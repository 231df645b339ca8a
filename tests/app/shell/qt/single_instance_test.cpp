/*
 * Starts several "launches" inside one test process and checks which role each gets. The first
 * `start` for a directory and name yields a `Primary` that owns the listening instance; a later
 * one for the same pair asks it to show its window and yields `Secondary`. `askToQuit` reaches the
 * listener by name and process id. The first outcome is kept in a local, since the instance lives
 * in it, and its signals arrive once the event loop runs, hence the `QTRY_` waits and spies.
 */
#include "app/shell/qt/single_instance.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumivane::shell {
namespace {

TEST(SingleInstanceTest, ASecondLaunchAsksTheFirstToShowItsWindow) {
    QTemporaryDir runtime;
    auto first = SingleInstance::start(runtime.path());
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(first));
    // The reference points into `first`, so `first` must stay alive for the whole test.
    auto& instance = *std::get<SingleInstance::Primary>(first).instance;
    EXPECT_EQ(instance.socketPath(), runtime.filePath("lumivane.socket"));
    QSignalSpy shown(&instance, &SingleInstance::showRequested);

    // The second launch returns at once with its role; the signal follows when the first
    // instance's side of the socket is served by the loop.
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Secondary>(SingleInstance::start(runtime.path())));
    QTRY_COMPARE(shown.count(), 1);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Secondary>(SingleInstance::start(runtime.path())));
    QTRY_COMPARE(shown.count(), 2);
}

TEST(SingleInstanceTest, OtherMessagesAreIgnored) {
    QTemporaryDir runtime;
    auto first = SingleInstance::start(runtime.path());
    auto& instance = *std::get<SingleInstance::Primary>(first).instance;
    QSignalSpy shown(&instance, &SingleInstance::showRequested);
    QLocalSocket socket;
    socket.connectToServer(instance.socketPath());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("hello\n");
    // A long run of bytes with no line end, after a complete but unknown line: neither may count
    // as a show request.
    socket.write(QByteArray(200, 'x'));
    socket.flush();
    // Gives a wrong signal time to arrive; without the wait the count would be 0 whatever the
    // listener did.
    QTest::qWait(50);
    EXPECT_EQ(shown.count(), 0);
}

TEST(SingleInstanceTest, AQuitRequestReachesOnlyTheProcessItNames) {
    QTemporaryDir runtime;
    const QString name = SingleInstance::nameFor(QStringLiteral("/home/u/.local/opt/Lumivane/bin/lumivane"));
    auto first = SingleInstance::start(runtime.path(), name);
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(first));
    auto& instance = *std::get<SingleInstance::Primary>(first).instance;
    QSignalSpy quit(&instance, &SingleInstance::quitRequested);
    QSignalSpy shown(&instance, &SingleInstance::showRequested);

    // The listener is this process: a request naming another process is never sent.
    EXPECT_FALSE(SingleInstance::askToQuit(runtime.path(), name, static_cast<int>(::getpid()) + 1));
    // The process id is right here but the name belongs to another path, so there is no listener
    // to ask.
    EXPECT_FALSE(SingleInstance::askToQuit(runtime.path(), SingleInstance::nameFor(QStringLiteral("/elsewhere")),
                                           static_cast<int>(::getpid())));
    // An empty runtime directory leaves no place to look for a socket, and the answer is a plain
    // false.
    EXPECT_FALSE(SingleInstance::askToQuit(QString(), name, static_cast<int>(::getpid())));
    QTest::qWait(50);
    EXPECT_EQ(quit.count(), 0);

    EXPECT_TRUE(SingleInstance::askToQuit(runtime.path(), name, static_cast<int>(::getpid())));
    QTRY_COMPARE(quit.count(), 1);
    // Quit and show requests share the channel, so the quit must not also raise the window.
    EXPECT_EQ(shown.count(), 0);
}

TEST(SingleInstanceTest, EachCopyOfTheAppHasItsOwnChannel) {
    const QString installed = SingleInstance::nameFor(QStringLiteral("/home/u/.local/opt/Lumivane/bin/lumivane"));
    const QString download = SingleInstance::nameFor(QStringLiteral("/home/u/Downloads/Lumivane/bin/lumivane"));
    EXPECT_NE(installed, download);
    // The name must depend on the path alone: if it varied between calls, a second launch of the
    // same copy would not find the first.
    EXPECT_EQ(installed, SingleInstance::nameFor(QStringLiteral("/home/u/.local/opt/Lumivane/bin/lumivane")));
    EXPECT_TRUE(installed.startsWith(QStringLiteral("lumivane-")));

    QTemporaryDir runtime;
    auto first = SingleInstance::start(runtime.path(), installed);
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(first));
    // A copy elsewhere runs on its own (and may offer to replace the installed one).
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Primary>(SingleInstance::start(runtime.path(), download)));
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Secondary>(SingleInstance::start(runtime.path(), installed)));
}

TEST(SingleInstanceTest, AStaleSocketFromACrashedAppIsReplaced) {
    QTemporaryDir runtime;
    {
        // A socket file nobody listens on any more, and no lock: what a killed app leaves.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = runtime.filePath("lumivane.socket").toUtf8();
        // The structure is zeroed and the copy stops one byte short of the field, so the path
        // stays terminated.
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        // Binding is what creates the socket file. No `listen` follows, so a connection to it is
        // refused.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // Closing the descriptor doesn't remove the file, which is what makes it stale.
        ASSERT_TRUE(QFile::exists(runtime.filePath("lumivane.socket")));
    }
    auto outcome = SingleInstance::start(runtime.path());
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(outcome));
    // Being `Primary` isn't proof enough: the next launch must get through, which shows that the
    // new socket really listens on the old path.
    QSignalSpy shown(std::get<SingleInstance::Primary>(outcome).instance.get(), &SingleInstance::showRequested);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Secondary>(SingleInstance::start(runtime.path())));
    QTRY_COMPARE(shown.count(), 1);
}

TEST(SingleInstanceTest, NoRuntimeDirectoryMeansRunningAlone) {
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Unavailable>(SingleInstance::start(QString())));
}

TEST(SingleInstanceTest, TheRuntimeDirectoryComesFromTheEnvironment) {
    // Compares with the variable as this process sees it, not with a fixed path. When it is unset,
    // `qgetenv` gives an empty array and an empty string is expected.
    EXPECT_EQ(SingleInstance::runtimeDirectory(), QString::fromUtf8(qgetenv("XDG_RUNTIME_DIR")));
}

}  // namespace
}  // namespace lumivane::shell
