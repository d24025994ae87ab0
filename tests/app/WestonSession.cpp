// SPDX-License-Identifier: MIT
#include "tests/app/WestonSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace apptest {
namespace {

// Builds the environment for the debug and screenshot clients: the test process's own, with
// WAYLAND_DISPLAY set to this session's socket so each tool talks to this compositor and to no
// other one.
QProcessEnvironment clientEnvironment(const QString& socket) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAYLAND_DISPLAY", socket);
    return env;
}

} // namespace

// Every failure path fills problem_ and returns without throwing, so the object is always usable
// and callers check problem() and skip; socket_ is set only once weston is found.
WestonSession::WestonSession() {
    const QString weston = QStandardPaths::findExecutable("weston");
    if (weston.isEmpty()) {
        problem_ = "weston is not installed";
        return;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The process id keeps the socket name apart from that of another test process run at the same
    // time.
    socket_ = "opal-test-" + QString::number(::getpid());
    weston_.setProcessChannelMode(QProcess::MergedChannels);
    // A compositor left behind by a test that crashed would run on.
    weston_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    weston_.start(weston,
                  {"--backend=headless-backend.so", "--socket=" + socket_, "--width=1024",
                   "--height=768", "--use-pixman", "--idle-time=0", "--no-config", "--debug"});
    if (!weston_.waitForStarted(10000)) {
        problem_ = "weston does not start: " + weston_.errorString();
        return;
    }
    // Ready once its socket is there and it answers a client.
    QElapsedTimer t;
    t.start();
    // Polls every 50 ms for up to 20 s and stops early if weston exits; either way it falls
    // through, records weston's merged output as the reason, and kills the process.
    while (t.elapsed() < 20000) {
        if (weston_.state() != QProcess::Running) break;
        if (QFileInfo::exists(runtime + "/" + socket_) && sceneGraph().contains("Output")) return;
        QThread::msleep(50);
    }
    problem_ = "weston's headless back-end does not run here: " +
               QString::fromLocal8Bit(weston_.readAll()).trimmed();
    weston_.kill();
    weston_.waitForFinished(5000);
}

// A session whose weston never started, or already ended, has nothing to stop; otherwise SIGTERM
// comes first and a kill follows only if weston is still there after 5 s.
WestonSession::~WestonSession() {
    if (weston_.state() == QProcess::NotRunning) return;
    weston_.terminate();
    if (!weston_.waitForFinished(5000)) {
        weston_.kill();
        weston_.waitForFinished(5000);
    }
}

// Runs weston-debug as a one-shot client; a run that hangs past 10 s is killed and gives an empty
// string, which shownWindow and frontWindow both read as no window mapped.
QString WestonSession::sceneGraph() const {
    QProcess debug;
    debug.setProcessEnvironment(clientEnvironment(socket_));
    debug.start("weston-debug", {"scene-graph"});
    if (!debug.waitForFinished(10000)) {
        debug.kill();
        debug.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(debug.readAllStandardOutput());
}

std::optional<QRect> WestonSession::shownWindow(const QString& title) const {
    // View 0 (role xdg_toplevel, PID 1, surface ID 7, top-level window 'T' of app, 0x..):
    //         position: (91, 41) -> (439, 400)
    const QRegularExpression view(
        "top-level window '" + QRegularExpression::escape(title) +
        "'[^\\n]*\\n\\s*position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)");
    const QRegularExpressionMatch m = view.match(sceneGraph());
    if (!m.hasMatch()) return std::nullopt;
    const int x1 = m.captured(1).toInt(), y1 = m.captured(2).toInt();
    // The scene graph's end corner lies just outside the view, while QRect's two-point form takes
    // an inclusive bottom-right, hence the minus one: the sample's (91, 41) -> (439, 400) gives a
    // 348 x 359 rectangle.
    return QRect(QPoint(x1, y1), QPoint(m.captured(3).toInt() - 1, m.captured(4).toInt() - 1));
}

QString WestonSession::frontWindow() const {
    // The graph lists layers from the top, and the views of each from the
    // front.
    const QRegularExpression view("top-level window '([^']*)'");
    // Only the first match is taken, which in that order is the front window; with no match
    // captured(1) is an empty string.
    return view.match(sceneGraph()).captured(1);
}

QString WestonSession::screenshot(const QString& dir) const {
    // The screenshooter picks the file name itself, so the new file is found by comparing the
    // directory's listing before and after the run; a file that was already there is never
    // returned.
    const QStringList before = QDir(dir).entryList({"wayland-screenshot-*.png"});
    QProcess shooter;
    shooter.setProcessEnvironment(clientEnvironment(socket_));
    shooter.setWorkingDirectory(dir);
    shooter.start("weston-screenshooter", {});
    if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0) return {};
    for (const QString& name : QDir(dir).entryList({"wayland-screenshot-*.png"}))
        if (!before.contains(name)) return dir + "/" + name;
    return {};
}

} // namespace apptest
