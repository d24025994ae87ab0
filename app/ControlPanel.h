// SPDX-License-Identifier: MIT
#pragma once

#include "ui/SkinPanel.h"

#include <QString>

#include <functional>
#include <memory>

namespace mixer {
class MixerDevice;
class AudioLine;
class VolumeControl;
class PanControl;
} // namespace mixer
namespace ui {
class SkinKnob;
class SkinSlider;
class SkinTextButton;
} // namespace ui

namespace app {

// The player panel under the display: the buttons "About", "Vis Style",
// "CDDB" and "Properties", the sound card's own volume knob "Volume" and
// balance slider "Pan control", and the caption. It owns these controls and
// the card's mixer controls they are bound to: they show the card's values,
// write them when moved, and follow the changes other programs make. What
// the buttons do is the window's (its actions). The display sits on this
// panel too. Main thread only.
class ControlPanel : public ui::SkinPanel {
    Q_OBJECT
  public:
    static const char* const NoMixerText;

    explicit ControlPanel(QWidget* parent = nullptr);
    ~ControlPanel() override;

    // Where the panel's messages and its handlers' errors go (the window
    // shows them).
    std::function<void(const QString& text)> onMessage;

    // Opens the mixer of sound card id, with NoMixerText when there is none.
    void setMixerDevice(int id);
    // The card's volume control (always there, invalid without a mixer), for
    // the player model to set and follow.
    mixer::VolumeControl& volumeControl() const { return *volumeControl_; }

    // ---- What the user sees and moves ----
    ui::SkinTextButton* aboutButton() const { return aboutButton_; }
    ui::SkinTextButton* visStyleButton() const { return visStyleButton_; }
    ui::SkinTextButton* cddbButton() const { return cddbButton_; }
    ui::SkinTextButton* propertiesButton() const { return propertiesButton_; }
    ui::SkinKnob* volumeKnob() const { return volumeKnob_; }
    ui::SkinSlider* panSlider() const { return panSlider_; }
    QString volumeCaption() const;
    QString panCaption() const;

  private:
    void guarded(const std::function<void()>& fn);
    // The knob and the slider show the card's values.
    void showMixerValues();

    std::unique_ptr<mixer::MixerDevice> mixerDevice_;
    std::unique_ptr<mixer::AudioLine> audioLine_;
    std::unique_ptr<mixer::VolumeControl> volumeControl_;
    std::unique_ptr<mixer::PanControl> panControl_;
    ui::SkinTextButton* aboutButton_ = nullptr;
    ui::SkinTextButton* visStyleButton_ = nullptr;
    ui::SkinTextButton* cddbButton_ = nullptr;
    ui::SkinTextButton* propertiesButton_ = nullptr;
    ui::SkinKnob* volumeKnob_ = nullptr;
    ui::SkinCaption* volumeCaption_ = nullptr;
    ui::SkinSlider* panSlider_ = nullptr;
    ui::SkinCaption* panCaption_ = nullptr;
    bool showingMixer_ = false;
};

} // namespace app
