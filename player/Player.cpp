// SPDX-License-Identifier: MIT
#include "player/Player.h"

#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/MusicBrainz.h"
#include "eq/Equalizer.h"
#include "mixer/VolumeControl.h"
#include "platform/Dispatcher.h"
#include "player/DeEmphasisStage.h"
#include "player/DriveThread.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/RingBuffer.h"
#include "stream/VisualFeed.h"
#include "stream/WaveOutput.h"
#include "vis/LevelMeter.h"
#include "vis/SpectrumAnalyser.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace player {

// Wires the transport's events to listener announcements, installs the player as the error handler
// and only then starts the drive thread, so the thread's first report finds every callback in
// place. The drive thread gets two callbacks: one for its reports and one for how full the queue
// is.
Player::Player(platform::audio::WaveOutBackend* backend) : transport_(backend) {
    // Each start clears a failed start. Only a start from rest resets the reader's counts and the
    // per-track reports, so the jumps and seeks within one play keep adding to the same reports.
    transport_.onTrackStarting = [this](int track) {
        startFailed_ = false;
        if (!playing_) {
            // A play from rest counts afresh; its jumps and runs add up.
            playing_ = true;
            chain().cdReader().resetReadCounts();
            // One empty report per track of the loaded disc. takeReadCounts resizes the list again
            // if the disc's track count differs.
            readReports_.assign(disc_.tracks.size(), TrackReadReport{});
        }
        announce([&](PlayerListener& l) { l.playStarting(track); });
    };
    transport_.onTrackStarted = [this](int track) {
        announce([&](PlayerListener& l) { l.trackHeard(track); });
        announceDeEmphasis();
    };
    // The last counts are taken before playStopped, so listeners already hold the final reports
    // when they hear that the play ended.
    transport_.onTrackStopped = [this](int) {
        playing_ = false;
        takeReadCounts();
        announce([&](PlayerListener& l) { l.playStopped(); });
        announceDeEmphasis();
        // A disc the drive reported during the play is taken up now, or,
        // while the chain still closes, read afresh.
        if (!pending_) return;
        // The report is moved into a local first because takeUp resets pending_, which would
        // otherwise destroy the report it is still reading. If the chain is still closing, the
        // held report is dropped and a forced look reads the drive again.
        if (canTakeUp()) {
            const std::unique_ptr<DriveReport> r = std::move(pending_);
            takeUp(*r);
        } else {
            pending_.reset();
            drive_->look(chain().cdReader().deviceId(), true);
        }
    };
    // The reader's thread says when its counts moved; they are taken in on
    // the main thread, one request waiting at a time.
    chain().cdReader().onReadCountsChanged = [this, alive = std::weak_ptr<int>(alive_),
                                              posted = countsPosted_] {
        // exchange returns the previous flag. If a post is already waiting, this change is taken
        // in along with it, so a burst of changes from the reader queues at most one main-thread
        // task.
        if (posted->exchange(true)) return;
        platform::mainDispatcher().post([this, alive, posted] {
            // The flag is cleared before the counts are read, so a change that arrives during
            // takeReadCounts posts again rather than being lost.
            posted->store(false);
            // The weak pointer fails to lock once the player is gone, so a task that runs late
            // does nothing. The flag it clears lives in its own shared pointer and outlives the
            // player.
            if (alive.lock()) takeReadCounts();
        });
    };
    transport_.onStartFailed = [this](const std::string& message) {
        startFailed_ = true;
        announce([&](PlayerListener& l) { l.startFailed(message); });
    };
    transport_.onSeeked = [this](int64_t ms) {
        announce([&](PlayerListener& l) { l.positionJumped(ms); });
    };
    platform::setExceptionHandler([this](const std::string& message) { reportError(message); });
    drive_ = std::make_unique<DriveThread>([this](const DriveReport& r) { onDriveReport(r); },
                                           [ring = &chain().ringBuffer()] {
                                               // The queue's fill as a fraction: 3 of 12 buffers
                                               // gives 0.25. A queue with no buffers counts as full
                                               // (1.0).
                                               const int32_t n = ring->numBuffers();
                                               return n > 0 ? static_cast<double>(ring->count()) / n
                                                            : 1.0;
                                           });
}

