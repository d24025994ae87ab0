// SPDX-License-Identifier: MIT
// The player on the desktop's session bus as an MPRIS media player
// (org.mpris.MediaPlayer2.opal at /org/mpris/MediaPlayer2), so media keys,
// desktop widgets and playerctl see the disc's titles and drive the player.
//
// Threads: main thread only. Qt delivers the bus's calls through the event
// loop to the thread of this object, and every method runs the handler of
// the window's matching button, under that button's condition: a method
// whose button would be disabled is refused with a D-Bus error.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

namespace app {

class MainWindow;

class MprisService : public QObject, protected QDBusContext {
    Q_OBJECT
  public:
    static const char* const ServiceName; // org.mpris.MediaPlayer2.opal
    static const char* const ObjectPath;  // /org/mpris/MediaPlayer2
    static const char* const RootInterface;
    static const char* const PlayerInterface;
    // The error name of a refused method.
    static const char* const RefusedError;

    // Registers on bus. Without a bus (not connected) the player runs
    // without it: the first such service of the process says so on stderr.
    // window outlives the service.
    explicit MprisService(MainWindow& window, QDBusConnection bus = QDBusConnection::sessionBus());
    ~MprisService() override;

    // Whether the service name and the object are on the bus.
    bool registered() const { return registered_; }

    // The sound card's volume, 0.0 .. 1.0, through the mixer. With volume
    // unset, Volume reads 1.0; with setVolume unset, setting it is ignored.
    std::function<double()> volume;
    std::function<void(double)> setVolume;

    // ---- What the bus reads ----
    QString playbackStatus() const; // "Playing", "Paused" or "Stopped"
    QVariantMap metadata() const;   // empty without a disc
    bool canPlay() const;
    bool canPause() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    double currentVolume() const;
    qlonglong position() const; // microseconds into the current track

    // ---- What the bus calls ----
    // Each returns an empty text when done (or when there was nothing to
    // do), otherwise why it was refused.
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
    // A value that is not finite is refused (refuseArgs) and changes nothing.
    void requestVolume(double value);
    void raise();
    void quit();
    // Inside a call from the bus: answers it with the refusal, if any.
    void answer(const QString& refusal);
    // Inside a call from the bus: answers it with
    // org.freedesktop.DBus.Error.InvalidArgs and why.
    void refuseArgs(const QString& why);

    // Compares what the bus reads with what it was last told and announces
    // the differences (one PropertiesChanged per interface). Also runs by
    // itself after every change the window makes and every call.
    void refresh();

  private:
    // Runs refresh once the current handler has returned.
    void scheduleRefresh();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The transport buttons whose enabled states the bus follows.
    std::vector<QWidget*> buttons() const;
    // Runs a window handler as its button does; returns the error text of
    // an exception, which is shown as the window shows it.
    QString drive(const std::function<void()>& handler);

    MainWindow& window_;
    QDBusConnection bus_;
    bool registered_ = false;
    QString serviceName_; // the bus name taken
    bool refreshPending_ = false;
    QTimer watch_;
    // The properties as last announced.
    QVariantMap announcedPlayer_;
    // The window's transport hooks, called before this service's own.
    std::function<void(int)> savedStarting_;
    std::function<void(int)> savedStarted_;
    std::function<void(int)> savedStopped_;
    std::function<void(const std::string&)> savedFailed_;
    std::function<void(int64_t)> savedSeeked_;
    class MprisPlayerAdaptor* playerAdaptor_ = nullptr;
};

// The root interface, org.mpris.MediaPlayer2.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
  public:
    MprisRootAdaptor(QObject* host, MprisService& service);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return "Opal"; }
    QString desktopEntry() const { return "org.opalplayer.Opal"; }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

  public slots:
    void Raise();
    void Quit();

  private:
    MprisService& service_;
};

// The player interface, org.mpris.MediaPlayer2.Player. Its description on
// the bus is the interface's own (below), not the one Qt would derive: the
// C++ side has overloads of Seek and SetPosition, so that a position of a
// wrong type reaches the player and is refused as invalid arguments instead
// of being an unknown method. (A Volume that is not a number changes
// nothing, but Qt answers a property's Set itself: it cannot be told to
// answer InvalidArgs.)
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_CLASSINFO(
        "D-Bus Introspection",
        "  <interface name=\"org.mpris.MediaPlayer2.Player\">\n"
        "    <method name=\"Next\"/>\n"
        "    <method name=\"Previous\"/>\n"
        "    <method name=\"Pause\"/>\n"
        "    <method name=\"PlayPause\"/>\n"
        "    <method name=\"Stop\"/>\n"
        "    <method name=\"Play\"/>\n"
        "    <method name=\"Seek\">\n"
        "      <arg name=\"Offset\" type=\"x\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"SetPosition\">\n"
        "      <arg name=\"TrackId\" type=\"o\" direction=\"in\"/>\n"
        "      <arg name=\"Position\" type=\"x\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"OpenUri\">\n"
        "      <arg name=\"Uri\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <signal name=\"Seeked\">\n"
        "      <arg name=\"Position\" type=\"x\"/>\n"
        "    </signal>\n"
        "    <property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Metadata\" type=\"a{sv}\" access=\"read\">\n"
        "      <annotation name=\"org.qtproject.QtDBus.QtTypeName\" value=\"QVariantMap\"/>\n"
        "    </property>\n"
        "    <property name=\"Volume\" type=\"d\" access=\"readwrite\"/>\n"
        "    <property name=\"Position\" type=\"x\" access=\"read\"/>\n"
        "    <property name=\"Rate\" type=\"d\" access=\"readwrite\"/>\n"
        "    <property name=\"MinimumRate\" type=\"d\" access=\"read\"/>\n"
        "    <property name=\"MaximumRate\" type=\"d\" access=\"read\"/>\n"
        "    <property name=\"CanPlay\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanPause\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanGoNext\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanGoPrevious\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanSeek\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanControl\" type=\"b\" access=\"read\"/>\n"
        "  </interface>\n")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
  public:
    MprisPlayerAdaptor(QObject* host, MprisService& service);

    QString playbackStatus() const { return service_.playbackStatus(); }
    QVariantMap metadata() const { return service_.metadata(); }
    double volume() const { return service_.currentVolume(); }
    void setVolume(double value) { service_.requestVolume(value); }
    qlonglong position() const { return service_.position(); }
    // A disc plays at its own speed only.
    double rate() const { return 1.0; }
    void setRate(double) {}
    bool canPlay() const { return service_.canPlay(); }
    bool canPause() const { return service_.canPause(); }
    bool canGoNext() const { return service_.canGoNext(); }
    bool canGoPrevious() const { return service_.canGoPrevious(); }
    bool canSeek() const { return true; }
    bool canControl() const { return true; }

  public slots:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    void OpenUri(const QString& uri);
    // Positions of a wrong type (a fraction, NaN or infinity as "d", or
    // text): refused as invalid arguments.
    void Seek(double offset);
    void Seek(const QString& offset);
    void Seek();
    void SetPosition(const QDBusObjectPath& track, double position);
    void SetPosition(const QString& track, qlonglong position);

  signals:
    void Seeked(qlonglong position);

  private:
    void answer(const QString& refusal) { service_.answer(refusal); }

    MprisService& service_;
};

} // namespace app
