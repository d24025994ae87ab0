// SPDX-License-Identifier: MIT
#include "app/EqualizerPanel.h"

#include "app/Guarded.h"

#include "eq/Equalizer.h"
#include "eq/PlayerPreset.h"
#include "ui/Skin.h"
#include "ui/SkinKnob.h"
#include "ui/SkinSlider.h"
#include "ui/SkinTextButton.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace app {

namespace {

// Left edge of each band slider: 27 pixels apart, except the last one, which is 26 pixels further.
constexpr int kSliderLeft[EqualizerPanel::kBands] = {9, 36, 63, 90, 117, 144, 171, 198, 225, 251};
const char* const kBandCaptions[EqualizerPanel::kBands] = {
    "400 Hz", "1 Khz", "3 Khz", "5 Khz", "6 Khz", "8 Khz", "12 Khz", "16 Khz", "18 Khz", "22 Khz"};

// The caller positions the label. Mouse events pass through it to whatever lies beneath. Narrow
// captions are condensed and not bold.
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

} // namespace

EqualizerPanel::EqualizerPanel(eq::Equalizer& equalizer, std::string presetFile, QWidget* parent)
    : ui::SkinPanel(ui::SkinPanel::Style::Raised, parent), equalizer_(equalizer),
      presetFile_(std::move(presetFile)) {
    setObjectName("equalizerPanel");
    setAccessibleName("Equalizer");
    for (int i = 0; i < kBands; ++i) {
        auto* s = new ui::SkinSlider(Qt::Vertical, this);
        s->setObjectName(QString("bandSlider%1").arg(i + 1));
        // Whole dB from -20 to +20; showBands clamps to the same range.
        s->setRange(-20, 20);
        s->setSingleStep(1);
        s->setPageStep(5);
        s->describe(kBandCaptions[i],
                    [](int db) { return QString("%1%2 dB").arg(db > 0 ? "+" : "").arg(db); });
        s->setTicks(25, 5);
        s->setGeometry(kSliderLeft[i], 21, 20, 120);
        connect(s, &QAbstractSlider::valueChanged, this,
                [this, i] { guarded([&] { onBandMoved(i); }); });
        bandSliders_[size_t(i)] = s;
        QLabel* c = smallCaption(kBandCaptions[i], ui::skin::caption(), 9, this, true);
        c->setGeometry(kSliderLeft[i] - 3, 143, 26, 12);
        bandCaptions_[size_t(i)] = c;
    }

    // Every button goes at x 280 with a width of 61, and its member handler runs through guarded
    // so that errors reach onError.
    auto button = [&](const char* text, const char* name, int top, const char* tip,
                      void (EqualizerPanel::*handler)()) {
        auto* b = new ui::SkinTextButton(text, this);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setGeometry(280, top, 61, 18);
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { guarded([&] { (this->*handler)(); }); });
        return b;
    };
    resetButton_ = button("Reset", "resetButton", 7, "Every band to 0 dB, the preamp to 100 %",
                          &EqualizerPanel::onReset);
    saveButton_ =
        button("Save", "saveButton", 26, "Keep the bands as the preset", &EqualizerPanel::onSave);
    loadButton_ =
        button("Load", "loadButton", 46, "Take the bands from the preset", &EqualizerPanel::onLoad);
    switch_ = button(equalizer_.enabled() ? "Enabled" : "Disabled", "eqSwitch", 144,
                     "Switch the equalizer on or off", &EqualizerPanel::onSwitch);
    showSwitchName();
    // The switch is 19 pixels tall where the other buttons keep the helper's 18.
    switch_->setGeometry(280, 144, 61, 19);

    smallCaption("EQ", ui::skin::caption(), 11, this)->setGeometry(280, 66, 61, 14);
    preAmpKnob_ = new ui::SkinKnob(this);
    preAmpKnob_->setObjectName("preAmpKnob");
    preAmpKnob_->setRange(0, kPreAmpMax);
    preAmpKnob_->setSingleStep(512);
    preAmpKnob_->setPageStep(4096);
    preAmpKnob_->setGeometry(299, 92, 21, 21);
    // Set before the valueChanged connection, so the initial middle value raises no preAmpChanged.
    preAmpKnob_->setValue(kPreAmpMax / 2);
    // 16384, the middle, passes the sound unchanged: 100 %.
    preAmpKnob_->describe("Preamp", [](int v) {
        // 100 * v / 16384: v = 8192 shows 50 %, and 32768 shows 200 %.
        return QString("%1 %").arg(std::lround(100.0 * v / (kPreAmpMax / 2.0)));
    });
    connect(preAmpKnob_, &QAbstractSlider::valueChanged, this, [this](int v) {
        if (!settingKnob_) guarded([&] { emit preAmpChanged(v); });
    });
    smallCaption("Preamp", ui::skin::caption(), 9, this)->setGeometry(280, 114, 61, 12);
    overflowCaption_ = smallCaption("Overflow", QColor(0, 128, 128), 8, this);
    overflowCaption_->setObjectName("overflowCaption");
    overflowCaption_->setGeometry(280, 127, 61, 11);

    showBands();
}