// The drive thread goes first, so no report arrives while the rest is taken down. The transport's
// callbacks capture this and are cleared, so events during the transport's own teardown call
// nothing.
Player::~Player() {
    drive_.reset();
    attachVolume(nullptr);
    platform::setExceptionHandler(nullptr);
    transport_.onTrackStarting = nullptr;
    transport_.onTrackStarted = nullptr;
    transport_.onTrackStopped = nullptr;
    transport_.onStartFailed = nullptr;
    transport_.onSeeked = nullptr;
}

void Player::addListener(PlayerListener* listener) {
    // A pointer already present is not added again, so a listener added twice is told once.
    // removeListener removes it in a single call.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void Player::removeListener(PlayerListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Tells every listener, then whether the state and the commands moved with
// it. A listener may remove itself (or another) while it is told.
template <typename F> void Player::announce(F f) {
    // The list is copied, and each listener is checked again before it is called. A listener
    // removed during an announcement is not called afterwards, and one added during it is first
    // told at the next announcement.
    auto tell = [this](auto call) {
        const std::vector<PlayerListener*> now = listeners_;
        for (PlayerListener* l : now)
            if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) call(*l);
    };
    tell(f);
    // Every announcement also compares the state and the commands with the last ones seen. This is
    // why the commands call announce with an empty lambda: to send stateChanged and
    // commandsChanged when they moved.
    const Transport::State state = transport_.state();
    if (state != lastState_) {
        lastState_ = state;
        // The drive thread spins the disc and sets its speed by what plays.
        if (drive_)
            drive_->setActivity(state == Transport::State::Stopped ? DriveThread::Activity::Stopped
                                : state == Transport::State::Paused
                                    ? DriveThread::Activity::Paused
                                    : DriveThread::Activity::Playing);
        tell([](PlayerListener& l) { l.stateChanged(); });
    }
    const Commands now = commands();
    if (now != lastCommands_) {
        lastCommands_ = now;
        tell([](PlayerListener& l) { l.commandsChanged(); });
    }
}

// Worked case: during a paused play, active and paused are true and stopping is false, so play,
// stop and pause are all offered. While stopping, only eject is offered (plus next and previous
// when the disc is usable).
Commands Player::commands() const {
    Commands c;
    const bool active = transport_.active();
    const bool stopping = transport_.state() == Transport::State::Stopping;
    const bool disc = disc_.status == Disc::Status::Audio && !disc_.tracks.empty();
    // After a failed start the transport waits for the next disc (or the
    // user's stop) rather than offering the same failure again at once.
    const bool usable = disc && !startFailed_;
    // Play goes on with a paused play, as people expect of a player.
    c.play = usable && (!active || (transport_.paused() && !stopping));
    c.stop = active && !stopping;
    c.pause = active && !stopping && !startFailed_;
    c.next = usable;
    c.previous = usable;
    const int track = transport_.currentTrack();
    // On a 10-track disc at track 9, 9 < 9 is false, so nextTrack is off while next stays on.
    c.nextTrack = c.next && track < static_cast<int>(disc_.tracks.size()) - 1;
    c.previousTrack = c.previous && track > 0;
    c.eject = true;
    c.settings = !active;
    return c;
}

void Player::reportError(const std::string& message) {
    // fail reports whether this error ended a play. An error that ended nothing, after one has
    // already been shown, is kept quiet. An error that ends a new play is always shown.
    const bool ended = transport_.fail(message);
    // A failure leaves a trail (the queue's read error, then the output
    // finding the queue empty): the first one says what happened.
    if (errorShown_ && !ended) return;
    errorShown_ = true;
    announce([&](PlayerListener& l) { l.errorRaised(message); });
}

