// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace app {

// Keeps the desktop's audio-CD autoplay command blank while the player
// runs: save() remembers the value and writes the empty text, restore() writes
// back what save() found. Registry failures are ignored: the player runs
// without the guard rather than not at all. Main thread.
class AutoPlay {
  public:
    static const char* const kCommandPath;

    void save();
    void restore();
    const std::string& kept() const { return kept_; }

  private:
    std::string kept_;
    bool saved_ = false;
};

} // namespace app
