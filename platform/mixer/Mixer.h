// SPDX-License-Identifier: MIT
// The mixer layer: the sound card's own playback level, as a line with a
// volume per channel on one scale (0 .. 65535, whatever the card's own range)
// and, where the card has one, a pan control; change notifications, from this
// program or any other, arrive on the main thread. Back-ends: ALSA's simple
// mixer and a virtual mixer beside the virtual sound card.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::mixer {

inline constexpr int VolumeMax = 65535;
inline constexpr int PanMin = -32768;
inline constexpr int PanMax = 32767;
// The mixer of the system's default output (the wave mapper's).
inline constexpr int DefaultMixerId = -1;

// A card value in [min, max] from the common scale, to the nearest step.
long toCardValue(int volume, long min, long max);
// The common scale's value of a card value.
int fromCardValue(long value, long min, long max);

struct LineInfo {
    std::string mixerName; // the card's
    std::string name;      // the line's, e.g. "PCM" or "Master"
    int channels = 2;      // 1 (mono) or 2 (left, right)
    long minValue = 0;     // the card's own range
    long maxValue = VolumeMax;
    bool hasPan = false; // a pan control of its own
};

// The playback line of an open mixer. Main thread only; the mixer stays open
// while this lives.
class MixerLine {
  public:
    virtual ~MixerLine() = default;
    virtual LineInfo info() const = 0;
    // Channel 0 = left (or the only one), 1 = right; on the common scale,
    // read from what the card holds.
    virtual int volume(int channel) = 0;
    // Clamped to 0 .. VolumeMax and rounded to the nearest step the card has.
    virtual void setVolume(int channel, int volume) = 0;
    // The line's own pan control, PanMin .. PanMax (0 when it has none).
    virtual int pan() = 0;
    virtual void setPan(int pan) = 0;
};

// Runs on the main thread (through platform::mainDispatcher) after values of
// the line changed, whoever changed them.
using ChangeCallback = std::function<void()>;

class MixerBackend {
  public:
    virtual ~MixerBackend() = default;
    virtual const char* backendName() const = 0;
    // Mixers are numbered as the sound devices are: mixer n belongs to
    // playback device n; DefaultMixerId to the default device.
    virtual int mixerCount() = 0;
    // Opens mixer id and finds its playback line; nullptr with error set when
    // the mixer does not open or has no playback line.
    virtual std::unique_ptr<MixerLine> open(int id, ChangeCallback onChange,
                                            std::string& error) = 0;
};

// The back-end of the program: the one installed with setMixerBackend, else
// the one matching the sound back-end in use (platform::audio::currentBackend:
// "alsa" or "virtual"). Created on first use and kept for the process.
MixerBackend& currentMixerBackend();
// Installs b (not owned; nullptr restores the automatic choice). Main thread.
void setMixerBackend(MixerBackend* b);
// "alsa" or "virtual"; nullptr when unknown.
std::unique_ptr<MixerBackend> createMixerBackend(const std::string& name);

} // namespace platform::mixer
