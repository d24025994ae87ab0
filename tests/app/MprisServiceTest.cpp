// SPDX-License-Identifier: MIT
// The player as an MPRIS media player on a private session bus (the test
// runs inside dbus-run-session): a client on its own connection reads the
// properties, calls the methods and listens for PropertiesChanged.
#include "tests/app/AppFixture.h"

#include "app/MprisService.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "platform/SettingsStore.h"
#include "platform/cdda/CddaLoader.h"
#include "stream/CdReader.h"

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
    }

    void startWith(int drive) {
        platform::writeSetting(platform::Scope::Machine,
                               std::string(MainWindow::SettingsKey) + "DriveIndex",
                               std::to_string(drive));
        createForm();
        service_ = std::make_unique<MprisService>(*form);
        ASSERT_TRUE(service_->registered());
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
    // Lets calls that were answered finish what they started.
    void settle() {
        waitFor([] { return false; }, 100);
    }
    bool waitForStatus(const QString& status) {
        return playUntil([&] { return property("PlaybackStatus").toString() == status; }, 10000);
    }

    QDBusConnection client_{QString()};
    ChangeSpy spy_;
    std::unique_ptr<MprisService> service_;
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
    ASSERT_TRUE(waitForStatus("Playing"));
    EXPECT_TRUE(property("CanGoPrevious").toBool());

    ASSERT_EQ(player("Pause").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Paused"));
    EXPECT_EQ(form->display_->caption(), "Paused");
    ASSERT_TRUE(waitFor([&] { return spy_.last("PlaybackStatus").toString() == "Paused"; }));
    // Play resumes a paused track, as the pause button does.
    ASSERT_EQ(player("Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Playing"));
    EXPECT_EQ(transport().currentTrack(), 1);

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
    ASSERT_TRUE(waitFor([&] { return transport().currentTrack() == 2; }));
    ASSERT_TRUE(waitForStatus("Playing"));

    ASSERT_EQ(player("Stop").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForStatus("Stopped"));
    ASSERT_TRUE(waitFor([&] { return spy_.last("PlaybackStatus").toString() == "Stopped"; }));
    EXPECT_EQ(metadata().value("xesam:trackNumber").toInt(), 1);
    // Stop returns to the first track: nothing before it, and nothing to pause.
    EXPECT_EQ(player("Previous").errorName(), MprisService::RefusedError);
    EXPECT_EQ(player("Pause").errorName(), MprisService::RefusedError);
    EXPECT_EQ(property("PlaybackStatus").toString(), "Stopped");
}

// With the drive empty every button but eject is disabled: so is every
// method that would need one, and Stop has nothing to stop.
TEST_F(Mpris, MethodsAreRefusedWhileTheirButtonsAreDisabled) {
    startWith(apptest::simDrive());
    EXPECT_EQ(form->display_->caption(), "No Disc");
    EXPECT_TRUE(metadata().isEmpty());
    for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
        EXPECT_FALSE(property(name).toBool()) << name;
    for (const char* method : {"Play", "Pause", "PlayPause", "Next", "Previous"}) {
        const QDBusMessage r = player(method);
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage) << method;
        EXPECT_EQ(r.errorName(), MprisService::RefusedError) << method;
    }
    EXPECT_EQ(player("Stop").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(form->display_->caption(), "No Disc");
    EXPECT_FALSE(started());
}

// The volume goes through the mixer's hooks; without them it reads 1.0 and
// cannot be set.
TEST_F(Mpris, VolumeGoesThroughTheMixerHooks) {
    startWith(apptest::simDrive());
    auto setVolume = [&](double v) {
        return call("org.freedesktop.DBus.Properties", "Set",
                    {QString(MprisService::PlayerInterface), QString("Volume"),
                     QVariant::fromValue(QDBusVariant(v))});
    };
    EXPECT_EQ(property("Volume").toDouble(), 1.0);
    setVolume(0.25);
    EXPECT_EQ(property("Volume").toDouble(), 1.0);

    double mixer = 0.5;
    service_->volume = [&] { return mixer; };
    service_->setVolume = [&](double v) { mixer = v; };
    EXPECT_EQ(property("Volume").toDouble(), 0.5);
    setVolume(0.75);
    EXPECT_EQ(mixer, 0.75);
    ASSERT_TRUE(waitFor([&] { return spy_.last("Volume").toDouble() == 0.75; }));
    setVolume(3.0);
    EXPECT_EQ(mixer, 1.0);
}

// Without a session bus the player runs as before and says so once.
TEST_F(Mpris, WithoutABusThePlayerRunsAndSaysSoOnce) {
    openWith("disc 150,225,300/375");
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/opal-bus", "none");
    ASSERT_FALSE(none.isConnected());
    ::testing::internal::CaptureStderr();
    {
        MprisService first(*form, none);
        MprisService second(*form, none);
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

// Numbers that are not numbers, and arguments of the wrong type, change
// nothing; a method call with them is refused as invalid arguments (a
// property's Set is answered by Qt itself: an error for a wrong type).
TEST_F(Mpris, BadArgumentsChangeNothingAndAreRefused) {
    startWith(apptest::simDrive());
    double mixer = 0.5;
    int sets = 0;
    service_->volume = [&] { return mixer; };
    service_->setVolume = [&](double v) {
        mixer = v;
        ++sets;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QString props = "org.freedesktop.DBus.Properties";
    const QString playerIf = MprisService::PlayerInterface;
    const auto volume = [&](const QVariant& v) {
        return QVariantList{playerIf, QString("Volume"), QVariant::fromValue(QDBusVariant(v))};
    };
    const QString invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
    struct Case {
        const char* what;
        QString interface, method;
        QVariantList args;
        QString error; // "": not checked, "*": any error
    } cases[] = {
        {"Volume NaN", props, "Set", volume(nan), ""},
        {"Volume +inf", props, "Set", volume(inf), ""},
        {"Volume -inf", props, "Set", volume(-inf), ""},
        {"Volume as text", props, "Set", volume(QString("loud")), "*"},
        {"Seek by a fraction", playerIf, "Seek", {1.5}, invalidArgs},
        {"Seek by NaN", playerIf, "Seek", {nan}, invalidArgs},
        {"Seek by text", playerIf, "Seek", {QString("10")}, invalidArgs},
        {"Seek without an offset", playerIf, "Seek", {}, invalidArgs},
        {"SetPosition on a text",
         playerIf,
         "SetPosition",
         {QString("/x"), qlonglong(5)},
         invalidArgs},
        {"SetPosition to infinity",
         playerIf,
         "SetPosition",
         {QVariant::fromValue(QDBusObjectPath("/x")), inf},
         invalidArgs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage r = call(c.interface, c.method, c.args);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage);
            if (c.error != "*") {
                EXPECT_EQ(r.errorName(), c.error) << r.errorMessage().toStdString();
            }
        }
        EXPECT_EQ(sets, 0);
        EXPECT_EQ(mixer, 0.5);
        EXPECT_EQ(property("Volume").toDouble(), 0.5);
    }
    // The description on the bus is the interface's: one Seek, taking "x".
    const QDBusMessage intro = call("org.freedesktop.DBus.Introspectable", "Introspect", {});
    const QString xml = intro.arguments().value(0).toString();
    EXPECT_EQ(xml.count("<method name=\"Seek\""), 1) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<property name=\"Volume\" type=\"d\" access=\"readwrite\"/>"));
}

// Titles reach the desktop without control characters, even from a file
// written by hand or by an older player.
TEST_F(Mpris, TitlesInTheMetadataAreClean) {
    apptest::sim("disc 150,225,300/375");
    startWith(apptest::simDrive());
    const std::string query = discinfo::cddbQuery(form->cdReader_->toc());
    std::ofstream(discinfo::discInfoFileName(query.substr(0, query.find(' '))), std::ios::binary)
        << "[Title]\nTitle=Evil\x1b]2;x\x07 / Al\xc2\x9b"
           "bum\n[Tracks]\nTrack0=One\x1b[2J\n";
    form->loadDisc();
    const QVariantMap m = service_->metadata();
    EXPECT_EQ(m.value("xesam:title").toString(), "One [2J");
    EXPECT_EQ(m.value("xesam:album").toString(), "Al bum");
    EXPECT_EQ(m.value("xesam:artist").toStringList(), QStringList{"Evil ]2;x"});
}

#include "MprisServiceTest.moc"
