// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace app {

// Keeps the desktop's audio-CD autoplay command blank while the player
// runs: Save() remembers the value and writes the empty text, Restore() writes
// back what Save() found. Registry failures are ignored: the player runs
// without the guard rather than not at all. Main thread.
class AutoPlay {
  public:
    static const char* const kCommandPath;

    void Save();
    void Restore();
    const std::string& Kept() const { return FKept; }

  private:
    std::string FKept;
    bool FSaved = false;
};

} // namespace app