// ---- The disc ------------------------------------------------------------

void Player::requestReload() {
    // The look is forced (true). reading_ ensures discReading is announced only once while an
    // answer is awaited, however often a reload is asked for.
    drive_->look(chain().cdReader().deviceId(), true);
    if (reading_) return;
    reading_ = true;
    announce([](PlayerListener& l) { l.discReading(); });
}

bool Player::reload() {
    // During a play, the drive is not asked; the answer is the loaded disc's status.
    if (transport_.active()) return disc_.status == Disc::Status::Audio;
    reading_ = true;
    waitForAnswer(drive_->look(chain().cdReader().deviceId(), true));
    return disc_.status == Disc::Status::Audio;
}

void Player::watchDrive(bool on) {
    drive_->setWatching(on);
}

bool Player::watchDisc() {
    if (transport_.active()) return false;
    waitForAnswer(drive_->look(chain().cdReader().deviceId(), false));
    return lastLookReloaded_;
}

// Runs the dispatcher in 10 ms slices until the drive thread has answered this ticket. If the
// process is terminating, it returns early without the answer, and the disc is left as it was.
void Player::waitForAnswer(uint64_t ticket) {
    platform::Dispatcher& d = platform::mainDispatcher();
    while (answered_ < ticket && !d.terminating())
        d.waitAndProcess(10);
}

// The chain's reader plays from the table the drive thread read: it can take
// it only while closed.
bool Player::canTakeUp() const {
    return !transport_.active() && !transport_.chain().cdReader().copyOpen();
}

void Player::onDriveReport(const DriveReport& r) {
    using Event = DriveReport::Event;
    // answered_ only ever rises, so a late answer to an older ticket cannot undo a newer one.
    if (r.ticket > answered_) answered_ = r.ticket;
    switch (r.event) {
    case Event::Reading:
        if (!reading_) {
            reading_ = true;
            announce([](PlayerListener& l) { l.discReading(); });
        }
        return;
    // A disc held back during a play is taken up at the next unchanged look once the chain has
    // closed. That look then counts as having reloaded.
    case Event::Unchanged:
        // A disc reported while the chain was still closing is taken up at
        // the next look once it can be.
        if (pending_ && canTakeUp()) {
            const std::unique_ptr<DriveReport> held = std::move(pending_);
            // Only ticketed reports, which answer a look asked for, set lastLookReloaded_. Reports
            // from watching leave it as it was.
            if (r.ticket != 0) lastLookReloaded_ = true;
            takeUp(*held);
            return;
        }
        if (r.ticket != 0) lastLookReloaded_ = false;
        return;
    case Event::Tray:
        // The tray flag is updated without any announcement.
        trayOpen_ = r.trayOpen;
        return;
    case Event::Failed:
        // Told directly rather than through reportError, so a drive failure neither ends a play
        // nor sets errorShown_.
        announce([&](PlayerListener& l) { l.errorRaised(r.message); });
        return;
    case Event::Inserted:
    case Event::TakenOut:
    case Event::Changed:
        break;
    }
    if (!canTakeUp()) {
        if (r.ticket != 0) lastLookReloaded_ = false;
        // The disc that plays, read again (a reload asked for just before
        // the play started): nothing to take up after it.
        const Toc& now = chain().cdReader().toc();
        // The reader's table is compared byte by byte with the one reported. The same audio disc
        // read again during its own play is dropped, and only reading_ is cleared.
        if (r.medium == DriveReport::Medium::Read && !disc_.driveUnavailable &&
            disc_.status != Disc::Status::NoDisc && disc_.status != Disc::Status::Unreadable &&
            std::memcmp(&r.toc, &now, sizeof now) == 0) {
            reading_ = false;
            return;
        }
        // Only the latest report is held; a newer one replaces an earlier one that was still
        // pending.
        pending_ = std::make_unique<DriveReport>(r);
        return;
    }
    if (r.ticket != 0) lastLookReloaded_ = true;
    takeUp(r);
}

