// SPDX-License-Identifier: MIT
// The level meters in the title strip, the analyser on the display and the
// controls that drive them: the style button, a click on the analyser and
// the visualisation switch.
#include "app/MainWindow.h"

#include "app/ControlPanel.h"
#include "app/EqualizerPanel.h"
#include "app/PlayerActions.h"
#include "app/TitleStrip.h"

#include "player/Player.h"
#include "ui/SkinTextButton.h"
#include "ui/VisualWidgets.h"

#include <string>

namespace app {

namespace {

void setUpAnalyser(vis::SpectrumAnalyser& a) {
    a.setMode(vis::SampleMode::Stereo);
    a.setBitLength(vis::SampleBits::Bits16);
    a.setSampleRate(44100);
    a.setFftLength(2048);
    a.setRefFreq(500);
    a.setGain(vis::SpectrumAnalyser::Gain::Db9);
    a.setLogFreq(true);
    a.setLogAmp(true);
    a.setWindow(0); // rectangular
    a.setDecayMode(vis::DecayMode::StepUp);
    a.setDecay(6);
    a.setSpace(0);
    a.setSpotSpace(0);
    a.setBarColor(2, vis::colors::white);
    a.setDrawInactive(false);
    a.setInactiveDotted(true);
}

} // namespace

void MainWindow::setupEqualizerAndVisuals() {
    analyser_ = new ui::SpectrumWidget(displayPanel_);
    analyser_->setObjectName("analyser");
    analyser_->setGeometry(5, 21, 331, 73);
    setUpAnalyser(analyser_->analyser());
    applySpectrumTag();
    connect(analyser_, &ui::SpectrumWidget::clicked, this,
            [this] { guarded([&] { onAnalyserClicked(); }); });

    connect(controlPanel_->visStyleButton(), &QAbstractButton::clicked, this,
            [this] { guarded([&] { onVisStyleClicked(); }); });

    player_->setVisualTargets(&strip_->meter(0)->meter(), &strip_->meter(1)->meter(),
                              &analyser_->analyser());

    eqPanel_->onError = showMessage;
    eqPanel_->showBands();
    eqPanel_->setPreAmp(player_->preAmp());
    connect(eqPanel_, &EqualizerPanel::preAmpChanged, this,
            [this](int v) { guarded([&] { onPreAmpChanged(v); }); });
}

void MainWindow::onPreAmpChanged(int value) {
    player_->setPreAmp(value);
    settings_.storePreAmp(player_->preAmp());
}

void MainWindow::applySpectrumTag() {
    if (analyser_) analyser_->analyser().setKindNumber(spectrumTag_);
}

void MainWindow::onVisStyleClicked() {
    const int tag = (spectrumTag_ == 6 ? -1 : spectrumTag_) + 1;
    spectrumTag_ = tag;
    applySpectrumTag();
    settings_.storeSpectrumType(tag);
}

// Logarithmic scales with solid bars, or linear ones with dotted bars; not
// stored.
void MainWindow::onAnalyserClicked() {
    vis::SpectrumAnalyser& a = analyser_->analyser();
    const bool log = !a.logFreq();
    a.setLogFreq(log);
    a.setLogAmp(log);
    a.setActiveDotted(!log);
}

void MainWindow::setVisualizationEnabled(bool on) {
    player_->setVisualsEnabled(on);
    // Off, the displays are cleared and their peak timer rests.
    strip_->meter(0)->meter().setEnabled(on);
    strip_->meter(1)->meter().setEnabled(on);
    analyser_->analyser().setEnabled(on);
    if (actions_) actions_->action(PlayerActions::Visualization)->setChecked(on);
}

bool MainWindow::visualizationEnabled() const {
    return player_->visualsEnabled();
}

} // namespace app
