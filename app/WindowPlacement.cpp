// SPDX-License-Identifier: MIT
#include "app/WindowPlacement.h"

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

} // namespace app
