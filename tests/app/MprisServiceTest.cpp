// SPDX-License-Identifier: MIT
// The player as an MPRIS media player on a private session bus (the test
// runs inside dbus-run-session): a client on its own connection reads the
// properties, calls the methods and listens for PropertiesChanged.
#include "tests/app/AppFixture.h"

#include "app/DisplayPanel.h"

#include "app/ControlPanel.h"
#include "app/MprisService.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "platform/SettingsStore.h"
#include "platform/cdda/CddaLoader.h"
#include "platform/mixer/VirtualMixer.h"
#include "player/Player.h"
#include "stream/CdReader.h"
#include "ui/SkinKnob.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <fstream>
#include <limits>
#include <string>

using namespace app;

namespace {

// Collects the player interface's PropertiesChanged signals.
class ChangeSpy : public QObject {
    Q_OBJECT
  public:
    std::vector<QVariantMap> changes;
    // The last announced value of name, or an invalid QVariant.
    QVariant last(const QString& name) const {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->contains(name)) return it->value(name);
        return {};
    }

    std::vector<qlonglong> seeks; // the Seeked signals' positions

  public slots:
    void seeked(qlonglong position) { seeks.push_back(position); }
    void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
        if (interface == MprisService::PlayerInterface) changes.push_back(properties);
    }
};

QVariantMap asMap(const QVariant& v) {
    if (v.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

// The drive index of the program's demo disc.
int demoDrive() {
    auto path = reinterpret_cast<int32_t (*)(int32_t, char*, int32_t)>(
        platform::cdda::cddaLibrarySymbol("qpx_GetDevicePath"));
    if (!path) return -1;
    char buffer[4096];
    for (int i = 0; i < 64; ++i) {
        if (path(i, buffer, sizeof buffer) != 0) break;
        const std::string p = buffer;
        if (p.size() >= 13 && p.compare(p.size() - 13, 13, "demo/demo.cue") == 0) return i;
    }
    return -1;
}

class Mpris : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "no session bus: the test runs inside dbus-run-session";
        client_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "mpris-client");
        ASSERT_TRUE(client_.isConnected());
        ASSERT_TRUE(client_.connect(MprisService::ServiceName, MprisService::ObjectPath,
                                    "org.freedesktop.DBus.Properties", "PropertiesChanged", &spy_,
                                    SLOT(changed(QString, QVariantMap, QStringList))));
        ASSERT_TRUE(client_.connect(MprisService::ServiceName, MprisService::ObjectPath,
                                    MprisService::PlayerInterface, "Seeked", &spy_,
                                    SLOT(seeked(qlonglong))));
    }
    void TearDown() override {
        service_.reset();
        QDBusConnection::disconnectFromBus("mpris-client");
        AppFixture::TearDown();
        platform::mixer::setMixerBackend(nullptr);
        mixers_.reset();
    }

    // The window on drive, and the service on the window's player, wired as
    // the program wires them.
    void startWith(int drive) {
        platform::writeSetting(platform::Scope::Machine,
                               std::string(MainWindow::SettingsKey) + "DriveIndex",
                               std::to_string(drive));
        createForm();
        service_ = std::make_unique<MprisService>(
            model(), MprisService::WindowHooks{.raise = [this] { ++raised_; },
                                               .quit = [this] { form->close(); },
                                               .showError = MainWindow::showMessage});
        ASSERT_TRUE(service_->registered());
    }
    player::Player& model() { return form->player(); }
    // The sound card's mixer for the window created next.
    platform::mixer::VirtualMixer& installMixer() {
        mixers_ = std::make_unique<platform::mixer::VirtualMixer>();
        platform::mixer::setMixerBackend(mixers_.get());
        return *mixers_;
    }

    // A call on the client's connection; the window's event loop runs while
    // it waits, as the service answers from it.
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            MprisService::ServiceName, MprisService::ObjectPath, interface, method);
        m.setArguments(args);
        QDBusPendingCall pending = client_.asyncCall(m);
        waitFor([&] { return pending.isFinished(); }, 10000);
        return pending.reply();
    }
    QDBusMessage player(const QString& method, const QVariantList& args = {}) {
        return call(MprisService::PlayerInterface, method, args);
    }
    // The position the bus reads, in whole milliseconds.
    qlonglong positionMs() { return property("Position").toLongLong() / 1000; }
    QVariant property(const QString& name) {
        QDBusMessage r = call("org.freedesktop.DBus.Properties", "Get",
                              {QString(MprisService::PlayerInterface), name});
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
        return r.arguments().at(0).value<QDBusVariant>().variant();
    }
    QVariantMap metadata() { return asMap(property("Metadata")); }
    QDBusMessage setProperty(const QString& interface, const QString& name, const QVariant& v) {
        return call("org.freedesktop.DBus.Properties", "Set",
                    {interface, name, QVariant::fromValue(QDBusVariant(v))});
    }
    QString shown() const { return form->display().text(); }
    // Lets calls that were answered finish what they started.
    void settle() {
        waitFor([] { return false; }, 100);
    }
    bool waitForStatus(const QString& status) {
        return playUntil([&] { return property("PlaybackStatus").toString() == status; }, 10000);
    }

    QDBusConnection client_{QString()};
    ChangeSpy spy_;
    std::unique_ptr<platform::mixer::VirtualMixer> mixers_;
    std::unique_ptr<MprisService> service_;
    int raised_ = 0;
};

} // namespace

