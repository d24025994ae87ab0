// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace app {

// Keeps the desktop's audio-CD autoplay command blank while the player
// runs: save() remembers the value and writes the empty text, restore() writes
// back what save() found, unless a command was set meanwhile. The value is first kept in the
// player's own settings (written durably, before the command is blanked), so that a run that ends
// without restore() (a crash, kill -9) does not lose it: the next guard finds it there and restores
// it. Only one guard at a time, across processes, blanks and restores the command (a lock file in
// the settings folder, which players share even when their runtime folders differ); a later one
// while it runs (a second player) leaves the command alone, in save() and in restore(), whatever
// order the players end in.
//
// Desktops that keep their media handling in GSettings (GNOME and those
// that follow its schema) are treated alike: while the player runs,
// "x-content/audio-cdda" is in the key "autorun-x-content-ignore" of
// "org.gnome.desktop.media-handling". The guard owns only the entry it adds:
// at the end it takes that entry out of the value as it is then, so what
// the user changed meanwhile stays; an entry the user had before is left
// alone. The entry is marked as the guard's in the player's own settings
// before it is added, so that the next start after a crash takes it over
// (and out at its end) rather than keeping it as the user's. This goes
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
    // "1" until the command has been written back; "IgnoreAdded" = "1" while
    // the GSettings entry is the guard's, until it has been taken out.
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
    // Whether the audio-CD entry in GSettings is this guard's to take out.
    bool ownsDesktopEntry() const { return ignoreAdded_; }

  private:
    void saveDesktopSetting();
    void restoreDesktopSetting();

    std::string kept_;
    bool saved_ = false;
    bool ignoreAdded_ = false;
    bool owner_ = false;
    int lockFd_ = -1;
};

} // namespace app
