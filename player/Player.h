// SPDX-License-Identifier: MIT
// The player model: the transport and its chain, the disc in the drive (its
// table of contents, identifier and titles) and the play state, with the
// commands a user gives. It announces every change to its listeners; the
// window, MPRIS and opal-cli play are views of it. Nothing here needs the
// window or Qt.
//
// Errors from the chain's threads come here through the application's
// general error handler, which the player installs while it lives: the play
// ends and the listeners are told, once per play.
//
// The drive itself is asked only on the player's drive thread
// (DriveThread.h): what it finds comes back as events on the main thread.
//
// Threads: main thread only (the thread the process's dispatcher runs on),
// like the transport.
#pragma once

#include "discinfo/DiscInfoFile.h"
#include "platform/Delivery.h"
#include "player/Transport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mixer {
class VolumeControl;
}
namespace stream {
class CdReader;
}
namespace eq {
class Equalizer;
}
namespace vis {
class LevelMeter;
class SpectrumAnalyser;
} // namespace vis

namespace player {

class DriveThread;
struct DriveReport;

// A track of the loaded disc.
struct DiscTrack {
    bool audio = true;
    int64_t lengthMs = 0;
    int32_t lengthFrames = 0;
    // Mastered with pre-emphasis (the flag of its table-of-contents entry):
    // played de-emphasised unless the user turned that off.
    bool preEmphasis = false;
    // The title from the disc's information file or its CD-Text, as bytes
    // (UTF-8 or Latin-1, see discinfo::discTextToUtf8); "" when it has none.
    std::string title;
};

struct Disc {
    enum class Status {
        NoDisc,     // the drive is empty, closed, or not there
        Unreadable, // a disc whose table of contents cannot be read
        DataOnly,   // a disc without an audio track
        Audio,      // a disc with at least one audio track
    };
    Status status = Status::NoDisc;
    // Why the drive answered no (the library's words), for NoDisc and
    // Unreadable.
    std::string reason;
    // NoDisc because the drive cannot be opened (missing, busy, not
    // allowed), not because it is empty.
    bool driveUnavailable = false;
    // For DataOnly and Audio, "" otherwise:
    std::string id;      // the CDDB disc identifier, 8 hex digits
    std::string offsets; // its tracks' start frames, for the information file
    // The CDDB query text ("<id> <tracks> <offsets> <seconds>") and the
    // MusicBrainz disc id ("" for a disc without an audio track), for a
    // lookup.
    std::string cddbQuery;
    std::string musicBrainzId;
    // The disc's own CD-Text (bytes), read with its table: what the titles
    // are without an information file, and what the editor offers for one
    // still to be written. Empty when the disc has none.
    discinfo::DiscTitles cdText;
    // The disc title as bytes; "" when neither the information file nor
    // CD-Text has one. fromInfoFile: the titles are the information file's.
    std::string title;
    bool fromInfoFile = false;
    bool hasTitles = false; // a file of its own or CD-Text
    std::vector<DiscTrack> tracks;
};

// The CD-Text of the disc in reader as titles: the disc's ("Performer /
// Album", or whichever of the two it has) and one per track ("" for a track
// without). No titles at all (both empty) when the disc has none.
discinfo::DiscTitles readCdTextTitles(const stream::CdReader& reader);

// What the user can ask of the player now. The window's buttons and menu
// items, the hot keys and MPRIS all read this one answer, so they always
// offer the same.
struct Commands {
    bool play = false;          // start a play from the current track, or go on after a pause
    bool stop = false;          // end the play under way
    bool pause = false;         // pause, or resume a paused play
    bool next = false;          // the step commands are offered while an audio
    bool previous = false;      // disc is loaded; at either end they do nothing
    bool nextTrack = false;     // next would move: there is a following track
    bool previousTrack = false; // previous would move
    bool eject = true;
    bool settings = false; // the drive and card can be changed: not during a play
    bool operator==(const Commands&) const = default;
};

// Told of every change, on the main thread. Every call has an empty default.
class PlayerListener {
  public:
    virtual ~PlayerListener() = default;
    // The play state changed (Transport::State).
    virtual void stateChanged() {}
    // A run is being prepared from track (a play, a jump, a seek).
    virtual void playStarting(int /*track*/) {}
    // The first frame of track is heard.
    virtual void trackHeard(int /*track*/) {}
    // The play has ended.
    virtual void playStopped() {}
    // While stopped, the track play starts from has moved.
    virtual void selectionMoved(int /*track*/) {}
    // A seek moved the play to ms into the current track.
    virtual void positionJumped(int64_t /*ms*/) {}
    // A play could not start; message may be "" when the reason was
    // reported through errorRaised.
    virtual void startFailed(const std::string& /*message*/) {}
    // An error from the chain (a read error, a device error) or a command.
    virtual void errorRaised(const std::string& /*message*/) {}
    // The drive was read again: another disc, or none, or the same one
    // taken up afresh (with its titles).
    virtual void discChanged() {}
    // The drive is being read (a disc came, or a reload was asked for); a
    // discChanged follows once it has answered.
    virtual void discReading() {}
    // New titles for the loaded disc (after a lookup or an edit); the disc
    // and its tracks are as they were.
    virtual void titlesChanged() {}
    // The sound card's volume changed (through the player or elsewhere).
    virtual void volumeChanged(int /*volume*/) {}
    // What commands() answers has changed.
    virtual void commandsChanged() {}
    // The reader corrected, retried, repaired or concealed something in
    // track during this play (see Player::readReport).
    virtual void readReportChanged(int /*track*/) {}
    // Whether what is heard is de-emphasised has changed
    // (Player::deEmphasisOn).
    virtual void deEmphasisChanged() {}
};

// How carefully the drive reads a play (the settings' "ReadCare" 0, 1, 2):
// as it answers; with its jitter corrected; or verified throughout, never
// skipping a sector.
enum class ReadCare { Plain, Jitter, Full };

// What the reader did for one track in the play under way or last ended.
struct TrackReadReport {
    int jitterCorrected = 0;
    int readsRetried = 0;
    int sectorsRepaired = 0;
    // Sectors that could not be read, played concealed; and where the first
    // of them lies, in milliseconds and frames into the track (-1: none).
    int sectorsConcealed = 0;
    int64_t firstConcealedMs = -1;
    int32_t firstConcealedFrame = -1;
    bool operator==(const TrackReadReport&) const = default;
};

// How the drive reads audio (the settings' "CopyMode" 0, 1, 2): whole
// chunks at once, with the chunks' edges matched, or one read at a time.
enum class DiscReading { Burst, Sync, Normal };

// The devices the player plays with, as the settings choose them.
struct DeviceSettings {
    int drive = 0;     // index in drives()
    int driveType = 0; // command set: 0 automatic, 1 ... 23 as the settings dialog lists them
    DiscReading reading = DiscReading::Burst;
    // Anything but plain reads makes the drive read sector-synchronised,
    // whatever reading says.
    ReadCare care = ReadCare::Jitter;
    int soundCard = 0; // index in soundCards()
    // Where played buffers are handled (the settings' "CallBack" 0 own
    // thread, 1 main thread, 2 back-end thread).
    platform::Delivery delivery = platform::Delivery::OwnThread;
    // The speed a play reads at ("ReadSpeed"): 0 the drive's fastest, else
    // that multiple of 1x. Quiet by default; raised for a while when the
    // queue runs low.
    int readSpeed = DefaultReadSpeed;
    // Minutes after a stop or a pause before the disc is spun down
    // ("SpinDownMinutes"); 0 never.
    int spinDownMinutes = DefaultSpinDownMinutes;
    static constexpr int DefaultReadSpeed = 4;
    static constexpr int DefaultSpinDownMinutes = 5;
};

// A CD drive as the settings dialog lists it.
struct DriveEntry {
    std::string name;
    char letter = 0;
};

class Player {
  public:
    // backend: the card to play on (not owned, outlives the player); null
    // plays on the back-end the environment chooses. Throws CdReaderError
    // when the CD library cannot be loaded.
    explicit Player(platform::audio::WaveOutBackend* backend = nullptr);
    ~Player();

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    Transport& transport() { return transport_; }
    PlayerChain& chain() { return transport_.chain(); }

