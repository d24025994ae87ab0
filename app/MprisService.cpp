// SPDX-License-Identifier: MIT
#include "app/MprisService.h"

#include "discinfo/DiscInfoFile.h"
#include "platform/mixer/Mixer.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusVariant>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace app {

const char* const MprisService::ServiceName = "org.mpris.MediaPlayer2.opal";
const char* const MprisService::ObjectPath = "/org/mpris/MediaPlayer2";
const char* const MprisService::RootInterface = "org.mpris.MediaPlayer2";
const char* const MprisService::PlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const MprisService::RefusedError = "org.mpris.MediaPlayer2.opal.Refused";

namespace {

const char* const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char* const kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";

const char* const kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
const char* const kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
const char* const kUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
const char* const kUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
const char* const kReadOnly = "org.freedesktop.DBus.Error.PropertyReadOnly";

// Said once per process: a desktop without a session bus is not an error.
bool gNoBusReported = false;

// The two interfaces as the MPRIS specification describes them: the
// description is ours to give, since this object answers every message.
const char* const kInterfacesXml =
    "  <interface name=\"org.mpris.MediaPlayer2\">\n"
    "    <method name=\"Raise\"/>\n"
    "    <method name=\"Quit\"/>\n"
    "    <property name=\"CanQuit\" type=\"b\" access=\"read\"/>\n"
    "    <property name=\"CanRaise\" type=\"b\" access=\"read\"/>\n"
    "    <property name=\"HasTrackList\" type=\"b\" access=\"read\"/>\n"
    "    <property name=\"Identity\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"DesktopEntry\" type=\"s\" access=\"read\"/>\n"
    "    <property name=\"SupportedUriSchemes\" type=\"as\" access=\"read\"/>\n"
    "    <property name=\"SupportedMimeTypes\" type=\"as\" access=\"read\"/>\n"
    "  </interface>\n"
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
    "    <property name=\"Metadata\" type=\"a{sv}\" access=\"read\"/>\n"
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
    "  </interface>\n";

const char* const kStandardXml =
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"GetAll\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Set\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <signal name=\"PropertiesChanged\">\n"
    "      <arg name=\"interface_name\" type=\"s\"/>\n"
    "      <arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
    "      <arg name=\"invalidated_properties\" type=\"as\"/>\n"
    "    </signal>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\"/>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n";

// A call without an interface names its method only: the interface that has
// one of that name takes it.
QString interfaceOf(const QString& member) {
    static const QStringList root{"Raise", "Quit"};
    static const QStringList player{"Next", "Previous", "Pause",       "PlayPause", "Stop",
                                    "Play", "Seek",     "SetPosition", "OpenUri"};
    static const QStringList properties{"Get", "GetAll", "Set"};
    if (root.contains(member)) return MprisService::RootInterface;
    if (player.contains(member)) return MprisService::PlayerInterface;
    if (properties.contains(member)) return kPropertiesInterface;
    if (member == "Introspect") return kIntrospectableInterface;
    return {};
}

QString text(const std::string& bytes) {
    return QString::fromStdString(discinfo::discTextToUtf8(bytes));
}

} // namespace

