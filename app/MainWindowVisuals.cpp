// SPDX-License-Identifier: MIT
// The level meters in the title strip, the analyser on the display and the
// controls that drive them: the style button and the visualisation switch;
// the pre-amp knob of the equalizer panel.
#include "app/MainWindow.h"

#include "app/ControlPanel.h"
#include "app/DisplayPanel.h"
#include "app/EqualizerPanel.h"
#include "app/PlayerActions.h"
#include "app/TitleStrip.h"
#include "app/VisualsClock.h"

#include "player/Player.h"
#include "ui/SkinKnob.h"
#include "ui/SkinTextButton.h"
#include "ui/VisualWidgets.h"

#include <QAction>

namespace app {

void MainWindow::setupVisuals() {
    display_->setSpectrumStyle(spectrumTag_);
    connect(controlPanel_->visStyleButton(), &QAbstractButton::clicked, this,
            [this] { guarded([&] { onVisStyleClicked(); }); });

    player_->setVisualTargets(&strip_->meter(0)->meter(), &strip_->meter(1)->meter(),
                              &display_->analyser()->analyser());

    eqPanel_->showBands();
    eqPanel_->setPreAmp(player_->preAmp());
    connect(eqPanel_, &EqualizerPanel::preAmpChanged, this,
            [this](int v) { guarded([&] { onPreAmpChanged(v); }); });
    // A drag is heard at every step and stored once, where it ends.
    connect(eqPanel_->preAmpKnob(), &QAbstractSlider::sliderReleased, this,
            [this] { guarded([&] { settings_.storePreAmp(player_->preAmp()); }); });
}

void MainWindow::onPreAmpChanged(int value) {
    player_->setPreAmp(value);
    if (!eqPanel_->preAmpKnob()->isSliderDown()) settings_.storePreAmp(player_->preAmp());
}

void MainWindow::onVisStyleClicked() {
    const int tag = (spectrumTag_ == 6 ? -1 : spectrumTag_) + 1;
    spectrumTag_ = tag;
    display_->setSpectrumStyle(tag);
    settings_.storeSpectrumType(tag);
}

void MainWindow::setVisualizationEnabled(bool on) {
    player_->setVisualsEnabled(on);
    // Off, the displays are cleared and their peak timer rests.
    strip_->meter(0)->meter().setEnabled(on);
    strip_->meter(1)->meter().setEnabled(on);
    display_->analyser()->analyser().setEnabled(on);
    if (actions_) actions_->action(PlayerActions::Visualization)->setChecked(on);
    if (visClock_) visClock_->update();
}

bool MainWindow::visualizationEnabled() const {
    return player_->visualsEnabled();
}

bool MainWindow::visualsTicking() const {
    return visClock_->running();
}

} // namespace app
