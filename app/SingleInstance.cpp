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
    return OnlyOne::RuntimeDir() + "/" + OnlyOne::InstanceText() + ".sock";
}

} // namespace

QString OnlyOne::InstanceText() {
    return QStringLiteral("Orvo") + QChar(96) +
           QStringLiteral("s Quavero CD Player(TM) Opal Edition");
}

QString OnlyOne::RuntimeDir() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && QDir(dir).exists()) return dir;
    dir = QDir::tempPath() + "/opal-" + QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

OnlyOne::OnlyOne() = default;

OnlyOne::~OnlyOne() {
    if (FServer) FServer->close();
    if (FLockFd >= 0) ::close(FLockFd);
}

bool OnlyOne::Acquire() {
    const QByteArray lockPath = QFile::encodeName(RuntimeDir() + "/" + InstanceText() + ".lock");
    FLockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a lock file we cannot tell; running twice beats not running.
    if (FLockFd < 0) return true;
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(FLockFd);
        FLockFd = -1;
        AskFirstToRaise();
        return false;
    }
    Listen();
    return true;
}

void OnlyOne::Listen() {
    // We hold the lock, so a socket file left behind is a dead instance's.
    QLocalServer::removeServer(socketPath());
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(socketPath())) return;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = FServer->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("raise") && OnRaise) OnRaise();
            });
        }
    });
}

void OnlyOne::AskFirstToRaise() {
    QLocalSocket s;
    s.connectToServer(socketPath());
    if (!s.waitForConnected(1000)) return;
    s.write(kRaise);
    s.waitForBytesWritten(1000);
    s.disconnectFromServer();
    if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(1000);
}

} // namespace app