void Player::takeUp(const DriveReport& r) {
    stream::CdReader& reader = chain().cdReader();
    Disc disc;
    disc.driveUnavailable = r.driveUnavailable;
    disc.reason = r.reason;
    // Any medium that was not read leaves the reader with a zeroed table, so no earlier disc's
    // tracks remain. The status stays NoDisc unless the medium was Unreadable or Read.
    Toc toc{};
    if (r.medium == DriveReport::Medium::Read) toc = r.toc;
    reader.setToc(toc);
    if (r.medium == DriveReport::Medium::Unreadable) disc.status = Disc::Status::Unreadable;
    if (r.medium == DriveReport::Medium::Read) {
        disc.status = discinfo::hasAudioTrack(toc) ? Disc::Status::Audio : Disc::Status::DataOnly;
        disc.id = discinfo::discIdText(discinfo::discId(toc));
        disc.cddbQuery = discinfo::cddbQuery(toc);
        disc.offsets = discinfo::cddbQueryOffsets(disc.cddbQuery);
        disc.musicBrainzId = discinfo::musicBrainzDiscId(toc);
        // The track loop reads through the reader and the transport. It therefore depends on
        // setToc having run first.
        for (int i = 0; i < reader.trackCount(); ++i) {
            DiscTrack t;
            t.audio = reader.track(i).isAudio != 0;
            t.lengthFrames = discinfo::trackFrames(reader.track(i));
            t.lengthMs = transport_.trackLengthMs(i);
            t.preEmphasis = DeEmphasisStage::flagged(reader, i);
            disc.tracks.push_back(t);
        }
        disc.cdText = r.cdText;
    }
    // The disc is replaced whole, and play returns to the first track. readTitles runs before
    // discChanged, so listeners see the titles with the new disc.
    disc_ = std::move(disc);
    trayOpen_ = r.trayOpen;
    startFailed_ = false;
    reading_ = false;
    pending_.reset();
    transport_.setCurrentTrack(0);
    readTitles();
    announce([](PlayerListener& l) { l.discChanged(); });
}

void Player::reloadTitles() {
    readTitles();
    announce([](PlayerListener& l) { l.titlesChanged(); });
}

void Player::readTitles() {
    // Titles are cleared first, so a NoDisc or Unreadable disc ends up with none.
    disc_.title.clear();
    disc_.fromInfoFile = false;
    disc_.hasTitles = false;
    for (DiscTrack& t : disc_.tracks)
        t.title.clear();
    if (disc_.status != Disc::Status::Audio && disc_.status != Disc::Status::DataOnly) return;
    // Another disc's file of the same identifier is not this disc's.
    const bool fromFile = discinfo::discInfoExists(disc_.id, disc_.offsets);
    // Without a file of its own, a disc's CD-Text titles are shown (and
    // nothing is written).
    discinfo::DiscTitles titles =
        fromFile ? discinfo::loadDiscInfo(disc_.id, disc_.offsets) : disc_.cdText;
    disc_.title = std::move(titles.title);
    // Titles beyond the disc's tracks name no track; tracks beyond the
    // titles keep none.
    for (size_t i = 0; i < titles.tracks.size() && i < disc_.tracks.size(); ++i)
        disc_.tracks[i].title = std::move(titles.tracks[i]);
    disc_.fromInfoFile = fromFile;
    // An information file counts as titles even when every entry in it is empty.
    disc_.hasTitles = fromFile || !disc_.title.empty() || !titles.tracks.empty();
}

// Entry (0,0) gives the album and (0,1) the performer. Performer "A" and album "B" give "A / B";
// only one of them gives that one alone. Track i's title comes from entry i+1.
discinfo::DiscTitles readCdTextTitles(const stream::CdReader& reader) {
    discinfo::DiscTitles titles;
    const std::string album = reader.cdText(0, 0);
    const std::string performer = reader.cdText(0, 1);
    bool any = !album.empty() || !performer.empty();
    titles.title = performer.empty() ? album
                   : album.empty()   ? performer
                                     : performer + " / " + album;
    for (int32_t i = 0; i < reader.trackCount(); ++i) {
        titles.tracks.push_back(reader.cdText(i + 1, 0));
        any = any || !titles.tracks.back().empty();
    }
    // When every entry is empty, the tracks are cleared, so hasTitles in readTitles stays false.
    if (!any) titles.tracks.clear();
    return titles;
}

