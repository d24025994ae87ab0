// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace app {

// Keeps the desktop's audio-CD autoplay command blank while the player
// runs: save() remembers the value and writes the empty text, restore() writes
// back what save() found. The value is first kept in the player's own
// settings (written durably, before the command is blanked), so that a run
// that ends without restore() (a crash, kill -9) does not lose it: the next
// guard finds it there and restores it. Only one guard at a time, across
// processes, blanks and restores the command (a lock file in the settings
// folder, which players share even when their runtime folders differ); a
// later one while it runs (a second player) leaves the command alone, in
// save() and in restore(), whatever order the players end in.
// Registry failures are ignored: the player runs without the guard rather
// than not at all. Main thread.
class AutoPlay {
  public:
    static const char* const kCommandPath;
    // Where the value is kept while the command is blank: "Command", and
    // "Blanked" = "1" until the command has been written back.
    static const char* const kKeptKey;

    AutoPlay() = default;
    ~AutoPlay();
    AutoPlay(const AutoPlay&) = delete;
    AutoPlay& operator=(const AutoPlay&) = delete;

    void save();
    void restore();
    const std::string& kept() const { return kept_; }

  private:
    std::string kept_;
    bool saved_ = false;
    bool owner_ = false;
    int lockFd_ = -1;
};

} // namespace app