    void addListener(PlayerListener* listener);
    void removeListener(PlayerListener* listener);

    // ---- The disc ----
    const Disc& disc() const { return disc_; }
    // Has the drive thread open the drive when needed and read what is in
    // it again: the table of contents, the CD-Text, then the titles; a disc
    // taken up plays from its first track. Announces discReading now and
    // discChanged once the drive has answered. Returns at once.
    void requestReload();
    // While a reload asked for has not been answered.
    bool discReading() const { return reading_; }
    // requestReload, then waits (processing the dispatcher) for the answer:
    // for opal-cli and tests, never the window. Not during a play. Returns
    // whether an audio disc is loaded.
    bool reload();
    // Has the drive thread look at the drive every second while nothing
    // plays, and the disc reloaded when one came, went or was changed, when
    // the drive could not be opened or now can be, and at every look while
    // the disc in it cannot be read, so that it is tried until it reads or is
    // taken out. Otherwise only the drive's media-changed status is asked
    // (an image's file stamps). Nothing during a play (a disc taken out then
    // is seen after it).
    void watchDrive(bool on);
    // One such look now, waiting for its answer; returns whether it reloaded.
    bool watchDisc();
    // Reads the titles of the loaded disc again (after a lookup or an edit)
    // and announces titlesChanged; a play goes on.
    void reloadTitles();

