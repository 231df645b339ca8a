/*
 * Decides at launch whether this process becomes the app that later launches talk to, and carries
 * one-line requests between copies over a local socket. In start() the lock file settles who may
 * listen, while an answer on the socket shows that a live app is there. The resulting object owns
 * both lock and server, so the claim lasts as long as the object. Clients connect, write one line
 * and leave; accept() turns each known line into a signal.
 */
#include "app/shell/qt/single_instance.h"

#include <sys/socket.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace lumivane::shell {

namespace {

constexpr int connectTimeoutMs = 500;
// Each failed attempt ends with a 500 ms sleep, so giving up on a taken lock blocks the calling
// thread for at least 1.5 s.
constexpr int lockAttempts = 3;

// The process at the other end of a connected local socket; 0 when it cannot be told.
int peerProcess(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return 0;
    return credentials.pid;
}

// Sends `message` to the app listening at `path`, when `expectedPeer` (if any) is the process
// listening; false when nobody answers or another process does.
bool send(const QString& path, const char* message, int expectedPeer = 0) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs)) return false;
    if (expectedPeer != 0 && peerProcess(socket) != expectedPeer) {
        socket.abort();
        return false;
    }
    socket.write(message);
    // write() only buffers and the socket is destroyed on return, so the bytes have to leave here.
    // True means they were written, not that the app has acted on them.
    const bool written = socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    return written;
}

bool askToShow(const QString& path) { return send(path, SingleInstance::showMessage); }

QString socketPathIn(const QString& directory, const QString& name) {
    return QDir(directory).filePath(name + QStringLiteral(".socket"));
}

}  // namespace

QString SingleInstance::runtimeDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::nameFor(const QString& executable) {
    // Sixteen hex digits keep 64 bits of the digest and make a name of 25 characters however long
    // the path is; Unix socket paths have a small length limit.
    const QByteArray digest = QCryptographicHash::hash(executable.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("lumivane-") + QString::fromLatin1(digest.left(16));
}

bool SingleInstance::askToQuit(const QString& directory, const QString& name, int processIdentifier) {
    if (directory.isEmpty() || processIdentifier <= 0) return false;
    return send(socketPathIn(directory, name), quitMessage, processIdentifier);
}

bool SingleInstance::askCopyToQuit(const std::filesystem::path& executable, int processIdentifier) {
    // Links are resolved first because the name is a digest of the path: another spelling of the
    // same file would lead to another socket.
    const QString path = QFileInfo(QString::fromStdString(executable.string())).canonicalFilePath();
    return askToQuit(runtimeDirectory(), nameFor(path), processIdentifier);
}

SingleInstance::Outcome SingleInstance::start(const QString& directory, const QString& name) {
    if (directory.isEmpty()) return Unavailable{QStringLiteral("no runtime directory")};
    const QDir dir(directory);
    const QString socketPath = socketPathIn(directory, name);
    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        auto lock = std::make_unique<QLockFile>(dir.filePath(name + QStringLiteral(".lock")));
        // A lock whose owner is gone is stale at once; a live owner's lock never is.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            // Listening over a live server would take its socket away: ask first.
            if (askToShow(socketPath)) return Secondary{};
            std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(lock)));
            if (!instance->listen(socketPath)) {
                // Returning destroys the instance and releases its lock, so a later launch can try
                // again.
                return Unavailable{QStringLiteral("cannot listen at ") + socketPath + QStringLiteral(": ") +
                                   instance->server_.errorString()};
            }
            return Primary{std::move(instance)};
        }
        if (lock->error() != QLockFile::LockFailedError) {
            return Unavailable{QStringLiteral("cannot use the lock file in ") + directory};
        }
        if (askToShow(socketPath)) return Secondary{};
        // The running app holds the lock but does not listen yet, or has just ended: try again.
        QThread::msleep(connectTimeoutMs);
    }
    return Unavailable{QStringLiteral("another Lumivane holds the lock but does not answer")};
}

SingleInstance::SingleInstance(std::unique_ptr<QLockFile> lock) : lock_(std::move(lock)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

bool SingleInstance::listen(const QString& path) {
    // A socket file left by a crash would make listen() fail. Removal would also cut off a live
    // server, so start() comes here only with the lock held and after nobody answered.
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A request may arrive in pieces, so an incomplete line waits for more data; over
                // 64 bytes without a newline cannot be a known message and ends the connection.
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == showMessage) emit showRequested();
            if (line == quitMessage) emit quitRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace lumivane::shell
