// SPDX-License-Identifier: MIT
#pragma once

#include "platform/mixer/Mixer.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mixer {

class MixerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A list of listeners called in the order they were added. Main thread only.
class Notifier {
  public:
    using Token = int;
    Token add(std::function<void()> fn);
    void remove(Token t);
    void notify();

  private:
    std::vector<std::pair<Token, std::function<void()>>> fns_;
    Token next_ = 1;
};

// The mixer of one sound card, by the card's number (as the sound devices
// are numbered; -1 the default device's, NoDevice none). Setting the number
// closes the mixer and opens the new one, so that the lines and controls
// attached to it re-attach. Main thread only.
class MixerDevice {
  public:
    static constexpr int NoDevice = -2;

    // backend: nullptr for platform::mixer::currentMixerBackend().
    explicit MixerDevice(platform::mixer::MixerBackend* backend = nullptr);
    ~MixerDevice();
    MixerDevice(const MixerDevice&) = delete;
    MixerDevice& operator=(const MixerDevice&) = delete;

    int deviceId() const { return deviceId_; }
    // 0, -1 and NoDevice are always taken; other numbers must name one of
    // numDevs() mixers, else MixerError "Device id is out of range". The same
    // number does nothing. An open device closes, takes the number and opens
    // again.
    void setDeviceId(int id);
    int numDevs() const;

    // Whether the mixer is open. setActive(true) opens it: MixerError "Device
    // not valid" without a device number; a mixer that does not open leaves
    // it closed, without an error (lastError() says why).
    bool active() const { return line_ != nullptr; }
    void setActive(bool on);
    const std::string& lastError() const { return lastError_; }

    // The open mixer's playback line; nullptr while closed.
    platform::mixer::MixerLine* line() const { return line_.get(); }

    // Opened or closed.
    Notifier lineChanged;
    // Values of the line changed, here or in another program.
    Notifier controlChanged;

  private:
    void open();
    void close();

    platform::mixer::MixerBackend& backend_;
    int deviceId_ = NoDevice;
    bool wanted_ = true; // opens whenever it has a device number
    std::unique_ptr<platform::mixer::MixerLine> line_;
    std::string lastError_;
};

} // namespace mixer
