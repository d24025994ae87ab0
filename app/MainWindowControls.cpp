// SPDX-License-Identifier: MIT
#include "app/MainWindowControls.h"

#include "ui/Skin.h"

#include <QWidget>

namespace app {

// Places the three panels stacked at the fixed width: the strip at y 0, the player panel at y 21
// and the equalizer panel at y 190 (21 + 169). They must be placed before the final fullHeight
// call, which reads their heights.
void MainWindowControls::buildControls(QWidget* form, ui::SkinPanel* strip, ui::SkinPanel* player,
                                       ui::SkinPanel* equalizer) {
    using ui::SkinButton;
    using ui::SkinPanel;
    form->setFixedWidth(kWidth);

    titleStrip_ = strip;
    titleStrip_->setGeometry(0, 0, kWidth, kStripHeight);
    playerPanel_ = player;
    playerPanel_->setGeometry(0, kStripHeight, kWidth, kPanelHeight);
    equalizerPanel_ = equalizer;
    equalizerPanel_->setGeometry(0, kStripHeight + kPanelHeight, kWidth, kPanelHeight);

    displayPanel_ = new ui::SkinPanel(ui::SkinPanel::Style::Display, playerPanel_);
    displayPanel_->setGeometry(4, 4, 340, 112);
    trackNumber_ = new ui::LedLabel(displayPanel_);
    trackNumber_->setObjectName("trackNumber");
    trackNumber_->setNumChars(2);
    trackNumber_->move(6, 6);
    trackNumber_->setCaption("00");
    display_ = new ui::LedLabel(displayPanel_);
    display_->setObjectName("display");
    display_->setNumChars(27);
    display_->move(38, 6);

    readoutStrip_ = new QWidget(displayPanel_);
    readoutStrip_->setGeometry(1, 95, 338, 14);
    struct Readout {
        ui::BitmapLabel** label;
        const char* text;
        int chars;
        ui::BitmapLabel** value;
        const char* initial;
        int valueChars;
    } readouts[] = {
        {&playTimeLabel_, "Play Time:", 10, &playTime_, "00:00", 5},
        {&trackTimeLabel_, "Track Time:", 11, &trackTime_, "00:00", 5},
        {&discTimeLabel_, "Disc Time:", 10, &discTime_, "00:00", 5},
        {&trackCountLabel_, "Track Count: ", 13, &trackCount_, "00", 2},
    };
    // Four label-and-value groups spread evenly over the strip; a label and
    // a value are as wide as their texts (values keep the width of their
    // first text: digits all take the same width).
    constexpr int kGap = 2;
    int used = 0;
    for (const Readout& r : readouts)
        used += ui::BitmapLabel::textWidth(r.text) + ui::BitmapLabel::textWidth(r.initial) + kGap;
    // Five equal spaces share what the groups leave of the 338-pixel strip: one before the first
    // group, one between each pair of groups and one after the last. Integer division drops the
    // remainder, which lands after the last group.
    const int spacing = (readoutStrip_->width() - used) / 5;
    int x = spacing;
    for (const Readout& r : readouts) {
        *r.label = new ui::BitmapLabel(r.text, r.chars, readoutStrip_);
        (*r.label)->setFixedWidth(ui::BitmapLabel::textWidth(r.text));
        (*r.label)->move(x, 0);
        // kGap separates a label from its value. This loop adds the same widths and gaps that were
        // summed into used, so the groups fill the strip up to that remainder.
        x += (*r.label)->width() + kGap;
        *r.value = new ui::BitmapLabel(r.initial, r.valueChars, readoutStrip_);
        (*r.value)->setFixedWidth(ui::BitmapLabel::textWidth(r.initial));
        (*r.value)->setColor(ui::skin::readoutValue());
        (*r.value)->move(x, 0);
        x += (*r.value)->width() + spacing;
    }
    playTimeLabel_->setObjectName("playTimeLabel");
    playTime_->setObjectName("playTime");
    trackTime_->setObjectName("trackTime");
    discTime_->setObjectName("discTime");
    trackCount_->setObjectName("trackCount");

    // The track menu is parented to the form, not to a panel, so it is owned with the rest of the
    // controls.
    trackMenu_ = new ui::TitleStripMenu("TRACKS", form);
    trackMenu_->setObjectName("trackMenu");

    // This has to come after the panels' setGeometry calls: with them it is 21 + 169 + 169 = 359
    // pixels.
    form->setFixedHeight(fullHeight());
}

// Reads the panels' current heights, so it needs buildControls to have run, because until then the
// pointers are null.
int MainWindowControls::fullHeight() const {
    return titleStrip_->height() + playerPanel_->height() + equalizerPanel_->height();
}

} // namespace app
