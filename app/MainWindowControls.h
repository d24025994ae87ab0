// SPDX-License-Identifier: MIT
#pragma once

#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"
#include "ui/SkinButton.h"
#include "ui/SkinPanel.h"
#include "ui/SkinTextButton.h"
#include "ui/TitleStripMenu.h"

class QWidget;

namespace app {

// The controls of the player window at their places: the title strip with
// the transport buttons, the player panel with the black display and its
// read-out strip, and the equalizer panel. The places of the level meters,
// the analyser, the mixer controls, the panel buttons and the equalizer's
// controls stay empty for now. All owned by the form (Qt parent).
struct MainWindowControls {
    static constexpr int kWidth = 348;
    static constexpr int kStripHeight = 21;
    static constexpr int kPanelHeight = 169;

    ui::SkinPanel* titleStrip_ = nullptr;
    ui::SkinPanel* playerPanel_ = nullptr;
    ui::SkinPanel* equalizerPanel_ = nullptr;
    ui::SkinPanel* displayPanel_ = nullptr;
    QWidget* readoutStrip_ = nullptr;

    ui::LedLabel* display_ = nullptr;
    ui::LedLabel* trackNumber_ = nullptr;

    ui::BitmapLabel* playTimeLabel_ = nullptr;
    ui::BitmapLabel* playTime_ = nullptr;
    ui::BitmapLabel* trackTimeLabel_ = nullptr;
    ui::BitmapLabel* trackTime_ = nullptr;
    ui::BitmapLabel* discTimeLabel_ = nullptr;
    ui::BitmapLabel* discTime_ = nullptr;
    ui::BitmapLabel* trackCountLabel_ = nullptr;
    ui::BitmapLabel* trackCount_ = nullptr;

    ui::TitleStripMenu* trackMenu_ = nullptr;

    // Creates every control on form, with player and equalizer (made by the
    // caller, children of form) as the second and third panels, and sizes
    // form to the full height.
    void buildControls(QWidget* form, ui::SkinPanel* strip, ui::SkinPanel* player,
                       ui::SkinPanel* equalizer);
    // Heights of the three panels added.
    int fullHeight() const;
};

} // namespace app
