// SPDX-License-Identifier: MIT
// The equalizer panel: ten band sliders, Reset, Save and Load of the one
// preset file, the equalizer switch and the pre-amp knob.
#include "app/MainWindow.h"

#include "discinfo/DiscInfoFile.h"
#include "eq/Equalizer.h"
#include "eq/PlayerPreset.h"
#include "stream/PreAmp.h"
#include "ui/Skin.h"
#include "ui/SkinKnob.h"
#include "ui/SkinSlider.h"
#include "ui/SkinTextButton.h"

#include <QLabel>

#include <cmath>
#include <string>

namespace app {

namespace {

constexpr int kBands = 10;
// The sliders sit 27 pixels apart, except the last, which is 26 from its neighbour.
constexpr int kSliderLeft[kBands] = {9, 36, 63, 90, 117, 144, 171, 198, 225, 251};
const char* const kBandCaptions[kBands] = {"400 Hz", "1 Khz",  "3 Khz",  "5 Khz",  "6 Khz",
                                           "8 Khz",  "12 Khz", "16 Khz", "18 Khz", "22 Khz"};

// Narrow captions are regular weight, condensed and tighter, so that they fit the slider pitch;
// the others are bold. Every caption lets mouse events pass to what lies beneath it.
QLabel* smallCaption(const QString& text, const QColor& color, int pixelSize, QWidget* parent,
                     bool narrow = false) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setBold(!narrow);
    // The band captions share the 27-pixel pitch of the sliders.
    if (narrow) {
        f.setStretch(QFont::Condensed);
        f.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    }
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setAlignment(Qt::AlignCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// There is one preset, at a fixed name in the program directory, for both Save and Load.
std::string presetPath() {
    return discinfo::programDir() + "default.eqs";
}

} // namespace

// Needs equalizer_ and preAmp_ already built, since it reads the switch state and the pre-amp
// volume. It ends by copying the filters' gains onto the sliders.
void MainWindow::setupEqualizerPanel() {
    QWidget* panel = equalizerPanel_;
    for (int i = 0; i < kBands; ++i) {
        auto* s = new ui::SkinSlider(Qt::Vertical, panel);
        s->setObjectName(QString("bandSlider%1").arg(i + 1));
        // The -20 to 20 range matches the clamp in setSlidersFromFilters.
        s->setRange(-20, 20);
        s->setPageStep(5);
        s->setTicks(25, 5);
        s->setGeometry(kSliderLeft[i], 21, 20, 120);
        connect(s, &QAbstractSlider::valueChanged, this,
                [this, i] { guarded([&] { onBandSliderChanged(i); }); });
        bandSliders_[size_t(i)] = s;
        QLabel* c = smallCaption(kBandCaptions[i], ui::skin::caption(), 9, panel, true);
        // The 26-pixel caption starts 3 pixels left of its 20-pixel slider, so their centres line
        // up: for the slider at 9, both centre on 19.
        c->setGeometry(kSliderLeft[i] - 3, 143, 26, 12);
        bandCaptions_[size_t(i)] = c;
    }

    auto button = [&](const char* text, const char* name, int top, void (MainWindow::*handler)()) {
        auto* b = new ui::SkinTextButton(text, panel);
        b->setObjectName(name);
        b->setGeometry(280, top, 61, 18);
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { guarded([&] { (this->*handler)(); }); });
        return b;
    };
    resetButton_ = button("Reset", "resetButton", 7, &MainWindow::onResetClicked);
    saveButton_ = button("Save", "saveButton", 26, &MainWindow::onSaveClicked);
    loadButton_ = button("Load", "loadButton", 46, &MainWindow::onLoadClicked);
    eqSwitch_ = button(equalizer_->enabled() ? "Enabled" : "Disabled", "eqSwitch", 144,
                       &MainWindow::onEqSwitchClicked);
    // The switch keeps the row's left and width but is one pixel taller than the buttons above it.
    eqSwitch_->setGeometry(280, 144, 61, 19);

    smallCaption("EQ", ui::skin::caption(), 11, panel)->setGeometry(280, 66, 61, 14);
    preAmpKnob_ = new ui::SkinKnob(panel);
    preAmpKnob_->setObjectName("preAmpKnob");
    preAmpKnob_->setRange(0, 32768);
    preAmpKnob_->setSingleStep(512);
    preAmpKnob_->setPageStep(4096);
    preAmpKnob_->setGeometry(299, 92, 21, 21);
    // The knob takes the pre-amp's volume before its signal is connected, so this first value is
    // not written back to the settings.
    preAmpKnob_->setValue(preAmp_->volume());
    connect(preAmpKnob_, &QAbstractSlider::valueChanged, this,
            [this](int v) { guarded([&] { onPreAmpChanged(v); }); });
    smallCaption("Preamp", ui::skin::caption(), 9, panel)->setGeometry(280, 114, 61, 12);
    overflowCaption_ = smallCaption("Overflow", QColor(0, 128, 128), 8, panel);
    overflowCaption_->setObjectName("overflowCaption");
    overflowCaption_->setGeometry(280, 127, 61, 11);

    setSlidersFromFilters();
}

void MainWindow::onBandSliderChanged(int band) {
    eq::EqBandList& filters = equalizer_->filters();
    // Bands beyond the filter list's count are ignored.
    if (band < filters.count())
        filters.items(band)->setValue(2, float(bandSliders_[size_t(band)]->value()));
}

void MainWindow::setSlidersFromFilters() {
    eq::EqBandList& filters = equalizer_->filters();
    for (int i = 0; i < kBands && i < filters.count(); ++i) {
        // nearbyint rounds a half to the even neighbour.
        const double rounded = std::nearbyint(double(filters.items(i)->gain()));
        bandSliders_[size_t(i)]->setValue(int(std::clamp(rounded, -20.0, 20.0)));
    }
}

// A slider already at 0 raises no change, so its filter is set directly too:
// otherwise an exact loaded gain (0.4 dB under a slider at 0) would survive
// the reset.
void MainWindow::onResetClicked() {
    eq::EqBandList& filters = equalizer_->filters();
    for (int i = 0; i < kBands; ++i) {
        bandSliders_[size_t(i)]->setValue(0);
        if (i < filters.count()) filters.items(i)->setValue(2, 0.0f);
    }
    // 16384 is the middle of the knob's 0 to 32768 range. If the value changes, onPreAmpChanged
    // applies it and stores it.
    preAmpKnob_->setValue(16384);
}

void MainWindow::onSaveClicked() {
    // Saves the filters' gains, not the slider positions.
    equalizer_->filters().saveToFile(presetPath());
}

void MainWindow::onLoadClicked() {
    eq::loadCheckedPreset(*equalizer_, presetPath());
    // The sliders follow whatever gains the load left in the filters.
    setSlidersFromFilters();
}

void MainWindow::onEqSwitchClicked() {
    equalizer_->setEnabled(!equalizer_->enabled());
    // The label is taken from the state read back after the toggle.
    eqSwitch_->setText(equalizer_->enabled() ? "Enabled" : "Disabled");
}

void MainWindow::onPreAmpChanged(int value) {
    preAmp_->setVolume(value);
    // Stores what the pre-amp holds after setVolume, not the raw knob value.
    writePlayerSetting("PreAmp", std::to_string(preAmp_->volume()));
}

} // namespace app
