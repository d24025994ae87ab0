// SPDX-License-Identifier: MIT
#pragma once

#include "mixer/MixerDevice.h"

namespace mixer {

// The kinds of line a mixer may have. The sound back-ends offer the
// wave-out (playback) line only; the others are never found.
enum class ComponentType { DstSpeakers, SrcWaveOut };

struct LineInfo {
    enum Flag : unsigned { Active = 0x1, Disconnected = 0x2, Source = 0x4 };
    unsigned flags = 0;
    int channels = 0;
    int connections = 0;
    int controls = 0; // the volume, and the pan when the line has one
    std::string shortName;
    std::string name; // "<card>: <line>"
};

// One line of a mixer, found by its kind; valid while the mixer is open and
// has it. Main thread only.
class AudioLine {
  public:
    explicit AudioLine(MixerDevice* mixer = nullptr,
                       ComponentType type = ComponentType::SrcWaveOut);
    ~AudioLine();
    AudioLine(const AudioLine&) = delete;
    AudioLine& operator=(const AudioLine&) = delete;

    void setMixer(MixerDevice* mixer);
    MixerDevice* mixer() const { return mixer_; }
    void setComponentType(ComponentType t);
    ComponentType componentType() const { return type_; }

    bool valid() const { return line() != nullptr; }
    LineInfo lineInfo() const;
    // The platform's line; nullptr when not valid.
    platform::mixer::MixerLine* line() const;

    // Found or lost (mixer opened or closed, links changed).
    Notifier lineChanged;
    // Its values changed, here or elsewhere.
    Notifier controlChanged;

  private:
    void attach();
    void detach();

    MixerDevice* mixer_ = nullptr;
    ComponentType type_;
    Notifier::Token lineToken_ = 0;
    Notifier::Token controlToken_ = 0;
};

} // namespace mixer
