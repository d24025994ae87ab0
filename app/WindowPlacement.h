// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QRect>

namespace app {

// Whether a window of width x height at x, y can be seen and grabbed on one of the screens: it
// shares at least a strip of kGrip x kGrip pixels with one of them. A stored
// position that fails this (a damaged setting, a screen since removed) is
// not used. Any thread; pure.
inline constexpr int kGrip = 16;
bool nearScreens(int x, int y, int width, int height, const QList<QRect>& screens);

} // namespace app