// While the demo disc plays, a client reads its titles, moves to the next
// track, pauses and stops; each change is announced.
TEST_F(Mpris, ClientReadsTheDiscAndDrivesTheTransport) {
    const int demo = demoDrive();
    ASSERT_GE(demo, 0) << "the demo disc is not among the drives";
    startWith(demo);
    writeDiscInfo(
        "Opal Demo Disc / Five Little Melodies",
        {"First Melody", "Second Melody", "Third Melody", "Fourth Melody", "Fifth Melody"});

    EXPECT_EQ(property("PlaybackStatus").toString(), "Stopped");
    EXPECT_TRUE(property("CanPlay").toBool());
    EXPECT_FALSE(property("CanPause").toBool());
    EXPECT_TRUE(property("CanSeek").toBool());

    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Playing"));
    // The window shows the play the bus started, as its own.
    ASSERT_TRUE(waitFor([&] { return shown().contains("First Melody"); })) << shown().toStdString();
    QVariantMap m = metadata();
    EXPECT_EQ(m.value("xesam:title").toString(), "First Melody");
    EXPECT_EQ(m.value("xesam:album").toString(), "Five Little Melodies");
    EXPECT_EQ(m.value("xesam:artist").toStringList(), QStringList{"Opal Demo Disc"});
    EXPECT_EQ(m.value("xesam:trackNumber").toInt(), 1);
    // 28 seconds and one frame.
    EXPECT_EQ(m.value("mpris:length").toLongLong(), 2101LL * 1000000 / 75);
    EXPECT_FALSE(m.value("mpris:trackid").value<QDBusObjectPath>().path().isEmpty());
    EXPECT_TRUE(property("CanPause").toBool());
    EXPECT_TRUE(property("CanPlay").toBool());
    EXPECT_TRUE(property("CanGoNext").toBool());
    EXPECT_FALSE(property("CanGoPrevious").toBool());
    ASSERT_TRUE(waitFor([&] { return spy_.last("PlaybackStatus").toString() == "Playing"; }));

    ASSERT_EQ(player("Next").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(playUntil([&] { return metadata().value("xesam:trackNumber").toInt() == 2; }));
    ASSERT_TRUE(waitFor(
        [&] { return asMap(spy_.last("Metadata")).value("xesam:trackNumber").toInt() == 2; }));
    EXPECT_EQ(asMap(spy_.last("Metadata")).value("xesam:title").toString(), "Second Melody");
    ASSERT_TRUE(playUntil([&] { return shown().contains("Second Melody"); }))
        << shown().toStdString();
    EXPECT_TRUE(property("CanGoPrevious").toBool());

    ASSERT_EQ(player("Pause").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Paused"));
    EXPECT_EQ(shown(), "Paused");
    ASSERT_TRUE(waitFor([&] { return spy_.last("PlaybackStatus").toString() == "Paused"; }));
    // Play resumes a paused track, as the pause button does, and the title
    // comes back.
    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Playing"));
    EXPECT_EQ(model().currentTrack(), 1);
    EXPECT_TRUE(shown().contains("Second Melody")) << shown().toStdString();

    // Seek moves within the track (the card stands still meanwhile), the
    // position reads where it landed, and Seeked says so; SetPosition
    // takes the current track's id only.
    const qlonglong before = positionMs();
    ASSERT_EQ(player("Seek", {qlonglong(5'000'000)}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return !spy_.seeks.empty(); }));
    EXPECT_NEAR(double(spy_.seeks.back()) / 1000, double(before + 5000), 14);
    ASSERT_TRUE(waitForStatus("Playing"));
    EXPECT_NEAR(double(positionMs()), double(before + 5000), 14);
    const QDBusObjectPath id = metadata().value("mpris:trackid").value<QDBusObjectPath>();
    ASSERT_EQ(player("SetPosition", {QVariant::fromValue(id), qlonglong(12'000'000)}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return std::abs(positionMs() - 12000) <= 14; }));
    ASSERT_EQ(player("SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/opal/other")),
                                     qlonglong(2'000'000)})
                  .type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(player("SetPosition", {QVariant::fromValue(id), qlonglong(-1)}).type(),
              QDBusMessage::ReplyMessage);
    settle();
    EXPECT_NEAR(double(positionMs()), 12000.0, 14);
    // Seeking past the end of the track goes on to the next one.
    ASSERT_EQ(player("Seek", {qlonglong(60'000'000)}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return model().currentTrack() == 2; }));
    ASSERT_TRUE(waitForStatus("Playing"));

    ASSERT_EQ(player("Stop").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Stopped"));
    ASSERT_TRUE(waitFor([&] { return spy_.last("PlaybackStatus").toString() == "Stopped"; }));
    EXPECT_EQ(metadata().value("xesam:trackNumber").toInt(), 1);
    EXPECT_TRUE(shown().contains("Five Little Melodies")) << shown().toStdString();
    // Stop returns to the first track: nothing before it, and nothing to pause.
    EXPECT_EQ(player("Previous").errorName(), MprisService::RefusedError);
    EXPECT_EQ(player("Pause").errorName(), MprisService::RefusedError);
    EXPECT_EQ(property("PlaybackStatus").toString(), "Stopped");
}