// ---- Volume ----------------------------------------------------------------

void Player::attachVolume(mixer::VolumeControl* control) {
    // The old subscription is removed before the new one is added. A token of 0 means there is no
    // subscription.
    if (volume_) volume_->changed.remove(volumeToken_);
    volume_ = control;
    volumeToken_ = 0;
    if (!volume_) return;
    // The value is read once and the same number is handed to every listener.
    volumeToken_ = volume_->changed.add([this] {
        const int now = volume();
        announce([&](PlayerListener& l) { l.volumeChanged(now); });
    });
}

int Player::volume() const {
    return volume_ && volume_->valid() ? volume_->value() : -1;
}

void Player::setVolume(int volume) {
    // Without a valid control, the request is ignored.
    if (volume_ && volume_->valid()) volume_->setValue(volume);
}

// ---- Commands --------------------------------------------------------------

void Player::play() {
    // errorShown_ is cleared only for a play from rest. A play command during a play keeps the
    // errors that follow from the first one quiet.
    if (!transport_.active()) errorShown_ = false;
    transport_.play();
    announce([](PlayerListener&) {});
}

void Player::playTrack(int track) {
    playFrom(track, 0);
}

void Player::playFrom(int track, int64_t ms) {
    if (!transport_.active()) errorShown_ = false;
    transport_.playFrom(track, ms);
    announce([](PlayerListener&) {});
}

void Player::pause() {
    transport_.pause();
    announce([](PlayerListener&) {});
}

void Player::resume() {
    transport_.resume();
    announce([](PlayerListener&) {});
}

void Player::stop() {
    // Clearing startFailed_ is what offers play again after a failed start without a new disc.
    startFailed_ = false;
    transport_.stop();
    announce([](PlayerListener&) {});
}

void Player::next() {
    step(true);
}

void Player::previous() {
    step(false);
}

// While stopped a step only moves the selection, which is told; during a
// play it jumps, which the transport's events tell.
void Player::step(bool forward) {
    // Whether the transport was active is taken before stepping, since a step during a play starts
    // a run. Only a step from rest is told as selectionMoved.
    const bool moving = !transport_.active();
    if (forward)
        transport_.next();
    else
        transport_.previous();
    const int track = transport_.currentTrack();
    if (moving) announce([&](PlayerListener& l) { l.selectionMoved(track); });
    announce([](PlayerListener&) {});
}

bool Player::seek(int64_t ms) {
    const bool moved = transport_.seek(ms);
    announce([](PlayerListener&) {});
    return moved;
}

bool Player::seekBy(int64_t deltaMs) {
    if (!transport_.active()) return false;
    const int64_t at = transport_.positionMs() + deltaMs;
    // Past the end of the track is the next track's start, as a listener
    // holding the key would expect; before its start is its start.
    if (at >= transport_.trackLengthMs(transport_.currentTrack())) {
        if (!commands().nextTrack) return false;
        next();
        return true;
    }
    return seek(std::max<int64_t>(at, 0));
}

void Player::eject() {
    // The play is stopped before the drive thread is asked to move the tray.
    if (transport_.active()) stop();
    drive_->eject(chain().cdReader().deviceId());
}

void Player::setReadSpeed(int speed) {
    // A negative speed is stored as 0, the drive's fastest.
    readSpeed_ = std::max(speed, 0);
    drive_->setPlaySpeed(readSpeed_);
}

void Player::setSpinDownAfter(std::chrono::milliseconds after) {
    drive_->setSpinDown(after);
}

// ---- Devices, pre-amp, equalizer and pictures ----------------------------