MprisService::MprisService(player::Player& player, WindowHooks window, QDBusConnection bus)
    : player_(player), window_(std::move(window)), bus_(std::move(bus)) {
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
    if (!bus_.registerVirtualObject(ObjectPath, this, QDBusConnection::SingleNode)) {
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
    player_.addListener(this);
    refresh();
}

MprisService::~MprisService() {
    if (!registered_) return;
    player_.removeListener(this);
    bus_.unregisterObject(ObjectPath);
    bus_.unregisterService(serviceName_);
}

// ---- What the bus reads ---------------------------------------------------

QString MprisService::playbackStatus() const {
    if (player_.paused()) return "Paused";
    if (player_.active()) return "Playing";
    return "Stopped";
}

QVariantMap MprisService::metadata() const {
    const player::Disc& disc = player_.disc();
    const int i = player_.currentTrack();
    if (disc.status != player::Disc::Status::Audio || i < 0 ||
        i >= static_cast<int>(disc.tracks.size()))
        return {};
    const player::DiscTrack& track = disc.tracks[static_cast<size_t>(i)];
    const QString number = QString::number(i + 1);
    QVariantMap m;
    m["mpris:trackid"] = QVariant::fromValue(
        QDBusObjectPath("/org/opal/disc_" + QString::fromStdString(disc.id) + "/track" + number));
    const QString title = text(track.title);
    m["xesam:title"] = title.isEmpty() ? "Track " + number : title;
    m["xesam:trackNumber"] = i + 1;
    m["mpris:length"] = qlonglong(track.lengthFrames) * 1000000 / 75;
    // A CDDB disc title reads "Artist / Album".
    const QString discTitle = text(disc.title);
    const qsizetype slash = discTitle.indexOf(" / ");
    if (slash >= 0) {
        m["xesam:artist"] = QStringList{discTitle.left(slash).trimmed()};
        m["xesam:album"] = discTitle.mid(slash + 3).trimmed();
    } else if (!discTitle.isEmpty()) {
        m["xesam:album"] = discTitle;
    }
    return m;
}

// True while a track plays too: MPRIS ties CanPlay to there being a track,
// and clients such as playerctl ignore a player that says false.
bool MprisService::canPlay() const {
    return player_.active() || player_.commands().play;
}

bool MprisService::canPause() const {
    return player_.active() && player_.commands().pause;
}

bool MprisService::canGoNext() const {
    const player::Commands c = player_.commands();
    return c.next && c.nextTrack;
}

bool MprisService::canGoPrevious() const {
    const player::Commands c = player_.commands();
    return c.previous && c.previousTrack;
}

double MprisService::volume() const {
    const int v = player_.volume();
    if (v < 0) return 1.0;
    return std::clamp(double(v) / platform::mixer::VolumeMax, 0.0, 1.0);
}

qlonglong MprisService::position() const {
    if (!player_.active()) return 0;
    return static_cast<qlonglong>(player_.positionMs()) * 1000;
}

// ---- What the bus calls ---------------------------------------------------

QString MprisService::drive(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        QString text = QString::fromStdString(e.what());
        if (window_.showError) window_.showError(text);
        return text;
    }
    return {};
}

QString MprisService::play() {
    if (player_.paused()) {
        if (!player_.commands().pause) return "Play: the play cannot be resumed now";
        return drive([this] { player_.resume(); });
    }
    if (player_.active()) return {};
    if (!player_.commands().play) return "Play: there is nothing to play";
    return drive([this] { player_.play(); });
}

QString MprisService::pause() {
    if (player_.paused()) return {};
    if (!canPause()) return "Pause: nothing plays";
    return drive([this] { player_.pause(); });
}

QString MprisService::playPause() {
    if (!player_.active()) return play();
    if (!player_.commands().pause) return "PlayPause: the play cannot be paused now";
    if (player_.paused()) return drive([this] { player_.resume(); });
    return drive([this] { player_.pause(); });
}

QString MprisService::stop() {
    // Stopping what is stopped changes nothing.
    if (!player_.commands().stop) return {};
    return drive([this] { player_.stop(); });
}

QString MprisService::next() {
    if (!canGoNext()) return "Next: there is no next track";
    return drive([this] { player_.next(); });
}

QString MprisService::previous() {
    if (!canGoPrevious()) return "Previous: there is no previous track";
    return drive([this] { player_.previous(); });
}

QString MprisService::seek(qlonglong offsetUs) {
    if (!player_.active()) return {};
    bool moved = false;
    QString error = drive([&] { moved = player_.seekBy(offsetUs / 1000); });
    if (!error.isEmpty() || moved) return error;
    // Past the end of the last track the play ends, as Next would there.
    return stop();
}

