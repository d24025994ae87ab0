// SPDX-License-Identifier: MIT
#include "app/ControlPanel.h"

#include "app/Guarded.h"

#include "mixer/AudioLine.h"
#include "mixer/MixerDevice.h"
#include "mixer/PanControl.h"
#include "mixer/VolumeControl.h"
#include "platform/mixer/Mixer.h"
#include "ui/SkinKnob.h"
#include "ui/SkinSlider.h"
#include "ui/SkinTextButton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace app {

namespace {
constexpr int kKnobStep = 1311;     // 2 % of the scale an arrow key
constexpr int kKnobPageStep = 6554; // 10 % a page key
constexpr int kPanStep = 655;       // 2 % of the way from the centre to a side
constexpr int kPanPageStep = 8192;  // a quarter of the way

int percentOf(int value, int full) {
    return int(std::lround(100.0 * value / full));
}

QString volumeText(int v) {
    return QString("%1 %").arg(percentOf(v, platform::mixer::VolumeMax));
}

// How far the balance leans, and to which side.
QString panText(int v) {
    const int percent =
        percentOf(std::abs(v), v < 0 ? -platform::mixer::PanMin : platform::mixer::PanMax);
    if (percent == 0) return "centre";
    return QString("%1 % %2").arg(percent).arg(v < 0 ? "left" : "right");
}

} // namespace

const char* const ControlPanel::NoMixerText =
    "Unable to lock on to mixer ID.WaveOut volume control will be disabled !";

ControlPanel::ControlPanel(QWidget* parent) : ui::SkinPanel(ui::SkinPanel::Style::Raised, parent) {
    setObjectName("playerPanel");
    setAccessibleName("Player");
    auto button = [this](const char* text, const char* name, int left, int top, const char* tip) {
        auto* b = new ui::SkinTextButton(text, this);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setGeometry(left, top, 57, 19);
        return b;
    };
    aboutButton_ = button("About", "aboutButton", 6, 121, "About the player");
    visStyleButton_ =
        button("Vis Style", "visStyleButton", 6, 142, "Next style of the spectrum analyser");
    cddbButton_ = button("CDDB", "cddbButton", 285, 121, "Look up the disc's titles");
    propertiesButton_ =
        button("Properties", "propertiesButton", 285, 141, "Drive, sound card and titles");
    auto* caption = new ui::SkinCaption("QPX(TM) - Opal", 11, this);
    caption->setGeometry(122, 145, 137, 21);

    mixerDevice_ = std::make_unique<mixer::MixerDevice>();
    audioLine_ =
        std::make_unique<mixer::AudioLine>(mixerDevice_.get(), mixer::ComponentType::SrcWaveOut);
    volumeControl_ = std::make_unique<mixer::VolumeControl>(audioLine_.get());
    // The form's value. The pan control replaces it at once: with the
    // balance derived from the card, or with 0 where there is no balance to
    // simulate, so that it never tilts a volume the user sets.
    volumeControl_->storePanValue(4095);
    panControl_ = std::make_unique<mixer::PanControl>(audioLine_.get(), volumeControl_.get());

    volumeKnob_ = new ui::SkinKnob(this);
    volumeKnob_->setObjectName("volumeKnob");
    volumeKnob_->setGeometry(79, 124, 21, 21);
    volumeKnob_->setRange(0, platform::mixer::VolumeMax);
    volumeKnob_->setSingleStep(kKnobStep);
    volumeKnob_->setPageStep(kKnobPageStep);
    volumeKnob_->describe("Volume", volumeText);
    volumeCaption_ = new ui::SkinCaption("Volume", 9, this);
    volumeCaption_->setGeometry(64, 146, 51, 11);

    panSlider_ = new ui::SkinSlider(Qt::Horizontal, this);
    panSlider_->setObjectName("panSlider");
    panSlider_->setGeometry(110, 118, 162, 18);
    panSlider_->setRange(platform::mixer::PanMin, platform::mixer::PanMax);
    panSlider_->setSingleStep(kPanStep);
    panSlider_->setPageStep(kPanPageStep);
    panSlider_->setTicks(9, 4);
    panSlider_->describe("Pan", panText);
    panCaption_ = new ui::SkinCaption("Pan control", 9, this);
    panCaption_->setGeometry(110, 135, 162, 11);

    connect(volumeKnob_, &QAbstractSlider::valueChanged, this, [this](int v) {
        if (!showingMixer_) guarded([&] { volumeControl_->setValue(v); });
    });
    connect(panSlider_, &QAbstractSlider::valueChanged, this, [this](int v) {
        if (!showingMixer_) guarded([&] { panControl_->setValue(v); });
    });
    volumeControl_->changed.add([this] { showMixerValues(); });
    panControl_->changed.add([this] { showMixerValues(); });
    showMixerValues();
}

ControlPanel::~ControlPanel() = default;

void ControlPanel::guarded(const std::function<void()>& fn) {
    runGuarded(fn, onMessage);
}

void ControlPanel::setMixerDevice(int id) {
    bool locked = true;
    try {
        mixerDevice_->setDeviceId(id);
    } catch (const mixer::MixerError&) {
        locked = false;
        mixerDevice_->setDeviceId(mixer::MixerDevice::NoDevice);
    }
    // A number in range whose mixer does not open, or has no playback line,
    // leaves the controls as idle as a number out of range does.
    if ((!locked || !volumeControl_->valid()) && onMessage) onMessage(NoMixerText);
    // An arrow key or a wheel notch must reach the card's next step: on a
    // card with few steps, 2 % of the scale would round back to where it was.
    const int cardSteps = volumeControl_->valid() ? volumeControl_->controlInfo().steps : 0;
    const int oneStep =
        cardSteps > 0 ? (platform::mixer::VolumeMax + cardSteps - 1) / cardSteps : 0;
    volumeKnob_->setSingleStep(std::max(kKnobStep, oneStep));
    volumeKnob_->setPageStep(std::max(kKnobPageStep, oneStep));
    showMixerValues();
}

void ControlPanel::showMixerValues() {
    showingMixer_ = true;
    volumeKnob_->setEnabled(volumeControl_->valid());
    panSlider_->setEnabled(panControl_->valid());
    if (!volumeKnob_->isSliderDown()) volumeKnob_->setValue(volumeControl_->value());
    if (!panSlider_->isSliderDown()) panSlider_->setValue(panControl_->value());
    showingMixer_ = false;
}

QString ControlPanel::volumeCaption() const {
    return volumeCaption_->text();
}

QString ControlPanel::panCaption() const {
    return panCaption_->text();
}

} // namespace app
