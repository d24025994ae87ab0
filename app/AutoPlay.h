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
//
// Desktops that keep their media handling in GSettings (GNOME and those
// that follow its schema) are treated alike: while the player runs,
// "x-content/audio-cdda" is in the key "autorun-x-content-ignore" of
// "org.gnome.desktop.media-handling", and the user's value comes back at the
// end, kept first in the same settings for a run that crashes. This goes
// through the gsettings command (GSETTINGS_BACKEND and GSETTINGS_SCHEMA_DIR
// are honoured); without the command or the schema it does nothing.
//
// Registry and GSettings failures are ignored: the player runs without the
// guard rather than not at all. Main thread; save() and restore() each wait
// for a few short gsettings runs.
class AutoPlay {
  public:
    static const char* const kCommandPath;
    // Where the values are kept while changed: "Command", and "Blanked" =
    // "1" until the command has been written back; "Ignore" (the GSettings
    // value, as GVariant text), and "IgnoreAdded" = "1" until it has been
    // written back.
    static const char* const kKeptKey;
    static const char* const kGSettingsSchema;
    static const char* const kGSettingsKey;
    static const char* const kContentType;

    AutoPlay() = default;
    ~AutoPlay();
    AutoPlay(const AutoPlay&) = delete;
    AutoPlay& operator=(const AutoPlay&) = delete;

    void save();
    void restore();
    const std::string& kept() const { return kept_; }
    // The GSettings value save() found ("" when GSettings took no part).
    const std::string& keptIgnore() const { return keptIgnore_; }

  private:
    void saveDesktopSetting();
    void restoreDesktopSetting();

    std::string kept_;
    std::string keptIgnore_;
    bool saved_ = false;
    bool ignoreSaved_ = false;
    bool owner_ = false;
    int lockFd_ = -1;
};

} // namespace app