QString MprisService::setPosition(const QDBusObjectPath& track, qlonglong positionUs) {
    if (!player_.active()) return {};
    if (metadata().value("mpris:trackid").value<QDBusObjectPath>() != track) return {};
    const auto& tracks = player_.disc().tracks;
    const auto current = static_cast<size_t>(player_.currentTrack());
    if (positionUs < 0 || positionUs / 1000 >= tracks[current].lengthMs) return {};
    return drive([&] { player_.seek(positionUs / 1000); });
}

void MprisService::setVolume(double value) {
    if (player_.volume() < 0) return;
    const double v = std::clamp(value, 0.0, 1.0) * platform::mixer::VolumeMax;
    drive([&] { player_.setVolume(static_cast<int>(std::lround(v))); });
}

// ---- Announcing changes ---------------------------------------------------

void MprisService::positionJumped(int64_t ms) {
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, PlayerInterface, "Seeked");
    signal << static_cast<qlonglong>(ms) * 1000;
    bus_.send(signal);
    scheduleRefresh();
}

void MprisService::scheduleRefresh() {
    if (refreshPending_ || !registered_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

QVariantMap MprisService::playerProperties() const {
    return {
        {"PlaybackStatus", playbackStatus()},
        {"Metadata", metadata()},
        {"Volume", volume()},
        {"Position", position()},
        // A disc plays at its own speed only.
        {"Rate", 1.0},
        {"MinimumRate", 1.0},
        {"MaximumRate", 1.0},
        {"CanPlay", canPlay()},
        {"CanPause", canPause()},
        {"CanGoNext", canGoNext()},
        {"CanGoPrevious", canGoPrevious()},
        {"CanSeek", true},
        {"CanControl", true},
    };
}

QVariantMap MprisService::rootProperties() const {
    return {
        {"CanQuit", true},
        {"CanRaise", true},
        {"HasTrackList", false},
        {"Identity", "Opal"},
        {"DesktopEntry", "org.opalplayer.Opal"},
        {"SupportedUriSchemes", QStringList()},
        {"SupportedMimeTypes", QStringList()},
    };
}

void MprisService::refresh() {
    if (!registered_) return;
    QVariantMap now = playerProperties();
    // The position moves all the time: clients ask for it, and hear of
    // jumps through Seeked.
    now.remove("Position");
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    announced_ = now;
    if (changed.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(ObjectPath, kPropertiesInterface, "PropertiesChanged");
    signal << QString(PlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

// ---- Answering the bus ------------------------------------------------------

QString MprisService::introspect(const QString&) const {
    return kInterfacesXml;
}

bool MprisService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    QString interface = message.interface();
    if (interface.isEmpty()) interface = interfaceOf(message.member());
    if (interface == kPropertiesInterface) {
        answerProperties(message, connection);
    } else if (interface == PlayerInterface) {
        answerPlayer(message, connection);
    } else if (interface == RootInterface) {
        answerRoot(message, connection);
    } else if (interface == kIntrospectableInterface && message.member() == "Introspect") {
        connection.send(message.createReply(
            QString("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection "
                    "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                    "introspect.dtd\">\n<node>\n") +
            introspect(message.path()) + kStandardXml + "</node>\n"));
    } else {
        // Peer and the unknown: Qt and the bus library answer those.
        return false;
    }
    return true;
}

void MprisService::answerProperties(const QDBusMessage& message,
                                    const QDBusConnection& connection) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    auto refuse = [&](const char* error, const QString& why) {
        connection.send(message.createErrorReply(error, why));
    };
    const bool known = (member == "Get" && signature == "ss") ||
                       (member == "GetAll" && signature == "s") ||
                       (member == "Set" && signature == "ssv");
    if (!known) {
        if (member == "Get" || member == "GetAll" || member == "Set")
            refuse(kInvalidArgs, member + ": wrong arguments (" + signature + ")");
        else
            refuse(kUnknownMethod, "No method " + member + " in " + kPropertiesInterface);
        return;
    }
    const QString interface = args.at(0).toString();
    QVariantMap properties;
    if (interface == PlayerInterface) {
        properties = playerProperties();
    } else if (interface == RootInterface) {
        properties = rootProperties();
    } else {
        refuse(kUnknownInterface, "No interface " + interface + " on " + ObjectPath);
        return;
    }
    if (member == "GetAll") {
        connection.send(message.createReply(properties));
        return;
    }
    const QString name = args.at(1).toString();
    if (!properties.contains(name)) {
        refuse(kUnknownProperty, "No property " + name + " in " + interface);
        return;
    }
    if (member == "Get") {
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties[name]))));
        return;
    }
    const QVariant value = args.at(2).value<QDBusVariant>().variant();
    if (interface != PlayerInterface || (name != "Volume" && name != "Rate")) {
        refuse(kReadOnly, name + " is read-only");
        return;
    }
    if (value.metaType() != QMetaType::fromType<double>()) {
        refuse(kInvalidArgs, name + " is a number (d), not " + value.metaType().name());
        return;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number)) {
        refuse(kInvalidArgs, name + ": " + QString::number(number) + " is not a number");
        return;
    }
    if (name == "Rate") {
        // A disc plays at its own speed only (MinimumRate = MaximumRate =
        // 1.0). 0.0 is a pause, as MPRIS has it; any other rate is refused.
        if (number == 0.0) {
            const QString refusal = pause();
            connection.send(refusal.isEmpty() ? message.createReply()
                                              : message.createErrorReply(RefusedError, refusal));
            return;
        }
        if (number != 1.0) {
            refuse(kInvalidArgs,
                   "Rate: " + QString::number(number) + " is outside the player's 1.0 .. 1.0");
            return;
        }
    }
    if (name == "Volume") setVolume(number);
    connection.send(message.createReply());
}

