// SPDX-License-Identifier: MIT
#include "app/MprisService.h"

#include "app/MainWindow.h"
#include "app/TitleStrip.h"
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"
#include "player/Player.h"
#include "player/Transport.h"
#include "stream/CdReader.h"
#include "stream/WaveOutput.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace app {

const char* const MprisService::ServiceName = "org.mpris.MediaPlayer2.opal";
const char* const MprisService::ObjectPath = "/org/mpris/MediaPlayer2";
const char* const MprisService::RootInterface = "org.mpris.MediaPlayer2";
const char* const MprisService::PlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const MprisService::RefusedError = "org.mpris.MediaPlayer2.opal.Refused";

namespace {

// Said once per process: a desktop without a session bus is not an error.
bool gNoBusReported = false;

// How often the titles and the volume, which change without the window
// telling anyone, are compared with what the bus was told.
constexpr int kWatchMs = 200;

} // namespace

MprisService::MprisService(MainWindow& window, QDBusConnection bus)
    : window_(window), bus_(std::move(bus)) {
    new MprisRootAdaptor(this, *this);
    playerAdaptor_ = new MprisPlayerAdaptor(this, *this);

    if (!bus_.isConnected()) {
        if (!gNoBusReported) {
            gNoBusReported = true;
            std::fprintf(stderr,
                         "opal: no D-Bus session bus (%s); media keys and desktop "
                         "widgets cannot reach the player\n",
                         qPrintable(bus_.lastError().message()));
        }
        return;
    }
    if (!bus_.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors)) {
        std::fprintf(stderr, "opal: cannot put %s on the session bus\n", ObjectPath);
        return;
    }
    // The single-instance lock is per runtime folder, so a second player
    // (started with another XDG_RUNTIME_DIR) can share the bus: it takes
    // the instance suffix the MPRIS naming allows.
    serviceName_ = ServiceName;
    if (!bus_.registerService(serviceName_)) {
        serviceName_ += ".instance" + QString::number(QCoreApplication::applicationPid());
        if (!bus_.registerService(serviceName_)) {
            std::fprintf(stderr, "opal: cannot take the name %s on the session bus: %s\n",
                         ServiceName, qPrintable(bus_.lastError().message()));
            bus_.unregisterObject(ObjectPath);
            return;
        }
    }
    registered_ = true;

    // The transport's events and the buttons' enabled states mark every
    // change of the playback state; the watch catches titles and volume.
    player::Transport& t = *window_.transport_;
    savedStarting_ = t.onTrackStarting;
    savedStarted_ = t.onTrackStarted;
    savedStopped_ = t.onTrackStopped;
    savedFailed_ = t.onStartFailed;
    auto chain = [this](auto& hook, const auto& before) {
        hook = [this, before](auto... args) {
            if (before) before(args...);
            scheduleRefresh();
        };
    };
    chain(t.onTrackStarting, savedStarting_);
    chain(t.onTrackStarted, savedStarted_);
    chain(t.onTrackStopped, savedStopped_);
    chain(t.onStartFailed, savedFailed_);
    savedSeeked_ = t.onSeeked;
    t.onSeeked = [this](int64_t ms) {
        if (savedSeeked_) savedSeeked_(ms);
        emit playerAdaptor_->Seeked(static_cast<qlonglong>(ms) * 1000);
    };
    for (QWidget* b : buttons())
        b->installEventFilter(this);
    connect(&watch_, &QTimer::timeout, this, &MprisService::refresh);
    watch_.start(kWatchMs);

    refresh();
}

MprisService::~MprisService() {
    if (!registered_) return;
    watch_.stop();
    player::Transport& t = *window_.transport_;
    t.onTrackStarting = savedStarting_;
    t.onTrackStarted = savedStarted_;
    t.onTrackStopped = savedStopped_;
    t.onStartFailed = savedFailed_;
    t.onSeeked = savedSeeked_;
    for (QWidget* b : buttons())
        b->removeEventFilter(this);
    bus_.unregisterObject(ObjectPath);
    bus_.unregisterService(serviceName_);
}

std::vector<QWidget*> MprisService::buttons() const {
    return {window_.strip().button(TitleStrip::Play), window_.strip().button(TitleStrip::Stop),
            window_.strip().button(TitleStrip::Pause), window_.strip().button(TitleStrip::Next),
            window_.strip().button(TitleStrip::Previous)};
}