// With the drive empty every button but eject is disabled: so is every
// method that would need one, and Stop has nothing to stop.
TEST_F(Mpris, MethodsAreRefusedWhileTheirButtonsAreDisabled) {
    startWith(apptest::simDrive());
    EXPECT_EQ(form->display().text(), "No Disc");
    EXPECT_TRUE(metadata().isEmpty());
    for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
        EXPECT_FALSE(property(name).toBool()) << name;
    for (const char* method : {"Play", "Pause", "PlayPause", "Next", "Previous"}) {
        const QDBusMessage r = player(method);
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage) << method;
        EXPECT_EQ(r.errorName(), MprisService::RefusedError) << method;
    }
    EXPECT_EQ(player("Stop").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(shown(), "No Disc");
    EXPECT_FALSE(started());
}

// What the window shows while a command it did not give runs: a slow start,
// a jump to the next track, the end of the play.
TEST_F(Mpris, CommandsFromTheBusShowInTheWindow) {
    apptest::sim("disc 150,225,300/375");
    startWith(apptest::simDrive());
    apptest::sim("delay 0 600000");
    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(shown(), "Starting...Wait");
    EXPECT_FALSE(started());
    ASSERT_EQ(player("Stop").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(shown(), "Stopped");
    apptest::sim("clear");
    ASSERT_TRUE(form->player().transport().waitClosed(10000));

    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return shown() == "Playing Track 1"; })) << shown().toStdString();
    apptest::sim("delay 0 600000");
    ASSERT_EQ(player("Next").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(shown(), "Seeking...Wait");
    ASSERT_EQ(player("Stop").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(shown(), "Stopped");
    apptest::sim("clear");
    ASSERT_TRUE(form->player().transport().waitClosed(10000));
    EXPECT_TRUE(messages.empty());
}

// Volume is the sound card's, as the player model has it: set from the bus,
// and announced when another program moves it. Without a usable mixer it
// reads 1.0 and setting it changes nothing.
TEST_F(Mpris, VolumeIsTheSoundCardsThroughThePlayer) {
    platform::mixer::VirtualMixer& card = installMixer();
    card.setOutside(0, 0, 32768);
    card.setOutside(0, 1, 32768);
    startWith(apptest::simDrive());
    EXPECT_NEAR(property("Volume").toDouble(), 0.5, 1e-4);

    card.setOutside(0, 0, 13107);
    card.setOutside(0, 1, 13107);
    ASSERT_TRUE(waitFor([&] { return std::abs(spy_.last("Volume").toDouble() - 0.2) < 1e-4; }));

    ASSERT_EQ(setProperty(MprisService::PlayerInterface, "Volume", 0.75).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(card.cardValue(0, 0), 49151);
    EXPECT_EQ(card.cardValue(0, 1), 49151);
    EXPECT_EQ(form->controls().volumeKnob()->value(), 49151);
    ASSERT_TRUE(waitFor([&] { return std::abs(spy_.last("Volume").toDouble() - 0.75) < 1e-4; }));
    setProperty(MprisService::PlayerInterface, "Volume", 3.0);
    EXPECT_EQ(card.cardValue(0, 0), 65535);

    // A card without a mixer.
    service_.reset();
    form.reset();
    platform::mixer::VirtualMixer::Config none;
    none.mixers.clear();
    mixers_ = std::make_unique<platform::mixer::VirtualMixer>(none);
    platform::mixer::setMixerBackend(mixers_.get());
    startWith(apptest::simDrive());
    messages.clear();
    EXPECT_EQ(property("Volume").toDouble(), 1.0);
    EXPECT_EQ(setProperty(MprisService::PlayerInterface, "Volume", 0.25).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(property("Volume").toDouble(), 1.0);
}

// New titles for the loaded disc (a lookup or an edit has the player read
// them again) reach the bus when the player announces them.
TEST_F(Mpris, NewTitlesAreAnnouncedWhenThePlayerReadsThem) {
    apptest::sim("disc 150,225,300/375");
    startWith(apptest::simDrive());
    ASSERT_TRUE(waitFor(
        [&] { return asMap(spy_.last("Metadata")).value("xesam:title").toString() == "Track 1"; }));
    const player::Disc& disc = model().disc();
    discinfo::saveDiscInfo(disc.id, "Someone / Something", {"Opening", "Middle", "Closing"},
                           disc.offsets);
    model().reloadTitles();
    ASSERT_TRUE(waitFor(
        [&] { return asMap(spy_.last("Metadata")).value("xesam:title").toString() == "Opening"; }));
    const QVariantMap m = asMap(spy_.last("Metadata"));
    EXPECT_EQ(m.value("xesam:album").toString(), "Something");
    EXPECT_EQ(m.value("xesam:artist").toStringList(), QStringList{"Someone"});
}

// Without a session bus the player runs as before and says so once.
TEST_F(Mpris, WithoutABusThePlayerRunsAndSaysSoOnce) {
    openWith("disc 150,225,300/375");
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/opal-bus", "none");
    ASSERT_FALSE(none.isConnected());
    ::testing::internal::CaptureStderr();
    {
        MprisService first(model(), {}, none);
        MprisService second(model(), {}, none);
        EXPECT_FALSE(first.registered());
        EXPECT_EQ(first.play(), QString());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    QDBusConnection::disconnectFromBus("none");
    const size_t at = err.find("no D-Bus session bus");
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("no D-Bus session bus", at + 1), std::string::npos) << err;
    EXPECT_TRUE(startsPlaying());
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const QString kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The service answers Properties.Set itself: a Volume that is not a finite
// number or not a number at all, a read-only or unknown property, are
// refused and change nothing; a valid Volume is taken.
TEST_F(Mpris, PropertySetIsRefusedUnlessValid) {
    platform::mixer::VirtualMixer& card = installMixer();
    card.setOutside(0, 0, 65535);
    card.setOutside(0, 1, 65535);
    startWith(apptest::simDrive());
    const QString playerIf = MprisService::PlayerInterface;
    const QString rootIf = MprisService::RootInterface;
    const QString readOnly = "org.freedesktop.DBus.Error.PropertyReadOnly";
    struct Case {
        const char* what;
        QString interface, name;
        QVariant value;
        QString error; // "": answered without one
        long card;     // the card's volume after it
    } cases[] = {
        {"Volume NaN", playerIf, "Volume", kNan, kInvalidArgs, 65535},
        {"Volume +inf", playerIf, "Volume", kInf, kInvalidArgs, 65535},
        {"Volume -inf", playerIf, "Volume", -kInf, kInvalidArgs, 65535},
        {"Volume as text", playerIf, "Volume", QString("loud"), kInvalidArgs, 65535},
        {"Volume as a whole number", playerIf, "Volume", 0, kInvalidArgs, 65535},
        {"PlaybackStatus", playerIf, "PlaybackStatus", QString("Playing"), readOnly, 65535},
        {"Identity", rootIf, "Identity", QString("Other"), readOnly, 65535},
        {"Volume of the root", rootIf, "Volume", 0.5, "org.freedesktop.DBus.Error.UnknownProperty",
         65535},
        {"another interface", "org.example.Player", "Volume", 0.5,
         "org.freedesktop.DBus.Error.UnknownInterface", 65535},
        {"Rate 2.0", playerIf, "Rate", 2.0, kInvalidArgs, 65535},
        {"Rate 0.5", playerIf, "Rate", 0.5, kInvalidArgs, 65535},
        {"Rate -1.0", playerIf, "Rate", -1.0, kInvalidArgs, 65535},
        {"Rate NaN", playerIf, "Rate", kNan, kInvalidArgs, 65535},
        {"Rate 1.0", playerIf, "Rate", 1.0, "", 65535},
        // A pause, with nothing to pause.
        {"Rate 0.0 while stopped", playerIf, "Rate", 0.0, MprisService::RefusedError, 65535},
        {"Volume 0.5", playerIf, "Volume", 0.5, "", 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage r = setProperty(c.interface, c.name, c.value);
        if (c.error.isEmpty())
            EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        else
            EXPECT_EQ(r.errorName(), c.error) << r.errorMessage().toStdString();
        EXPECT_EQ(card.cardValue(0, 0), c.card);
    }
    EXPECT_EQ(property("PlaybackStatus").toString(), "Stopped");
}

// A method given a position of the wrong type (a fraction, NaN or infinity
// as "d", or text) is refused as invalid arguments and moves nothing; the
// description on the bus is the interface's own.
TEST_F(Mpris, MethodsWithWrongArgumentsAreRefused) {
    apptest::sim("disc 150,225,300/375");
    startWith(apptest::simDrive());
    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Playing"));
    const qlonglong at = property("Position").toLongLong();
    const QString playerIf = MprisService::PlayerInterface;
    const QVariant track = QVariant::fromValue(QDBusObjectPath("/x"));
    struct Case {
        const char* what;
        QString method;
        QVariantList args;
    } cases[] = {
        {"Seek by a fraction", "Seek", {1.5}},
        {"Seek by NaN", "Seek", {kNan}},
        {"Seek by text", "Seek", {QString("10")}},
        {"Seek without an offset", "Seek", {}},
        {"SetPosition on a text", "SetPosition", {QString("/x"), qlonglong(5)}},
        {"SetPosition to infinity", "SetPosition", {track, kInf}},
        {"Play with an argument", "Play", {qlonglong(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage r = player(c.method, c.args);
        EXPECT_EQ(r.errorName(), kInvalidArgs) << r.errorMessage().toStdString();
    }
    EXPECT_EQ(property("Position").toLongLong(), at);
    EXPECT_TRUE(spy_.seeks.empty());
    EXPECT_EQ(property("PlaybackStatus").toString(), "Playing");

    const QDBusMessage intro = call("org.freedesktop.DBus.Introspectable", "Introspect", {});
    const QString xml = intro.arguments().value(0).toString();
    EXPECT_EQ(xml.count("<method name=\"Seek\""), 1) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<property name=\"Volume\" type=\"d\" access=\"readwrite\"/>"));
    EXPECT_TRUE(xml.contains("<interface name=\"org.freedesktop.DBus.Properties\">"));
}

// Rate 0.0 pauses, as MPRIS has it; and the pause holds whatever the bus
// moves meanwhile: Next, Previous, Seek (also past the track's end) and
// SetPosition leave the play paused where they land, the window showing
// "Paused" and the card playing nothing; Play resumes there.
TEST_F(Mpris, APauseHoldsWhateverTheBusMoves) {
    apptest::sim("disc 150,3150,6150/9150"); // three tracks of 40 s
    startWith(apptest::simDrive());
    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Playing"));
    ASSERT_EQ(setProperty(MprisService::PlayerInterface, "Rate", 0.0).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return property("PlaybackStatus").toString() == "Paused"; }));
    const QVariant here = QVariant::fromValue(QDBusObjectPath());
    const struct {
        const char* method;
        QVariantList args;
        int track;
        qlonglong ms;
    } steps[] = {
        {"Next", {}, 1, 0},
        {"Seek", {qlonglong(5'000'000)}, 1, 5000},
        {"SetPosition", {here, qlonglong(20'000'000)}, 1, 20000},
        {"Seek", {qlonglong(30'000'000)}, 2, 0}, // past the end: the next track
        {"Previous", {}, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.method);
        QVariantList args = step.args;
        // SetPosition names the track it is for: the current one.
        if (step.method == std::string("SetPosition")) args[0] = metadata().value("mpris:trackid");
        ASSERT_EQ(player(step.method, args).type(), QDBusMessage::ReplyMessage);
        ASSERT_TRUE(waitFor([&] { return started() && model().currentTrack() == step.track; }));
        EXPECT_EQ(property("PlaybackStatus").toString(), "Paused");
        EXPECT_EQ(positionMs(), step.ms);
        const uint64_t played = apptest::card().playedFrames();
        apptest::card().advanceMs(300);
        settle();
        EXPECT_EQ(apptest::card().playedFrames(), played);
        EXPECT_EQ(shown(), "Paused");
    }
    EXPECT_EQ(spy_.last("PlaybackStatus").toString(), "Paused");
    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Playing"));
    EXPECT_EQ(model().currentTrack(), 1);
    ASSERT_TRUE(playUntil([&] { return shown() == "Playing Track 2"; })) << shown().toStdString();
}

// The root interface: its properties all at once, as clients read them, and
// Raise handed to the window.
TEST_F(Mpris, RootInterfaceAnswersAndRaisesTheWindow) {
    startWith(apptest::simDrive());
    const QDBusMessage all =
        call("org.freedesktop.DBus.Properties", "GetAll", {QString(MprisService::RootInterface)});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    const QVariantMap root = asMap(all.arguments().value(0));
    EXPECT_EQ(root.value("Identity").toString(), "Opal");
    EXPECT_EQ(root.value("DesktopEntry").toString(), "org.opalplayer.Opal");
    EXPECT_TRUE(root.value("CanRaise").toBool());
    EXPECT_FALSE(root.value("HasTrackList").toBool());
    const QDBusMessage players =
        call("org.freedesktop.DBus.Properties", "GetAll", {QString(MprisService::PlayerInterface)});
    EXPECT_EQ(asMap(players.arguments().value(0)).value("PlaybackStatus").toString(), "Stopped");
    ASSERT_EQ(call(MprisService::RootInterface, "Raise").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(raised_, 1);
}

// Titles reach the desktop without control characters, even from a file
// written by hand or by an older player.
TEST_F(Mpris, TitlesInTheMetadataAreClean) {
    apptest::sim("disc 150,225,300/375");
    startWith(apptest::simDrive());
    const std::string query = discinfo::cddbQuery(form->player().chain().cdReader().toc());
    std::ofstream(discinfo::discInfoFileName(query.substr(0, query.find(' '))), std::ios::binary)
        << "[Title]\nTitle=Evil\x1b]2;x\x07 / Al\xc2\x9b"
           "bum\n[Tracks]\nTrack0=One\x1b[2J\n";
    form->player().reload();
    const QVariantMap m = service_->metadata();
    EXPECT_EQ(m.value("xesam:title").toString(), "One [2J");
    EXPECT_EQ(m.value("xesam:album").toString(), "Al bum");
    EXPECT_EQ(m.value("xesam:artist").toStringList(), QStringList{"Evil ]2;x"});
}

#include "MprisServiceTest.moc"
