// SPDX-License-Identifier: MIT
#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace app {
namespace {

constexpr char kRaise[] = "raise\n";

QString socketPath() {
    return SingleInstance::runtimeDir() + "/" + SingleInstance::instanceText() + ".sock";
}

} // namespace

QString SingleInstance::instanceText() {
    return QStringLiteral("Orvo") + QChar(96) +
           QStringLiteral("s Quavero CD Player(TM) Opal Edition");
}

QString SingleInstance::runtimeDir() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && QDir(dir).exists()) return dir;
    dir = QDir::tempPath() + "/opal-" + QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::acquire() {
    const QByteArray lockPath = QFile::encodeName(runtimeDir() + "/" + instanceText() + ".lock");
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a lock file we cannot tell; running twice beats not running.
    if (lockFd_ < 0) return true;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        askFirstToRaise();
        return false;
    }
    listen();
    return true;
}

void SingleInstance::listen() {
    // We hold the lock, so a socket file left behind is a dead instance's.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("raise") && onRaise) onRaise();
            });
        }
    });
}

void SingleInstance::askFirstToRaise() {
    QLocalSocket s;
    s.connectToServer(socketPath());
    if (!s.waitForConnected(1000)) return;
    s.write(kRaise);
    s.waitForBytesWritten(1000);
    s.disconnectFromServer();
    if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(1000);
}

} // namespace app