// ---- What the bus reads ---------------------------------------------------

QString MprisService::playbackStatus() const {
    const player::Transport& t = *window_.transport_;
    if (t.paused()) return "Paused";
    if (t.active()) return "Playing";
    return "Stopped";
}

QVariantMap MprisService::metadata() const {
    const auto& tracks = window_.trackList_;
    const int i = window_.transport_->currentTrack();
    if (i < 0 || i >= static_cast<int>(tracks.size())) return {};
    const stream::CdReader& reader = *window_.cdReader_;
    QVariantMap m;
    const QString id = QString::fromStdString(discinfo::discIdText(discinfo::discId(reader.toc())));
    m["mpris:trackid"] = QVariant::fromValue(
        QDBusObjectPath("/org/opal/disc_" + id + "/track" + QString::number(i + 1)));
    m["xesam:title"] = tracks[static_cast<size_t>(i)].caption;
    m["xesam:trackNumber"] = i + 1;
    if (i < reader.trackCount()) {
        // lengthMsf counts one frame less than the track holds.
        const qlonglong frames = discinfo::msfToFrames(reader.track(i).lengthMsf) + 1;
        m["mpris:length"] = frames * 1000000 / 75;
    }
    // A CDDB disc title reads "Artist / Album".
    const QString& title = window_.discTitle_;
    const qsizetype slash = title.indexOf(" / ");
    if (slash >= 0) {
        m["xesam:artist"] = QStringList{title.left(slash).trimmed()};
        m["xesam:album"] = title.mid(slash + 3).trimmed();
    } else if (!title.isEmpty()) {
        m["xesam:album"] = title;
    }
    return m;
}

// True while a track plays too: MPRIS ties CanPlay to there being a track,
// and clients such as playerctl ignore a player that says false.
bool MprisService::canPlay() const {
    return window_.transport_->active() || window_.strip().button(TitleStrip::Play)->isEnabled();
}

bool MprisService::canPause() const {
    return window_.transport_->active() && window_.strip().button(TitleStrip::Pause)->isEnabled();
}

bool MprisService::canGoNext() const {
    return window_.strip().button(TitleStrip::Next)->isEnabled() &&
           window_.transport_->currentTrack() < window_.cdReader_->trackCount() - 1;
}

bool MprisService::canGoPrevious() const {
    return window_.strip().button(TitleStrip::Previous)->isEnabled() &&
           window_.transport_->currentTrack() > 0;
}

double MprisService::currentVolume() const {
    return volume ? std::clamp(volume(), 0.0, 1.0) : 1.0;
}

qlonglong MprisService::position() const {
    if (!window_.transport_->active()) return 0;
    return static_cast<qlonglong>(window_.transport_->positionMs()) * 1000;
}

// ---- What the bus calls ---------------------------------------------------

QString MprisService::drive(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        QString text = QString::fromStdString(e.what());
        MainWindow::showMessage(text);
        scheduleRefresh();
        return text;
    }
    scheduleRefresh();
    return {};
}

QString MprisService::play() {
    const player::Transport& t = *window_.transport_;
    if (t.paused()) return drive([this] { window_.onPauseClicked(); });
    if (t.active()) return {};
    if (!window_.strip().button(TitleStrip::Play)->isEnabled())
        return "Play: there is nothing to play";
    return drive([this] { window_.onPlayClicked(); });
}

QString MprisService::pause() {
    const player::Transport& t = *window_.transport_;
    if (t.paused()) return {};
    if (!canPause()) return "Pause: nothing plays";
    return drive([this] { window_.onPauseClicked(); });
}

QString MprisService::playPause() {
    if (window_.transport_->active()) {
        if (!canPause()) return "PlayPause: the play cannot be paused now";
        return drive([this] { window_.onPauseClicked(); });
    }
    return play();
}

QString MprisService::stop() {
    // Stopping what is stopped changes nothing.
    if (!window_.strip().button(TitleStrip::Stop)->isEnabled()) return {};
    return drive([this] { window_.onStopClicked(); });
}

QString MprisService::next() {
    if (!canGoNext()) return "Next: there is no next track";
    return drive([this] { window_.onNextClicked(); });
}

QString MprisService::previous() {
    if (!canGoPrevious()) return "Previous: there is no previous track";
    return drive([this] { window_.onPrevClicked(); });
}

