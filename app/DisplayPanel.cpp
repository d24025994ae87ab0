// SPDX-License-Identifier: MIT
#include "app/DisplayPanel.h"

#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"
#include "ui/Skin.h"
#include "ui/VisualWidgets.h"

namespace app {

namespace {

// A fixed setup applied once at construction. onAnalyserClicked later flips the log scales and
// dotted bars set here.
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

DisplayPanel::DisplayPanel(QWidget* parent) : ui::SkinPanel(ui::SkinPanel::Style::Display, parent) {
    setObjectName("displayPanel");
    setAccessibleName("Display");
    trackNumber_ = new ui::LedLabel(this);
    trackNumber_->setObjectName("trackNumber");
    trackNumber_->setNumChars(2);
    trackNumber_->move(6, 6);
    trackNumber_->setCaption("00");
    // What a screen reader says before the number.
    trackNumber_->setAccessibleName("Track");
    display_ = new ui::LedLabel(this);
    display_->setObjectName("display");
    // 27 columns: columns() reports this, and textSnapshot uses it to decide scrolling.
    display_->setNumChars(27);
    display_->move(38, 6);
    display_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is mapped to global coordinates so the receiver can pop the menu there
    // directly.
    connect(display_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { emit trackMenuRequested(display_->mapToGlobal(p)); });

    readoutStrip_ = new QWidget(this);
    readoutStrip_->setGeometry(1, 95, 338, 14);
    readoutStrip_->setAccessibleName("Read-outs");
    const struct {
        const char* text;
        int chars;
        const char* initial;
        int valueChars;
        const char* name;
        const char* spoken; // said before the value: "Play Time 01:05"
    } readouts[kReadoutCount] = {
        {"Play Time:", 10, "00:00", 5, "playTime", "Play Time"},
        {"Track Time:", 11, "00:00", 5, "trackTime", "Track Time"},
        {"Disc Time:", 10, "00:00", 5, "discTime", "Disc Time"},
        {"Track Count: ", 13, "00", 2, "trackCount", "Track Count"},
    };
    // Four label-and-value groups spread evenly over the strip; a label and
    // a value are as wide as their texts (values keep the width of their
    // first text: digits all take the same width).
    constexpr int kGap = 2;
    int used = 0;
    for (const auto& r : readouts)
        used += ui::BitmapLabel::textWidth(r.text) + ui::BitmapLabel::textWidth(r.initial) + kGap;
    // Five gaps of equal size sit before, between and after the four groups. If used were 288,
    // spacing would be (338 - 288) / 5 = 10; the remainder of the integer division is left at the
    // right end.
    const int spacing = (readoutStrip_->width() - used) / 5;
    int x = spacing;
    for (size_t i = 0; i < kReadoutCount; ++i) {
        const auto& r = readouts[i];
        auto* label = new ui::BitmapLabel(r.text, r.chars, readoutStrip_);
        label->setFixedWidth(ui::BitmapLabel::textWidth(r.text));
        label->move(x, 0);
        label->setObjectName(QString(r.name) + "Label");
        // A label sits kGap from its value; groups are a whole spacing apart.
        x += label->width() + kGap;
        auto* value = new ui::BitmapLabel(r.initial, r.valueChars, readoutStrip_);
        value->setFixedWidth(ui::BitmapLabel::textWidth(r.initial));
        value->setColor(ui::skin::readoutValue());
        value->move(x, 0);
        value->setObjectName(r.name);
        value->setAccessibleName(r.spoken);
        x += value->width() + spacing;
        // labels_ and values_ are indexed in Readout order, so the readouts table must list the
        // groups in the enum's order.
        labels_[i] = label;
        values_[i] = value;
    }

    analyser_ = new ui::SpectrumWidget(this);
    analyser_->setObjectName("analyser");
    analyser_->setAccessibleName("Spectrum analyser");
    analyser_->setGeometry(5, 21, 331, 73);
    setUpAnalyser(analyser_->analyser());
    connect(analyser_, &ui::SpectrumWidget::clicked, this, &DisplayPanel::onAnalyserClicked);
}

QString DisplayPanel::text() const {
    return display_->caption();
}

int DisplayPanel::columns() const {
    return display_->numChars();
}

void DisplayPanel::showStatus(const QString& text) {
    display_->setCaption(text);
    display_->setAutoScroll(false);
    // repaint paints now, not at the next event loop turn, so the message is visible before the
    // caller blocks.
    display_->repaint();
}

DisplayPanel::Snapshot DisplayPanel::textSnapshot(const QString& text) const {
    // With 27 columns, a 30-character text becomes 57 characters with scrolling on; a 20-character
    // text is kept as is and stands still.
    const bool scroll = text.size() > display_->numChars();
    return {scroll ? QString(display_->numChars(), ' ') + text : text, scroll, 0};
}

void DisplayPanel::showText(const QString& text, bool restart) {
    const Snapshot s = textSnapshot(text);
    // Returning here leaves the scroll step where it is, so a repeated call with restart false
    // does not jump back to the start.
    if (!restart && display_->caption() == s.text) return;
    display_->setCaption(s.text);
    display_->setAutoScroll(s.scroll);
}

DisplayPanel::Snapshot DisplayPanel::snapshot() const {
    // The current step is captured so that restore resumes the scroll mid-way.
    return {display_->caption(), display_->autoScroll(), display_->currentStep()};
}

void DisplayPanel::restore(const Snapshot& s) {
    display_->setCaption(s.text);
    display_->setAutoScroll(s.scroll);
    display_->setCurrentStep(s.step);
}

void DisplayPanel::setTrackNumber(const QString& text) {
    // A caption that is already shown is not set again.
    if (trackNumber_->caption() != text) trackNumber_->setCaption(text);
}

QString DisplayPanel::trackNumber() const {
    return trackNumber_->caption();
}

void DisplayPanel::setReadout(Readout r, const QString& text) {
    // r must be one of the four read-outs: kReadoutCount is not a valid index into values_.
    values_[size_t(r)]->setCaption(text);
}

QString DisplayPanel::readout(Readout r) const {
    return values_[size_t(r)]->caption();
}

void DisplayPanel::setSpectrumStyle(int style) {
    // The number is passed unchecked to the analyser.
    analyser_->analyser().setKindNumber(style);
}

// Logarithmic scales with solid bars, or linear ones with dotted bars; not
// stored.
void DisplayPanel::onAnalyserClicked() {
    vis::SpectrumAnalyser& a = analyser_->analyser();
    // The current frequency scale decides the toggle. Both scales follow it, and bars become
    // dotted only on the linear scales.
    const bool log = !a.logFreq();
    a.setLogFreq(log);
    a.setLogAmp(log);
    a.setActiveDotted(!log);
}

} // namespace app
