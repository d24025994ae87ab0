// SPDX-License-Identifier: MIT
#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace app {

bool nearScreens(int x, int y, int width, int height, const QList<QRect>& screens) {
    for (const QRect& s : screens) {
        // In 64 bits: a stored position may sit near the ends of int.
        const long long left = std::max<long long>(x, s.x());
        const long long right = std::min<long long>(static_cast<long long>(x) + width,
                                                    static_cast<long long>(s.x()) + s.width());
        const long long top = std::max<long long>(y, s.y());
        const long long bottom = std::min<long long>(static_cast<long long>(y) + height,
                                                     static_cast<long long>(s.y()) + s.height());
        if (right - left >= kGrip && bottom - top >= kGrip) return true;
    }
    return false;
}

WindowSystem WindowSystem::current() {
    WindowSystem w;
    // "wayland", or "wayland-egl" and the like where a plugin is named.
    w.placesWindows = [] { return QGuiApplication::platformName().startsWith("wayland"); };
    w.startSystemMove = [](QWindow* window) { return window && window->startSystemMove(); };
    return w;
}

} // namespace app
