// SPDX-License-Identifier: MIT
// The level meters in the title strip, the analyser on the display and the
// controls that drive them: the style button, a click on the analyser and
// the visualisation switch.
#include "app/MainWindow.h"

#include "app/ControlPanel.h"
#include "app/EqualizerPanel.h"
#include "app/PlayerActions.h"

#include "stream/PreAmp.h"
#include "stream/VisualFeed.h"
#include "ui/SkinTextButton.h"
#include "ui/VisualWidgets.h"

#include <string>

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
    leftMeter_ = new ui::LevelMeterWidget(titleStrip_);
    leftMeter_->setObjectName("leftMeter");
    leftMeter_->setGeometry(161, 4, 112, 6);
    rightMeter_ = new ui::LevelMeterWidget(titleStrip_);
    rightMeter_->setObjectName("rightMeter");
    rightMeter_->setGeometry(161, 11, 112, 6);
    setUpMeter(leftMeter_->meter(), vis::Channel::Left);
    setUpMeter(rightMeter_->meter(), vis::Channel::Right);
    for (ui::LevelMeterWidget* m : {leftMeter_, rightMeter_}) {
        m->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m, &QWidget::customContextMenuRequested, this,
                [this, m](const QPoint& p) { trackMenu_->popup(m->mapToGlobal(p)); });
    }
    applyLevelHint();

    analyser_ = new ui::SpectrumWidget(displayPanel_);
    analyser_->setObjectName("analyser");
    analyser_->setGeometry(5, 21, 331, 73);
    setUpAnalyser(analyser_->analyser());
    applySpectrumTag();
    connect(analyser_, &ui::SpectrumWidget::clicked, this,
            [this] { guarded([&] { onAnalyserClicked(); }); });

    connect(controlPanel_->visStyleButton(), &QAbstractButton::clicked, this,
            [this] { guarded([&] { onVisStyleClicked(); }); });

    visualFeed_->setLevel1(&leftMeter_->meter());
    visualFeed_->setLevel2(&rightMeter_->meter());
    visualFeed_->setSpectrum(1, &analyser_->analyser());

    eqPanel_->onError = showMessage;
    eqPanel_->showBands();
    eqPanel_->setPreAmp(preAmp_->volume());
    connect(eqPanel_, &EqualizerPanel::preAmpChanged, this,
            [this](int v) { guarded([&] { onPreAmpChanged(v); }); });
}

void MainWindow::onPreAmpChanged(int value) {
    preAmp_->setVolume(value);
    writePlayerSetting("PreAmp", std::to_string(preAmp_->volume()));
}

void MainWindow::applyLevelHint() {
    if (!leftMeter_) return;
    leftMeter_->setToolTip(levelHint_);
    rightMeter_->setToolTip(levelHint_);
}

void MainWindow::applySpectrumTag() {
    if (analyser_) analyser_->analyser().setKindNumber(spectrumTag_);
}

void MainWindow::onVisStyleClicked() {
    const int tag = (spectrumTag_ == 6 ? -1 : spectrumTag_) + 1;
    spectrumTag_ = tag;
    applySpectrumTag();
    writePlayerSetting("SpectrumType", std::to_string(tag));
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
    visualFeed_->setEnabled(on);
    // Off, the displays are cleared and their peak timer rests.
    leftMeter_->meter().setEnabled(on);
    rightMeter_->meter().setEnabled(on);
    analyser_->analyser().setEnabled(on);
    if (actions_) actions_->action(PlayerActions::Visualization)->setChecked(on);
}

bool MainWindow::visualizationEnabled() const {
    return visualFeed_->enabled();
}

} // namespace app
