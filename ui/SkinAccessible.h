// SPDX-License-Identifier: MIT
#pragma once

namespace ui {

// Lets screen readers see the custom-painted controls as what they are: a
// skinned button as a button named by its caption or accessible name
// (tooltip failing both), a knob as a dial and a slider as a slider with
// their names and values (SkinValueControl), the LED display and the
// read-outs as static text, the meters and the analyser as charts. Installs
// a factory with QAccessible once; every skinned control calls it when
// made, so nothing else needs to. Main thread only.
void installSkinAccessibility();

} // namespace ui