    // ---- Commands (as the transport's; see Transport.h) ----
    void play();
    void playTrack(int track);
    void playFrom(int track, int64_t ms);
    void pause();
    void resume();
    void stop();
    void next();
    void previous();
    bool seek(int64_t ms);
    // Moves the play by deltaMs within the track heard: past its end to the
    // next track's start, before its start to its start. Returns false when
    // nothing moved (stopped, or past the end of the last track).
    bool seekBy(int64_t deltaMs);
    // Stops a play, then has the drive thread open the tray, or close it
    // when it is open. A failure is told through errorRaised.
    void eject();

    // ---- Volume ----
    // The sound card's volume control the player sets and follows (not
    // owned; it outlives the player or is detached with nullptr first).
    void attachVolume(mixer::VolumeControl* control);
    // 0 .. the mixer's maximum; -1 without a usable control.
    int volume() const;
    void setVolume(int volume);

    // ---- State ----
    // What can be asked now (see Commands).
    Commands commands() const;
    // The last start failed: the transport is not offered again until the
    // next disc is loaded (or the user stops).
    bool startFailed() const { return startFailed_; }
    Transport::State state() const { return transport_.state(); }
    bool paused() const { return transport_.paused(); }
    bool started() const { return transport_.started(); }
    bool active() const { return transport_.active(); }
    int currentTrack() const { return transport_.currentTrack(); }
    int64_t positionMs() { return transport_.positionMs(); }

    // The application's error handler while the player lives: the play
    // ends and the listeners hear of it.
    void reportError(const std::string& message);

    // ---- Devices, pre-amp, equalizer and pictures ----
    // Told to the listeners (errorRaised) when the drive number is refused.
    static const char* const InvalidDriveText;
    // Closes the drive and selects settings.drive, or drive 0 when the
    // library refuses the number (listeners hear InvalidDriveText), and
    // opens it; then the command set (an unknown one is automatic), the read
    // mode, the sound card (card 0 when the number names none) and where
    // played buffers are handled. Returns whether the drive opened. Not
    // during a play: the chain then refuses the change and this throws, as
    // it does when the library fails to close the drive or to take the
    // command set; what was done before stays done.
    bool applyDeviceSettings(const DeviceSettings& settings);
    // The drives and the sound cards, in the order their numbers count.
    std::vector<DriveEntry> drives();
    std::vector<std::string> soundCards() const;
    // Whether the drive's tray was open when the drive last answered
    // (eject() then closes it).
    bool trayOpen() const { return trayOpen_; }
    // The speed plays read at, and how long after a stop or a pause the disc
    // is spun down (see DeviceSettings); applyDeviceSettings sets both.
    void setReadSpeed(int speed);
    int readSpeed() const { return readSpeed_; }
    void setSpinDownAfter(std::chrono::milliseconds after);
    // Lets the drive go (at the end, once the play is closed); throws when
    // the library fails to.
    void closeDrive();

