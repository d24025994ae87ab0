// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QRect>

#include <functional>

class QWindow;

namespace app {

// Whether a window of width x height at x, y can be seen and grabbed on one of the screens: it
// shares at least a strip of kGrip x kGrip pixels with one of them. A stored
// position that fails this (a damaged setting, a screen since removed) is
// not used. Any thread; pure.
inline constexpr int kGrip = 16;
bool nearScreens(int x, int y, int width, int height, const QList<QRect>& screens);

// What the windowing system lets the player's window do about its place.
// On X11 a window moves itself and reads its position back. A Wayland
// compositor places its windows itself: a client neither learns nor sets its
// position and has no request to bring a minimised window back; it can only
// hand a pointer press to the compositor's interactive move. Tests replace
// the members. Main thread only.
struct WindowSystem {
    // True when the compositor, not the window, decides where it stands.
    std::function<bool()> placesWindows;
    // Starts the compositor's interactive move of window from the pointer
    // press being handled; false when it was refused (no pointer, no seat).
    std::function<bool(QWindow* window)> startSystemMove;

    // The one the application runs on.
    static WindowSystem current();
};

} // namespace app
