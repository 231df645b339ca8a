#include "app/shell/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace lumivane::shell {

namespace {

constexpr int connectTimeoutMs = 500;
constexpr int lockAttempts = 3;

// Asks the app listening at `path` to show its window; false when nobody answers.
bool askToShow(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs)) return false;
    socket.write(SingleInstance::showMessage);
    const bool written = socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    return written;
}

}  // namespace

QString SingleInstance::runtimeDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::Outcome SingleInstance::start(const QString& directory, const QString& name) {
    if (directory.isEmpty()) return Unavailable{QStringLiteral("no runtime directory")};
    const QDir dir(directory);
    const QString socketPath = dir.filePath(name + QStringLiteral(".socket"));
    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        auto lock = std::make_unique<QLockFile>(dir.filePath(name + QStringLiteral(".lock")));
        // A lock whose owner is gone is stale at once; a live owner's lock never is.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            // Listening over a live server would take its socket away: ask first.
            if (askToShow(socketPath)) return Secondary{};
            std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(lock)));
            if (!instance->listen(socketPath)) {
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
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == showMessage) emit showRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace lumivane::shell
