// SPDX-License-Identifier: MIT
#include "app/MainWindowControls.h"

#include "ui/Skin.h"

#include <QWidget>

void TMainFormControls::BuildControls(QWidget* form) {
    using ui::SkinButton;
    using ui::SkinPanel;
    form->setFixedWidth(kWidth);

    NotifyPanel = new SkinPanel(SkinPanel::Style::Strip, form);
    NotifyPanel->setGeometry(0, 0, kWidth, kStripHeight);
    MMPanel1 = new SkinPanel(SkinPanel::Style::Raised, form);
    MMPanel1->setGeometry(0, kStripHeight, kWidth, kPanelHeight);
    MMPanel5 = new SkinPanel(SkinPanel::Style::Raised, form);
    MMPanel5->setGeometry(0, kStripHeight + kPanelHeight, kWidth, kPanelHeight);

    auto button = [&](SkinButton::Glyph g, int left, int width, const char* name,
                      const QString& tip) {
        auto* b = new SkinButton(g, NotifyPanel);
        b->setGeometry(left, 4, width, 13);
        b->setObjectName(name);
        b->setToolTip(tip);
        return b;
    };
    prev = button(SkinButton::Glyph::Prev, 4, 25, "prev", "Previous Track");
    stop = button(SkinButton::Glyph::Stop, 30, 25, "stop", "Stop");
    play = button(SkinButton::Glyph::Play, 56, 25, "play", "Play");
    pause = button(SkinButton::Glyph::Pause, 82, 25, "pause", "Pause");
    next = button(SkinButton::Glyph::Next, 108, 25, "next", "Next Track");
    eject = button(SkinButton::Glyph::Eject, 134, 25, "eject", "Eject");
    MMBitmapButton8 = button(SkinButton::Glyph::Restore, 301, 21, "MMBitmapButton8", "Size");
    MMBitmapButton9 = button(SkinButton::Glyph::Close, 323, 21, "MMBitmapButton9", "Close");

    MMPanel2 = new SkinPanel(SkinPanel::Style::Display, MMPanel1);
    MMPanel2->setGeometry(4, 4, 340, 112);
    trk = new ui::LedLabel(MMPanel2);
    trk->setObjectName("trk");
    trk->SetNumChars(2);
    trk->move(6, 6);
    trk->SetCaption("00");
    display = new ui::LedLabel(MMPanel2);
    display->setObjectName("display");
    display->SetNumChars(27);
    display->move(38, 6);

    MMPanel3 = new QWidget(MMPanel2);
    MMPanel3->setGeometry(3, 95, 334, 14);
    struct Readout {
        ui::BitmapLabel** label;
        const char* text;
        int chars;
        ui::BitmapLabel** value;
        const char* initial;
        int valueChars;
    } readouts[] = {
        {&aa, "Play Time:", 10, &playtime, "00:00", 5},
        {&MMBitmapLabel2, "Track Time:", 11, &tracktime, "00:00", 5},
        {&MMBitmapLabel4, "Disc Time:", 10, &disctime, "00:00", 5},
        {&MMBitmapLabel6, "Track Count: ", 13, &tc, "00", 2},
    };
    // Four label-and-value groups spread evenly over the strip.
    constexpr int kGap = 3;
    int used = 0;
    for (const Readout& r : readouts)
        used += (r.chars + r.valueChars) * ui::BitmapLabel::kCellWidth + kGap;
    const int spacing = (MMPanel3->width() - used) / 5;
    int x = spacing;
    for (const Readout& r : readouts) {
        *r.label = new ui::BitmapLabel(r.text, r.chars, MMPanel3);
        (*r.label)->move(x, 0);
        x += r.chars * ui::BitmapLabel::kCellWidth + kGap;
        *r.value = new ui::BitmapLabel(r.initial, r.valueChars, MMPanel3);
        (*r.value)->SetColor(ui::skin::readoutValue());
        (*r.value)->move(x, 0);
        x += r.valueChars * ui::BitmapLabel::kCellWidth + spacing;
    }
    aa->setObjectName("aa");
    playtime->setObjectName("playtime");
    tracktime->setObjectName("tracktime");
    disctime->setObjectName("disctime");
    tc->setObjectName("tc");

    QPXCaption = new ui::SkinCaption("QPX(TM) - Opal", 11, MMPanel1);
    QPXCaption->setGeometry(122, 145, 137, 21);

    Trackz = new ui::TitleStripMenu("TRACKS", form);
    Trackz->setObjectName("Trackz");

    form->setFixedHeight(FullHeight());
}

int TMainFormControls::FullHeight() const {
    return NotifyPanel->height() + MMPanel1->height() + MMPanel5->height();
}
