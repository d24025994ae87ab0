// SPDX-License-Identifier: MIT
#include "app/TitleStrip.h"

#include "ui/Skin.h"
#include "ui/VisualWidgets.h"

namespace app {

namespace {

void setUpMeter(vis::LevelMeter& m, vis::Channel channel) {
    m.setSpotWidth(3);
    m.setBarColor(2, vis::colors::white);
    m.setInactiveColor(2, vis::colors::gray);
    m.setInactiveDotted(true);
    m.setPoint2(70);
    m.setBitLength(vis::SampleBits::Bits16);
    m.setMode(vis::SampleMode::Stereo);
    m.setChannel(channel);
    m.setSensitivity(-25);
    m.setPeakDelay(30);
    m.setPeakSpeed(1);
    m.setDecayMode(vis::DecayMode::Exponential);
    m.setDecay(3);
}

} // namespace

TitleStrip::TitleStrip(QWidget* parent) : ui::SkinPanel(ui::SkinPanel::Style::Strip, parent) {
    using G = ui::SkinButton::Glyph;
    setObjectName("titleStrip");
    setAccessibleName("Transport");
    const struct {
        Button which;
        G glyph;
        int left;
        int width;
        const char* name;
        const char* tip;
    } buttons[] = {
        {Previous, G::Prev, 4, 25, "prevButton", "Previous Track"},
        {Stop, G::Stop, 30, 25, "stopButton", "Stop"},
        {Play, G::Play, 56, 25, "playButton", "Play"},
        {Pause, G::Pause, 82, 25, "pauseButton", "Pause"},
        {Next, G::Next, 108, 25, "nextButton", "Next Track"},
        {Eject, G::Eject, 134, 25, "ejectButton", "Eject"},
        {Hide, G::Minimize, 279, 21, "hideButton", "Hide"},
        {Height, G::Restore, 301, 21, "heightButton", "Size"},
        {Close, G::Close, 323, 21, "closeButton", "Close"},
    };
    for (const auto& b : buttons) {
        auto* w = new ui::SkinButton(b.glyph, this);
        w->setGeometry(b.left, 4, b.width, 13);
        w->setObjectName(b.name);
        w->setToolTip(b.tip);
        buttons_[static_cast<size_t>(b.which)] = w;
    }

    const char* const names[] = {"leftMeter", "rightMeter"};
    const char* const spoken[] = {"Left level", "Right level"};
    for (int i = 0; i < 2; ++i) {
        auto* m = new ui::LevelMeterWidget(this);
        m->setObjectName(names[i]);
        m->setAccessibleName(spoken[i]);
        m->setGeometry(161, i == 0 ? 4 : 11, 112, 6);
        setUpMeter(m->meter(), i == 0 ? vis::Channel::Left : vis::Channel::Right);
        m->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m, &QWidget::customContextMenuRequested, this,
                [this, m](const QPoint& p) { emit trackMenuRequested(m->mapToGlobal(p)); });
        meters_[static_cast<size_t>(i)] = m;
    }
}

ui::LevelMeterWidget* TitleStrip::meter(int channel) const {
    return meters_.at(static_cast<size_t>(channel));
}

void TitleStrip::setLevelHint(const QString& text) {
    levelHint_ = text;
    for (ui::LevelMeterWidget* m : meters_)
        m->setToolTip(text);
}

void TitleStrip::setActiveLook(bool active) {
    setColor(active ? QColor() : ui::skin::stripInactive());
}

} // namespace app