const char* const Player::InvalidDriveText = "An invalid device ID is specified.Please correct.";

bool Player::applyDeviceSettings(const DeviceSettings& settings) {
    stream::CdReader& reader = chain().cdReader();
    // The drive is closed before the number changes. If the number is refused, listeners are told
    // and drive 0 is tried, with a second refusal ignored. A drive that fails to open only makes
    // the result false; the remaining settings are still applied.
    reader.closeDevice();
    try {
        reader.setDeviceId(settings.drive);
    } catch (const std::exception&) {
        announce([](PlayerListener& l) { l.errorRaised(InvalidDriveText); });
        try {
            reader.setDeviceId(0);
        } catch (const std::exception&) {
        }
    }
    bool opened = true;
    try {
        reader.openDevice();
    } catch (const std::exception&) {
        opened = false;
    }
    drive_->select(reader.deviceId(), settings.driveType, true);
    setReadSpeed(settings.readSpeed);
    // Negative minutes become 0, which means never spin down.
    setSpinDownAfter(std::chrono::minutes(std::max(settings.spinDownMinutes, 0)));

    const int t = settings.driveType;
    // A command set outside 0 .. DriveType::Yamaha, such as -1, falls back to Auto.
    reader.setDeviceType(t >= 0 && t <= static_cast<int>(stream::DriveType::Yamaha)
                             ? static_cast<stream::DriveType>(t)
                             : stream::DriveType::Auto);
    switch (settings.reading) {
    case DiscReading::Sync:
        reader.setReadMode(stream::ReadMode::Sync);
        break;
    case DiscReading::Normal:
        reader.setReadMode(stream::ReadMode::Normal);
        break;
    case DiscReading::Burst:
        reader.setReadMode(stream::ReadMode::Burst);
        break;
    }
    // Read care is set after the read mode because any care but Plain switches the mode to Sync,
    // overriding the mode just chosen.
    setReadCare(settings.care);

    stream::WaveOutput& output = chain().waveOutput();
    output.setDeviceId(settings.soundCard);
    // A card number that names no card falls back to card 0.
    if (output.deviceId() == stream::InvalidId) output.setDeviceId(0);
    output.setDelivery(settings.delivery);
    return opened;
}

std::vector<DriveEntry> Player::drives() {
    stream::DriveList& list = chain().cdReader().devices();
    std::vector<DriveEntry> out;
    out.reserve(static_cast<size_t>(list.count()));
    for (int i = 0; i < list.count(); ++i)
        out.push_back({list.items(i).name, list.items(i).driveLetter});
    return out;
}

std::vector<std::string> Player::soundCards() const {
    const int count = transport_.chain().waveOutput().numDevs();
    std::vector<std::string> out;
    // A negative device count reserves nothing, and the loop does not run.
    out.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int n = 0; n < count; ++n)
        out.push_back(stream::WaveOutput::deviceName(n));
    return out;
}

void Player::closeDrive() {
    chain().cdReader().closeDevice();
}

int Player::preAmp() const {
    return transport_.chain().preAmp().volume();
}

void Player::setPreAmp(int value) {
    chain().preAmp().setVolume(std::clamp(value, 0, 32768));
}

eq::Equalizer& Player::equalizer() {
    return chain().equalizer();
}

void Player::setVisualTargets(vis::LevelMeter* left, vis::LevelMeter* right,
                              vis::SpectrumAnalyser* analyser) {
    stream::VisualFeed& feed = chain().visualFeed();
    feed.setLevel1(left);
    feed.setLevel2(right);
    feed.setSpectrum(1, analyser);
}

void Player::setVisualsEnabled(bool on) {
    chain().visualFeed().setEnabled(on);
}

bool Player::visualsEnabled() const {
    return transport_.chain().visualFeed().enabled();
}

bool Player::visualsSettled() const {
    return transport_.chain().visualFeed().displaysSettled();
}

