// SPDX-License-Identifier: MIT
#pragma once

#include "mixer/VolumeControl.h"

namespace mixer {

// The balance of a line: the line's own pan control when it has one, else
// (the usual case) a pan simulated from the left and right volume of the
// linked volume control. The simulated pan is derived from the two channels
// when simulation starts and again whenever their values change elsewhere,
// and writing it re-shares the volume through the volume control's
// PanValue. Values -32768 (left) .. 32767 (right). Main thread only.
class PanControl {
  public:
    explicit PanControl(AudioLine* line = nullptr, VolumeControl* volume = nullptr);
    ~PanControl();
    PanControl(const PanControl&) = delete;
    PanControl& operator=(const PanControl&) = delete;

    void setAudioLine(AudioLine* line);
    AudioLine* audioLine() const { return line_; }
    void setVolumeControl(VolumeControl* volume);
    VolumeControl* volumeControl() const { return volume_; }
    void setSimulate(bool on);
    bool simulate() const { return simulate_; }

    // Simulating now: no pan of the line's own, Simulate on, a valid volume
    // control with more than one channel that is not uniform.
    bool simulating() const { return simulating_; }
    // The line's own pan control is there, or the pan is simulated.
    bool valid() const;
    ControlInfo controlInfo() const;
    int channels() const { return 1; }

    int value() const;
    void setValue(int p);

    // The pan of left and right channel values; previous when both are 0.
    static int derive(int left, int right, int previous);

    Notifier changed;

  private:
    bool nativePan() const;
    // Re-evaluates simulation after links, the device or the line changed.
    void update();
    void deriveFromVolume();
    void attachLine();
    void detachLine();
    void attachVolume();
    void detachVolume();

    AudioLine* line_ = nullptr;
    VolumeControl* volume_ = nullptr;
    bool simulate_ = true;
    bool simulating_ = false;
    int value_ = 0;
    int seenNative_ = 0;
    Notifier::Token lineToken_ = 0;
    Notifier::Token controlToken_ = 0;
    Notifier::Token volumeLineToken_ = 0;
    Notifier::Token volumeToken_ = 0;
};

} // namespace mixer
