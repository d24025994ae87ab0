// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>

// The player's colours: graphite panels, a black display with aqua LEDs.
namespace ui::skin {

inline QColor panelTop() {
    return QColor(0x2a, 0x2e, 0x35);
}
inline QColor panelBottom() {
    return QColor(0x1b, 0x1e, 0x23);
}
inline QColor bevelLight() {
    return QColor(0x4a, 0x51, 0x5b);
}
inline QColor bevelDark() {
    return QColor(0x0c, 0x0d, 0x10);
}
inline QColor stripInactive() {
    return QColor(0x8c, 0x90, 0x96);
}
inline QColor displayBlack() {
    return QColor(0, 0, 0);
}
inline QColor ledAqua() {
    return QColor(0x00, 0xff, 0xff);
}
// Teal, dimmed so that the unlit dots frame the lit ones without competing.
inline QColor ledTeal() {
    return QColor(0x00, 0x3c, 0x40);
}
inline QColor glyph() {
    return QColor(0xc9, 0xd1, 0xda);
}
inline QColor glyphHover() {
    return QColor(0x6f, 0xf4, 0xf4);
}
inline QColor glyphDisabled() {
    return QColor(0x4c, 0x53, 0x5c);
}
inline QColor readoutLabel() {
    return QColor(0x3f, 0xa7, 0xa7);
}
inline QColor readoutValue() {
    return QColor(0x9f, 0xff, 0xff);
}
inline QColor caption() {
    return QColor(0x9a, 0xa3, 0xae);
}

} // namespace ui::skin
