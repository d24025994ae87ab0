// SPDX-License-Identifier: MIT
// A headless weston compositor for the window's tests on Wayland.
#pragma once

#include <QProcess>
#include <QRect>
#include <QString>

#include <optional>

namespace apptest {

// Starts weston on its headless back-end, with a 1024 x 768 output drawn in
// memory (so screenshots show something) and its debug protocol on (the
// scene graph and the screenshooter use it), listening on a socket of its own
// in $XDG_RUNTIME_DIR. It ends with this object, or with the test process.
class WestonSession {
  public:
    WestonSession();
    ~WestonSession();
    WestonSession(const WestonSession&) = delete;
    WestonSession& operator=(const WestonSession&) = delete;

    // Empty when the compositor runs; else why it cannot run here.
    const QString& problem() const { return problem_; }
    // The WAYLAND_DISPLAY of its socket.
    const QString& socketName() const { return socket_; }

    // The compositor's own account of what it shows (weston-debug's
    // "scene-graph").
    QString sceneGraph() const;
    // Where the compositor shows the top-level window titled title, as it
    // says; nothing when no such window is mapped.
    std::optional<QRect> shownWindow(const QString& title) const;
    // The title of the top-level window in front of all others; "" when
    // none is mapped.
    QString frontWindow() const;
    // Writes a screenshot of the output as a PNG into dir; its path, or ""
    // when the screenshooter failed.
    QString screenshot(const QString& dir) const;

  private:
    QProcess weston_;
    QString socket_;
    QString problem_;
};

} // namespace apptest