void Player::triggerVisuals() {
    // Visuals are triggered only while a play is heard; while stopped, nothing is handed on.
    if (transport_.started()) chain().visualFeed().trigger();
}

// ---- How the disc is read and heard --------------------------------------

void Player::setReadCare(ReadCare care) {
    stream::CdReader& reader = chain().cdReader();
    // Plain returns before the mode is touched, so it keeps the mode the settings chose. Jitter
    // and Full fall through to force Sync.
    switch (care) {
    case ReadCare::Plain:
        reader.setReadCare(stream::ReadCare::Plain);
        return;
    case ReadCare::Jitter:
        reader.setReadCare(stream::ReadCare::Jitter);
        break;
    case ReadCare::Full:
        reader.setReadCare(stream::ReadCare::Full);
        break;
    }
    // Only a sector-synchronised copy corrects what the drive hands back.
    reader.setReadMode(stream::ReadMode::Sync);
}

ReadCare Player::readCare() const {
    const stream::CdReader& reader = transport_.chain().cdReader();
    // The care is reported as Plain whenever reads are not synchronised, whatever the reader's own
    // care setting says.
    if (reader.readMode() != stream::ReadMode::Sync) return ReadCare::Plain;
    switch (reader.readCare()) {
    case stream::ReadCare::Plain:
        return ReadCare::Plain;
    case stream::ReadCare::Jitter:
        return ReadCare::Jitter;
    case stream::ReadCare::Full:
        break;
    }
    return ReadCare::Full;
}

TrackReadReport Player::readReport(int track) const {
    // A track outside the list gets a zeroed report with -1 for its first concealed position.
    if (track < 0 || static_cast<size_t>(track) >= readReports_.size()) return {};
    return readReports_[static_cast<size_t>(track)];
}

void Player::takeReadCounts() {
    const stream::CdReader& reader = chain().cdReader();
    readReports_.resize(disc_.tracks.size());
    for (size_t i = 0; i < readReports_.size(); ++i) {
        const stream::TrackReadCounts c = reader.readCounts(static_cast<int32_t>(i));
        TrackReadReport r;
        r.jitterCorrected = c.jitterCorrected;
        r.readsRetried = c.readsRetried;
        r.sectorsRepaired = c.sectorsRepaired;
        r.sectorsConcealed = c.sectorsConcealed;
        r.firstConcealedFrame = c.firstConcealed;
        // CD audio runs at 75 frames a second, so frame 150 gives 2000 ms. -1 stays -1.
        r.firstConcealedMs = c.firstConcealed < 0 ? -1 : int64_t(c.firstConcealed) * 1000 / 75;
        // Only reports that actually changed are stored and announced, one readReportChanged per
        // track.
        if (r == readReports_[i]) continue;
        readReports_[i] = r;
        const int track = static_cast<int>(i);
        announce([track](PlayerListener& l) { l.readReportChanged(track); });
    }
}

void Player::setDeEmphasisFollowsFlag(bool on) {
    chain().deEmphasis().setFollowFlag(on);
    // The flag is re-evaluated at once, so a change during a play is announced right away.
    announceDeEmphasis();
}

bool Player::deEmphasisFollowsFlag() const {
    return transport_.chain().deEmphasis().followFlag();
}

bool Player::deEmphasisOn() const {
    // The track is bounds-checked against the disc before its flag is read. A stopped player is
    // never reported as de-emphasising.
    const int t = transport_.currentTrack();
    return transport_.active() && deEmphasisFollowsFlag() && t >= 0 &&
           static_cast<size_t>(t) < disc_.tracks.size() &&
           disc_.tracks[static_cast<size_t>(t)].preEmphasis;
}

void Player::announceDeEmphasis() {
    const bool on = deEmphasisOn();
    // Only changes are announced. The last value starts false, so nothing is told until
    // de-emphasis first turns on.
    if (on == lastDeEmphasis_) return;
    lastDeEmphasis_ = on;
    announce([](PlayerListener& l) { l.deEmphasisChanged(); });
}

} // namespace player