QString MprisService::seek(qlonglong offsetUs) {
    player::Transport& t = *window_.transport_;
    if (!t.active()) return {};
    const int64_t at = t.positionMs() + offsetUs / 1000;
    if (at >= t.trackLengthMs(t.currentTrack())) {
        if (canGoNext()) return next();
        return stop();
    }
    return drive([&] { window_.player_->seek(std::max<int64_t>(at, 0)); });
}

QString MprisService::setPosition(const QDBusObjectPath& track, qlonglong positionUs) {
    player::Transport& t = *window_.transport_;
    if (!t.active()) return {};
    const QVariantMap now = metadata();
    if (now.value("mpris:trackid").value<QDBusObjectPath>() != track) return {};
    if (positionUs < 0 || positionUs / 1000 >= t.trackLengthMs(t.currentTrack())) return {};
    return drive([&] { window_.player_->seek(positionUs / 1000); });
}

void MprisService::requestVolume(double value) {
    if (!std::isfinite(value)) {
        refuseArgs("Volume: " + QString::number(value) + " is not a volume");
        return;
    }
    if (!setVolume) return;
    setVolume(std::clamp(value, 0.0, 1.0));
    scheduleRefresh();
}

void MprisService::raise() {
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void MprisService::quit() {
    window_.close();
}

// The bus's calls reach the adaptors through this object, which holds the
// call's context.
void MprisService::answer(const QString& refusal) {
    if (!refusal.isEmpty() && calledFromDBus()) sendErrorReply(RefusedError, refusal);
}

void MprisService::refuseArgs(const QString& why) {
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, why);
}

// ---- Announcing changes ---------------------------------------------------

void MprisService::scheduleRefresh() {
    if (refreshPending_ || !registered_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

bool MprisService::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange) scheduleRefresh();
    return QObject::eventFilter(watched, event);
}

void MprisService::refresh() {
    if (!registered_) return;
    const QVariantMap now{
        {"PlaybackStatus", playbackStatus()},
        {"Metadata", metadata()},
        {"Volume", currentVolume()},
        {"CanPlay", canPlay()},
        {"CanPause", canPause()},
        {"CanGoNext", canGoNext()},
        {"CanGoPrevious", canGoPrevious()},
    };
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (announcedPlayer_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    announcedPlayer_ = now;
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, "org.freedesktop.DBus.Properties",
                                                     "PropertiesChanged");
    signal << QString(PlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

// ---- Adaptors ---------------------------------------------------------------

MprisRootAdaptor::MprisRootAdaptor(QObject* host, MprisService& service)
    : QDBusAbstractAdaptor(host), service_(service) {}

void MprisRootAdaptor::Raise() {
    service_.raise();
}

void MprisRootAdaptor::Quit() {
    service_.quit();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject* host, MprisService& service)
    : QDBusAbstractAdaptor(host), service_(service) {}

void MprisPlayerAdaptor::Play() {
    answer(service_.play());
}
void MprisPlayerAdaptor::Pause() {
    answer(service_.pause());
}
void MprisPlayerAdaptor::PlayPause() {
    answer(service_.playPause());
}
void MprisPlayerAdaptor::Stop() {
    answer(service_.stop());
}
void MprisPlayerAdaptor::Next() {
    answer(service_.next());
}
void MprisPlayerAdaptor::Previous() {
    answer(service_.previous());
}
void MprisPlayerAdaptor::Seek(qlonglong offset) {
    answer(service_.seek(offset));
}
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& track, qlonglong position) {
    answer(service_.setPosition(track, position));
}
void MprisPlayerAdaptor::Seek(double) {
    service_.refuseArgs("Seek takes an offset in whole microseconds (x)");
}
void MprisPlayerAdaptor::Seek(const QString&) {
    service_.refuseArgs("Seek takes an offset in whole microseconds (x)");
}
void MprisPlayerAdaptor::Seek() {
    service_.refuseArgs("Seek takes an offset in whole microseconds (x)");
}
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath&, double) {
    service_.refuseArgs("SetPosition takes a track (o) and whole microseconds (x)");
}
void MprisPlayerAdaptor::SetPosition(const QString&, qlonglong) {
    service_.refuseArgs("SetPosition takes a track (o) and whole microseconds (x)");
}
void MprisPlayerAdaptor::OpenUri(const QString&) {
    answer("OpenUri: the player plays the disc in its drive only");
}

} // namespace app
