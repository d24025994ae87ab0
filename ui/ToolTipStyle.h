// SPDX-License-Identifier: MIT
#pragma once

namespace ui {

// Gives the application's tooltips the skin's colours (a graphite box with
// the read-out's aqua text and a dark edge) instead of the platform's, so a
// tip over the dark window reads as part of it. Both the tooltip palette and
// a QToolTip rule added to the application's style sheet are set, as some
// platform styles draw tips from one and some from the other. Main thread,
// after the QApplication is made; calling it again changes nothing.
void applyToolTipStyle();

} // namespace ui
