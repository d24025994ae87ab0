// SPDX-License-Identifier: MIT
#pragma once

#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"
#include "ui/SkinButton.h"
#include "ui/SkinPanel.h"
#include "ui/TitleStripMenu.h"

class QWidget;

// The controls of the player window at their places: the title strip with
// the transport buttons, the player panel with the black display and its
// read-out strip, and the equalizer panel. The places of the level meters,
// the analyser, the mixer controls, the panel buttons and the equalizer's
// controls stay empty for now. All owned by the form (Qt parent).
struct TMainFormControls {
    static constexpr int kWidth = 348;
    static constexpr int kStripHeight = 21;
    static constexpr int kPanelHeight = 169;

    ui::SkinPanel* NotifyPanel = nullptr;
    ui::SkinPanel* MMPanel1 = nullptr;
    ui::SkinPanel* MMPanel5 = nullptr;
    ui::SkinPanel* MMPanel2 = nullptr;
    QWidget* MMPanel3 = nullptr;

    ui::SkinButton* prev = nullptr;
    ui::SkinButton* stop = nullptr;
    ui::SkinButton* play = nullptr;
    ui::SkinButton* pause = nullptr;
    ui::SkinButton* next = nullptr;
    ui::SkinButton* eject = nullptr;
    ui::SkinButton* MMBitmapButton8 = nullptr; // height steps
    ui::SkinButton* MMBitmapButton9 = nullptr; // close

    ui::LedLabel* display = nullptr;
    ui::LedLabel* trk = nullptr;

    ui::BitmapLabel* aa = nullptr;
    ui::BitmapLabel* playtime = nullptr;
    ui::BitmapLabel* MMBitmapLabel2 = nullptr;
    ui::BitmapLabel* tracktime = nullptr;
    ui::BitmapLabel* MMBitmapLabel4 = nullptr;
    ui::BitmapLabel* disctime = nullptr;
    ui::BitmapLabel* MMBitmapLabel6 = nullptr;
    ui::BitmapLabel* tc = nullptr;

    ui::SkinCaption* QPXCaption = nullptr;
    ui::TitleStripMenu* Trackz = nullptr;

    // Creates every control on form and sizes form to the full height.
    void BuildControls(QWidget* form);
    // Heights of the three panels added.
    int FullHeight() const;
};
