// SPDX-License-Identifier: MIT
// Mixers in memory, beside the virtual sound card: for tests and for machines
// without sound hardware. Values can also be changed "from outside", as
// another mixer program would; every change, from inside or outside, is
// announced to each open line of that mixer on the main thread.
#pragma once

#include "platform/mixer/Mixer.h"

#include <mutex>

namespace platform::mixer {

class VirtualMixer : public MixerBackend {
  public:
    struct Line {
        std::string mixerName = "Virtual mixer";
        std::string name = "PCM";
        int channels = 2;
        long minValue = 0;
        long maxValue = VolumeMax;
        bool hasPan = false;
        bool playback = true; // false: the mixer has no playback line
    };
    struct Config {
        std::vector<Line> mixers{Line{}};
    };

    explicit VirtualMixer(Config config);
    VirtualMixer() : VirtualMixer(Config{}) {}
    ~VirtualMixer() override;

    const char* backendName() const override { return "virtual"; }
    int mixerCount() override;
    std::unique_ptr<MixerLine> open(int id, ChangeCallback onChange, std::string& error) override;

    // ---- From outside (any thread) ----
    // Card values (in the line's own range, clamped) and the pan control.
    void setOutside(int id, int channel, long value);
    void setOutsidePan(int id, int pan);
    long cardValue(int id, int channel) const;
    int cardPan(int id) const;
    // The next open fails (a mixer that refuses to open).
    void failNextOpen() { failNextOpen_ = true; }
    int openLines() const;
    // Card writes made through open lines, over the mixer's life.
    int writes() const;

    struct State;
    class VirtualLine;

  private:
    void announce(int id);
    int index(int id) const; // DefaultMixerId names mixer 0

    Config config_;
    mutable std::mutex m_;
    std::vector<std::unique_ptr<State>> states_;
    bool failNextOpen_ = false;
    int writes_ = 0;
};

} // namespace platform::mixer