void MprisService::answerPlayer(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    auto reply = [&](const QString& refusal) {
        connection.send(refusal.isEmpty() ? message.createReply()
                                          : message.createErrorReply(RefusedError, refusal));
    };
    auto wrongArgs = [&](const QString& expected) {
        connection.send(message.createErrorReply(kInvalidArgs, member + " takes " + expected +
                                                                   ", not (" + signature + ")"));
    };
    const std::pair<const char*, QString (MprisService::*)()> plain[] = {
        {"Play", &MprisService::play},           {"Pause", &MprisService::pause},
        {"PlayPause", &MprisService::playPause}, {"Stop", &MprisService::stop},
        {"Next", &MprisService::next},           {"Previous", &MprisService::previous},
    };
    for (const auto& [name, method] : plain) {
        if (member != name) continue;
        if (!signature.isEmpty()) return wrongArgs("no arguments");
        return reply((this->*method)());
    }
    if (member == "Seek") {
        // An offset of another type (a fraction, NaN or infinity as "d", or
        // text) is refused rather than guessed at.
        if (signature != "x") return wrongArgs("an offset in whole microseconds (x)");
        return reply(seek(args.at(0).toLongLong()));
    }
    if (member == "SetPosition") {
        if (signature != "ox") return wrongArgs("a track (o) and whole microseconds (x)");
        return reply(setPosition(args.at(0).value<QDBusObjectPath>(), args.at(1).toLongLong()));
    }
    if (member == "OpenUri") {
        if (signature != "s") return wrongArgs("a URI (s)");
        return reply("OpenUri: the player plays the disc in its drive only");
    }
    connection.send(
        message.createErrorReply(kUnknownMethod, "No method " + member + " in " + PlayerInterface));
}

void MprisService::answerRoot(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    if ((member == "Raise" || member == "Quit") && !message.signature().isEmpty()) {
        connection.send(message.createErrorReply(kInvalidArgs, member + " takes no arguments"));
        return;
    }
    if (member == "Raise") {
        if (window_.raise) window_.raise();
    } else if (member == "Quit") {
        // Answered first: the window's close may run event loops of its
        // own (a message box) before it returns.
        connection.send(message.createReply());
        if (window_.quit) window_.quit();
        return;
    } else {
        connection.send(message.createErrorReply(kUnknownMethod,
                                                 "No method " + member + " in " + RootInterface));
        return;
    }
    connection.send(message.createReply());
}

} // namespace app
