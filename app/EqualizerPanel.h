// SPDX-License-Identifier: MIT
#pragma once

#include "ui/SkinPanel.h"

#include <QString>

#include <array>
#include <functional>

class QLabel;

namespace eq {
class Equalizer;
}
namespace ui {
class SkinKnob;
class SkinSlider;
class SkinTextButton;
} // namespace ui

namespace app {

// The equalizer panel: ten band sliders bound to the equalizer's filters,
// Reset, Save and Load of the one preset file, the equalizer switch and the
// pre-amp knob. It owns its controls. What the knob sets reaches the chain
// through preAmpChanged, which the window applies and stores. Main thread
// only.
class EqualizerPanel : public ui::SkinPanel {
    Q_OBJECT
  public:
    static constexpr int kBands = 10;
    static constexpr int kPreAmpMax = 32768;

    // equalizer outlives the panel. presetFile: what Save writes and Load
    // reads.
    EqualizerPanel(eq::Equalizer& equalizer, std::string presetFile, QWidget* parent = nullptr);

    // Where a handler's error goes (the window shows it); unset, it is
    // thrown on.
    std::function<void(const QString& text)> onError;

    // The knob, without raising preAmpChanged.
    void setPreAmp(int value);
    int preAmp() const;
    // Sets slider i to filter i's gain rounded half to even; a slider that
    // moves writes the rounded value back.
    void showBands();

    // ---- What the user sees and moves ----
    ui::SkinSlider* bandSlider(int band) const;
    QString bandCaption(int band) const;
    ui::SkinKnob* preAmpKnob() const;
    ui::SkinTextButton* resetButton() const;
    ui::SkinTextButton* saveButton() const;
    ui::SkinTextButton* loadButton() const;
    // "Enabled" or "Disabled": the equalizer's switch.
    ui::SkinTextButton* switchButton() const;
    QLabel* overflowCaption() const { return overflowCaption_; }

  signals:
    void preAmpChanged(int value);

  private:
    void guarded(const std::function<void()>& fn);
    void onBandMoved(int band);
    void onReset();
    void onSave();
    void onLoad();
    void onSwitch();
    void showSwitchName();

    eq::Equalizer& equalizer_;
    std::string presetFile_;
    std::array<ui::SkinSlider*, kBands> bandSliders_{};
    std::array<QLabel*, kBands> bandCaptions_{};
    ui::SkinKnob* preAmpKnob_ = nullptr;
    ui::SkinTextButton* resetButton_ = nullptr;
    ui::SkinTextButton* saveButton_ = nullptr;
    ui::SkinTextButton* loadButton_ = nullptr;
    ui::SkinTextButton* switch_ = nullptr;
    QLabel* overflowCaption_ = nullptr;
    bool settingKnob_ = false;
};

} // namespace app
