// SPDX-License-Identifier: MIT
#pragma once

#include "mixer/AudioLine.h"

namespace mixer {

struct ControlInfo {
    enum Flag : unsigned { Disabled = 0x1, Multiple = 0x2, Uniform = 0x4 };
    unsigned flags = 0;
    int multipleItems = 0;
    std::string shortName;
    std::string name;
    int minValue = 0;
    int maxValue = 0;
    int steps = 0;
};

// The volume of a line: one value per channel on 0 .. 65535, written to the
// card (which keeps the nearest of its own steps) and read back from it. A
// balance, PanValue, shapes how a volume for all channels is shared out:
// below 0 the right channel is turned down, above 0 the left one. Main
// thread only.
class VolumeControl {
  public:
    explicit VolumeControl(AudioLine* line = nullptr);
    ~VolumeControl();
    VolumeControl(const VolumeControl&) = delete;
    VolumeControl& operator=(const VolumeControl&) = delete;

    void setAudioLine(AudioLine* line);
    AudioLine* audioLine() const { return line_; }

    bool valid() const;
    ControlInfo controlInfo() const;
    int channels() const;

    // The volume of all channels: the loudest one.
    int value() const;
    // Shares v out over the channels by the balance (rounded to nearest).
    void setValue(int v);
    // Channel 1 = left, 2 = right; 0 means all channels (value/setValue).
    int channelValue(int channel) const;
    void setChannelValue(int channel, int v);

    int panValue() const { return panValue_; }
    // Stores p (clamped to -32768 .. 32767) and, when valid, sets the volume
    // again so that the balance takes effect at once.
    void setPanValue(int p);
    // Stores p without touching the card.
    void storePanValue(int p);

    // The two channel factors of balance p.
    static double leftFactor(int p);
    static double rightFactor(int p);

    // Its values changed: through this control or anywhere else.
    Notifier changed;
    // Only the changes made elsewhere (another program, the system's panel).
    Notifier changedOutside;

  private:
    void attach();
    void detach();
    void writeChannels(int left, int right);
    // Reads the card; true when it differs from what was last seen.
    bool refresh();

    AudioLine* line_ = nullptr;
    int panValue_ = 0;
    int seen_[2] = {-1, -1};
    Notifier::Token lineToken_ = 0;
    Notifier::Token controlToken_ = 0;
};

} // namespace mixer
