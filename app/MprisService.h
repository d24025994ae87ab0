// SPDX-License-Identifier: MIT
// The player on the desktop's session bus as an MPRIS media player
// (org.mpris.MediaPlayer2.opal at /org/mpris/MediaPlayer2), so media keys,
// desktop widgets and playerctl see the disc's titles and drive the player.
//
// A view of the player model: what the bus reads comes from the model, every
// method is one of the model's commands, offered under the same conditions as
// the window's actions (Player::commands()); a method the model does not
// offer now is refused with a D-Bus error. The service listens to the model
// and announces what changed with PropertiesChanged in the same turn of the
// event loop; nothing polls.
//
// The object answers every message to its path itself, the standard
// org.freedesktop.DBus.Properties interface included, so that a Set can be
// refused: a Volume that is not a finite number, a Rate other than 1.0
// (the disc's own speed; 0.0 pauses, as MPRIS has it), or a value of the
// wrong type, is answered with org.freedesktop.DBus.Error.InvalidArgs and
// changes nothing.
//
// Threads: main thread only. Qt hands the bus's messages to this object's
// thread through the event loop.
#pragma once

#include "player/Player.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace app {

class MprisService : public QDBusVirtualObject, public player::PlayerListener {
    Q_OBJECT
  public:
    static const char* const ServiceName; // org.mpris.MediaPlayer2.opal
    static const char* const ObjectPath;  // /org/mpris/MediaPlayer2
    static const char* const RootInterface;
    static const char* const PlayerInterface;
    // The error name of a refused method.
    static const char* const RefusedError;

    // The window's business: what the root interface's Raise and Quit do,
    // and how the error of a command is shown to the user. Each may be unset.
    struct WindowHooks {
        std::function<void()> raise;
        std::function<void()> quit;
        std::function<void(const QString& text)> showError;
    };

    // Registers on bus and listens to player. Without a bus (not connected)
    // the player runs without it: the first such service of the process says
    // so on stderr. player outlives the service.
    explicit MprisService(player::Player& player, WindowHooks window = {},
                          QDBusConnection bus = QDBusConnection::sessionBus());
    ~MprisService() override;

    // Whether the service name and the object are on the bus.
    bool registered() const { return registered_; }

    // ---- What the bus reads ----
    QString playbackStatus() const; // "Playing", "Paused" or "Stopped"
    QVariantMap metadata() const;   // empty without a disc
    bool canPlay() const;
    bool canPause() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    // The sound card's volume as the model has it, 0.0 .. 1.0; 1.0 while the
    // model has no usable volume control.
    double volume() const;
    qlonglong position() const; // microseconds into the current track

    // ---- What the bus calls ----
    // Each returns an empty text when done (or when there was nothing to
    // do), otherwise why it was refused. An exception from the model is
    // shown as the window shows errors and is the refusal.
    QString play();
    QString pause();
    QString playPause();
    QString stop();
    QString next();
    QString previous();
    // Moves the play by offsetUs within the current track; past its end it
    // goes on to the next track (or ends), before its start it starts it
    // over. Nothing while stopped.
    QString seek(qlonglong offsetUs);
    // Moves to positionUs into track, the current track's id; a position
    // outside the track or another track's id changes nothing.
    QString setPosition(const QDBusObjectPath& track, qlonglong positionUs);
    // value: 0.0 .. 1.0 (clamped); must be finite. Nothing without a usable
    // volume control.
    void setVolume(double value);

    // ---- QDBusVirtualObject ----
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

  private:
    // ---- player::PlayerListener: every change may change what the bus
    // reads; one comparison follows in this turn of the event loop. ----
    void stateChanged() override { scheduleRefresh(); }
    void playStarting(int) override { scheduleRefresh(); }
    void trackHeard(int) override { scheduleRefresh(); }
    void playStopped() override { scheduleRefresh(); }
    void selectionMoved(int) override { scheduleRefresh(); }
    void positionJumped(int64_t ms) override;
    void startFailed(const std::string&) override { scheduleRefresh(); }
    void discChanged() override { scheduleRefresh(); }
    void titlesChanged() override { scheduleRefresh(); }
    void volumeChanged(int) override { scheduleRefresh(); }
    void commandsChanged() override { scheduleRefresh(); }

    // Runs refresh once the current handler has returned.
    void scheduleRefresh();
    // Compares what the bus reads with what it was last told and announces
    // the differences.
    void refresh();
    QVariantMap playerProperties() const;
    QVariantMap rootProperties() const;
    // Runs a model command; returns the error text of an exception.
    QString drive(const std::function<void()>& command);

    // Each answers message on connection.
    void answerProperties(const QDBusMessage& message, const QDBusConnection& connection);
    void answerPlayer(const QDBusMessage& message, const QDBusConnection& connection);
    void answerRoot(const QDBusMessage& message, const QDBusConnection& connection);

    player::Player& player_;
    WindowHooks window_;
    QDBusConnection bus_;
    bool registered_ = false;
    QString serviceName_; // the bus name taken
    bool refreshPending_ = false;
    // The properties as last announced.
    QVariantMap announced_;
};

} // namespace app
