// SPDX-License-Identifier: MIT
#include "app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

constexpr char kRaise[] = "raise\n";
// "open <path>" asks for a disc; the answer is "ok" or "error <why>". Both
// texts are percent-encoded, so that a line holds any path.
constexpr char kOpen[] = "open ";
constexpr char kOk[] = "ok";
constexpr char kError[] = "error ";
// Longer than any path or message; a peer that sends more is cut off.
constexpr qsizetype kMaxLine = 64 * 1024;
// How long a later start waits for the player to take its disc up: the
// play under way ends (the output is given 3 s to close) and the disc is
// read.
constexpr int kOpenAnswerMs = 20000;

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
    return privateFolderProblem(dir).isEmpty() ? dir : QString();
}

QString SingleInstance::privateFolderProblem(const QString& dir) {
    // The temporary folder is shared with every local user: any of them may
    // have made this name first, as a link or a folder of their own, to have
    // us create files through it or to keep us from starting.
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return dir + ": " + QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return dir + ": " + QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (st.st_uid != ::getuid()) return dir + " belongs to another user";
    if ((st.st_mode & 077) != 0) return dir + " may be used by other users";
    return {};
}

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::acquire(const std::string& disc) {
    const QString dir = runtimeDir();
    if (dir.isEmpty()) {
        const QString fallback = QDir::tempPath() + "/opal-" + QString::number(::getuid());
        std::fprintf(stderr, "opal: not checking for a running player: %s\n",
                     qPrintable(privateFolderProblem(fallback)));
        return true;
    }
    const QByteArray lockPath = QFile::encodeName(dir + "/" + instanceText() + ".lock");
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without a lock file we cannot tell; running twice beats not running.
    if (lockFd_ < 0) return true;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        if (disc.empty())
            askFirstToRaise();
        else
            handOverProblem_ = askFirstToOpen(disc);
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
            connect(s, &QLocalSocket::readyRead, this, [this, s] { answer(s); });
        }
    });
}

void SingleInstance::answer(QLocalSocket* s) {
    while (s->canReadLine()) {
        const QByteArray line = s->readLine(kMaxLine + 1).trimmed();
        if (line == "raise") {
            if (onRaise) onRaise();
        } else if (line.startsWith(kOpen)) {
            const QByteArray disc = QByteArray::fromPercentEncoding(line.mid(5));
            // Taking the disc up runs the event loop: the peer may go meanwhile.
            const QPointer<QLocalSocket> peer(s);
            const QString why =
                onOpen ? onOpen(disc.toStdString()) : QString("this player takes no disc");
            if (!peer) return;
            s->write(why.isEmpty() ? QByteArray(kOk) + "\n"
                                   : kError + why.toUtf8().toPercentEncoding() + "\n");
            s->flush();
        }
    }
    if (s->bytesAvailable() > kMaxLine) s->abort();
}

QString SingleInstance::askFirstToOpen(const std::string& disc) {
    QLocalSocket s;
    s.connectToServer(socketPath());
    if (!s.waitForConnected(1000))
        return "a player runs, but cannot be reached: " + s.errorString();
    s.write(kOpen + QByteArray::fromStdString(disc).toPercentEncoding() + "\n");
    s.waitForBytesWritten(1000);
    QElapsedTimer waited;
    waited.start();
    while (!s.canReadLine()) {
        const int left = kOpenAnswerMs - static_cast<int>(waited.elapsed());
        if (left <= 0 || s.state() != QLocalSocket::ConnectedState ||
            s.bytesAvailable() > kMaxLine || !s.waitForReadyRead(left))
            return "the running player did not answer";
    }
    const QByteArray reply = s.readLine(kMaxLine + 1).trimmed();
    s.disconnectFromServer();
    if (reply == kOk) return {};
    if (reply.startsWith(kError))
        return QString::fromUtf8(QByteArray::fromPercentEncoding(reply.mid(6)));
    return "the running player did not answer";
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