// Without onError, runGuarded throws the error on to the caller of the slot.
void EqualizerPanel::guarded(const std::function<void()>& fn) {
    runGuarded(fn, onError);
}

void EqualizerPanel::setPreAmp(int value) {
    // valueChanged is delivered synchronously here, so the knob's handler sees the flag set and
    // stays silent.
    settingKnob_ = true;
    preAmpKnob_->setValue(value);
    settingKnob_ = false;
}

int EqualizerPanel::preAmp() const {
    return preAmpKnob_->value();
}

void EqualizerPanel::onBandMoved(int band) {
    eq::EqBandList& filters = equalizer_.filters();
    // The filter list may hold fewer than ten bands; a slider past its end writes nothing.
    if (band < filters.count())
        filters.items(band)->setValue(2, float(bandSliders_[size_t(band)]->value()));
}

void EqualizerPanel::showBands() {
    eq::EqBandList& filters = equalizer_.filters();
    for (int i = 0; i < kBands && i < filters.count(); ++i) {
        // nearbyint rounds a half to the even neighbour.
        const double rounded = std::nearbyint(double(filters.items(i)->gain()));
        // A gain of 25.3 shows as 20. Because the slider moves, onBandMoved then writes 20 back to
        // the filter.
        bandSliders_[size_t(i)]->setValue(int(std::clamp(rounded, -20.0, 20.0)));
    }
}

// A slider already at 0 raises no change, so its filter is set directly too:
// otherwise an exact loaded gain (0.4 dB under a slider at 0) would survive
// the reset.
void EqualizerPanel::onReset() {
    eq::EqBandList& filters = equalizer_.filters();
    for (int i = 0; i < kBands; ++i) {
        // The slider goes first, and the filter is then set directly in either case.
        bandSliders_[size_t(i)]->setValue(0);
        if (i < filters.count()) filters.items(i)->setValue(2, 0.0f);
    }
    // This emits preAmpChanged, because settingKnob_ is false, but only when the knob was not
    // already at the middle.
    preAmpKnob_->setValue(kPreAmpMax / 2);
}

void EqualizerPanel::onSave() {
    // Write errors propagate to guarded.
    equalizer_.filters().saveToFile(presetFile_);
}

void EqualizerPanel::onLoad() {
    // If loading throws, showBands is skipped and the sliders keep their values.
    eq::loadCheckedPreset(equalizer_, presetFile_);
    showBands();
}

void EqualizerPanel::onSwitch() {
    equalizer_.setEnabled(!equalizer_.enabled());
    // The caption is taken from the state after the toggle, not before.
    switch_->setText(equalizer_.enabled() ? "Enabled" : "Disabled");
    showSwitchName();
}

// The caption alone ("Enabled") would not say what is enabled.
void EqualizerPanel::showSwitchName() {
    switch_->setAccessibleName("Equalizer " + switch_->text());
}

ui::SkinSlider* EqualizerPanel::bandSlider(int band) const {
    // at() throws std::out_of_range for a band outside 0..9.
    return bandSliders_.at(size_t(band));
}

QString EqualizerPanel::bandCaption(int band) const {
    return bandCaptions_.at(size_t(band))->text();
}

ui::SkinKnob* EqualizerPanel::preAmpKnob() const {
    return preAmpKnob_;
}

ui::SkinTextButton* EqualizerPanel::resetButton() const {
    return resetButton_;
}

ui::SkinTextButton* EqualizerPanel::saveButton() const {
    return saveButton_;
}

ui::SkinTextButton* EqualizerPanel::loadButton() const {
    return loadButton_;
}

ui::SkinTextButton* EqualizerPanel::switchButton() const {
    return switch_;
}

} // namespace app