    // The digital pre-amplification: 0 .. 32768, 16384 leaves samples as
    // they are; out-of-range values are clamped.
    int preAmp() const;
    void setPreAmp(int value);

    eq::Equalizer& equalizer();

    // ---- How the disc is read and heard ----
    // Takes effect with the next play (not during one: throws, as the
    // reader refuses it).
    void setReadCare(ReadCare care);
    ReadCare readCare() const;
    // What the reader did per track of the disc since the play began; all
    // zero for a track it read cleanly (or a track beyond the disc).
    TrackReadReport readReport(int track) const;
    // The settings' "DeEmphasis": true (default) de-emphasises the tracks
    // flagged with pre-emphasis, false never. Takes effect at once.
    void setDeEmphasisFollowsFlag(bool on);
    bool deEmphasisFollowsFlag() const;
    // What is heard now is de-emphasised: a play is under way, the track
    // heard is flagged and the setting follows the flag.
    bool deEmphasisOn() const;

    // Where every played buffer is shown: two level meters and an analyser
    // (any may be null; not owned, each outlives the player or is replaced
    // by null first).
    void setVisualTargets(vis::LevelMeter* left, vis::LevelMeter* right,
                          vis::SpectrumAnalyser* analyser);
    // Off, played buffers are no longer handed to the pictures.
    void setVisualsEnabled(bool on);
    bool visualsEnabled() const;
    // Hands the pictures the next piece of what is heard now; nothing
    // unless a play is heard. Call it at the pictures' frame rate.
    void triggerVisuals();
    // The pictures are at rest: no level and no peak shown that more silence
    // would let fall (or they are off). While paused they fall back to rest
    // as they are triggered.
    bool visualsSettled() const;

  private:
    template <typename F> void announce(F f);
    void step(bool forward);
    void readTitles();
    void onDriveReport(const DriveReport& report);
    // Takes up what the drive holds, as a reload does.
    void takeUp(const DriveReport& report);
    bool canTakeUp() const;
    void waitForAnswer(uint64_t ticket);
    // Takes the reader's counts in (main thread) and tells what changed.
    void takeReadCounts();
    void announceDeEmphasis();

    Transport transport_;
    // Declared after the transport: it goes first, while the queue it looks
    // at is still there.
    std::unique_ptr<DriveThread> drive_;
    uint64_t answered_ = 0; // the last ticket the drive thread answered
    bool lastLookReloaded_ = false;
    bool reading_ = false;
    bool trayOpen_ = false;
    int readSpeed_ = DeviceSettings::DefaultReadSpeed;
    // A disc the drive reported during a play, taken up once it ends.
    std::unique_ptr<DriveReport> pending_;
    mixer::VolumeControl* volume_ = nullptr;
    int volumeToken_ = 0;
    Disc disc_;
    std::vector<PlayerListener*> listeners_;
    Transport::State lastState_ = Transport::State::Stopped;
    Commands lastCommands_;
    bool startFailed_ = false;
    // An error has been shown for the play under way (or the last one): the
    // errors that follow from it are kept, not shown again.
    bool errorShown_ = false;
    std::vector<TrackReadReport> readReports_;
    std::shared_ptr<std::atomic<bool>> countsPosted_ = std::make_shared<std::atomic<bool>>(false);
    // Gone before the transport is closed (members go in reverse): counts
    // the reader posts while it stops find no player to tell.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool playing_ = false;
    bool lastDeEmphasis_ = false;
};

} // namespace player
