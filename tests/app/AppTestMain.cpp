// SPDX-License-Identifier: MIT
// Test main with a QApplication: the window's behaviour on the offscreen
// platform, in private settings, data and runtime directories.
#include "player/Player.h"
#include "tests/app/AppFixture.h"

#include "app/QtDispatcher.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "platform/SettingsStore.h"
#include "stream/CdReader.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

using namespace app;
using namespace discinfo;
using namespace platform::cdda;
using namespace platform;
using namespace platform::audio;
using namespace stream;

namespace fs = std::filesystem;

namespace {
// Stays -1 until main adds the simulated drive, and also when the library has no qpxsim_AddDrive;
// sim() then sends its commands to drive -1.
int gSimDrive = -1;
// Points at the card that lives in main's frame, so card() may only be used while main is running
// the tests.
platform::audio::VirtualCard* gCard = nullptr;
// The mkdtemp folder that holds cfg, data and rt; main removes it after the run.
fs::path gRoot;
} // namespace

namespace apptest {

int simDrive() {
    return gSimDrive;
}
platform::audio::VirtualCard& card() {
    return *gCard;
}
std::string dataDir() {
    return (gRoot / "data").string();
}

void sim(const std::string& line) {
    // The entry point is looked up on every call. If it is missing, ASSERT_NE returns from this
    // void function before anything is called.
    auto command =
        reinterpret_cast<int32_t (*)(int32_t, const char*)>(cddaLibrarySymbol("qpxsim_Command"));
    ASSERT_NE(command, nullptr);
    ASSERT_EQ(command(gSimDrive, line.c_str()), 0) << line;
}

// Each folder is recreated after removal, so a test starts with empty folders that still exist.
void clearStores() {
    for (const char* sub : {"cfg", "data"}) {
        fs::remove_all(gRoot / sub);
        fs::create_directories(gRoot / sub);
    }
}

} // namespace apptest

// The simulated drive is cleared and closed here, so openWith in each test starts from an empty,
// closed drive. The window's messages go into messages, where tests can check them.
void AppFixture::SetUp() {
    apptest::clearStores();
    apptest::sim("clear");
    apptest::sim("close");
    MainWindow::messageHandler = [this](const QString& text) { messages.push_back(text); };
}

// The window goes first while the handler still collects, so messages raised during its teardown
// land in messages. processEvents then runs what was queued meanwhile, before the next test.
void AppFixture::TearDown() {
    form.reset();
    MainWindow::messageHandler = nullptr;
    QCoreApplication::processEvents();
}

void AppFixture::createForm(const QStringList& args) {
    form = std::make_unique<MainWindow>(args);
    form->show();
    // The drive thread reads the disc; the window shows it once it answers.
    waitFor([&] { return !form->player().discReading(); }, 10000);
}

void AppFixture::openWith(const std::string& disc) {
    apptest::sim(disc);
    // The setting is written before createForm, so the new window finds the simulated drive.
    platform::writeSetting(platform::Scope::Machine,
                           std::string(MainWindow::SettingsKey) + "DriveIndex",
                           std::to_string(apptest::simDrive()));
    createForm();
}

bool AppFixture::waitFor(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    // cond is checked before any events run, so a condition that already holds returns at once.
    // The limit is checked between slices of up to 10 ms, so a wait can overrun by one slice.
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool AppFixture::playUntil(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        // Small steps: the player follows the played position on a short
        // tick of its own, and a track must not pass unseen between two.
        apptest::card().advanceMs(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::vector<QString> AppFixture::menuTexts() const {
    std::vector<QString> out;
    for (QAction* a : form->trackMenu().actions())
        out.push_back(a->isSeparator() ? QString("-") : a->text());
    return out;
}

void AppFixture::writeDiscInfo(const std::string& title, const std::vector<std::string>& tracks) {
    const std::string query = cddbQuery(form->player().chain().cdReader().toc());
    // The query's first space-separated field is the disc identifier, for example "abcd1234" from
    // "abcd1234 3 150 ...".
    saveDiscInfo(query.substr(0, query.find(' ')), title, tracks);
    form->player().reload();
}

void AppFixture::pickTrack(int index) {
    // Items after a separator are the tracks; without one, all are.
    QList<QAction*> actions = form->trackMenu().actions();
    // first ends just after the last separator. For [title, -, t1, t2], first is 2 and index 1
    // triggers t2.
    int first = 0;
    for (int i = 0; i < actions.size(); ++i)
        if (actions[i]->isSeparator()) first = i + 1;
    ASSERT_LT(first + index, actions.size());
    actions[first + index]->trigger();
}

QString AppFixture::shownDiscTitle() const {
    const std::vector<QString> texts = menuTexts();
    // A disc title is shown only when the second item is a separator.
    return texts.size() > 1 && texts[1] == "-" ? texts[0] : QString();
}

QString AppFixture::trackCaption(int index) const {
    QList<QAction*> actions = form->trackMenu().actions();
    int first = 0;
    for (int i = 0; i < actions.size(); ++i)
        if (actions[i]->isSeparator()) first = i + 1;
    // An index past the last item gives an empty caption.
    if (first + index >= actions.size()) return {};
    const QString text = actions[first + index]->text();
    // "Title (MM:SS)"
    return text.left(text.lastIndexOf(" ("));
}

void AppFixture::poll() {
    form->player().watchDisc();
    // The poll ticks every 250 ms on the main thread's loop.
    QEventLoop loop;
    // 600 ms spans at least two 250 ms ticks.
    QTimer::singleShot(600, &loop, &QEventLoop::quit);
    loop.exec();
}

void AppFixture::setVisualization(bool on) {
    QAction* item = form->actions().action(A::Visualization);
    // The action is triggered only on a mismatch, since each trigger toggles it.
    if (item->isChecked() != on) item->trigger();
}

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/opal-app-tests-XXXXXX";
    gRoot = ::mkdtemp(tmpl);
    fs::create_directories(gRoot / "rt");
    // Qt expects its runtime directory to be readable by its owner only.
    fs::permissions(gRoot / "rt", fs::perms::owner_all);
    ::setenv("OPAL_CONFIG_DIR", (gRoot / "cfg").c_str(), 1);
    ::setenv("OPAL_DATA_DIR", (gRoot / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (gRoot / "rt").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::unsetenv("OPAL_IMAGES");
    // The autoplay guard changes the desktop's GSettings: here only in memory.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    apptest::clearStores();

    QApplication application(argc, argv);
    app::QtDispatcher dispatcher;
    dispatcher.install();

    platform::audio::VirtualCard::Config config;
    config.speed = platform::audio::VirtualCard::Speed::Manual;
    config.recordToMemory = false;
    platform::audio::VirtualCard card(config);
    platform::audio::setBackend(&card);
    gCard = &card;

    // Stays 1 when the cdda library fails to load; the tests then never run.
    int rc = 1;
    if (loadCddaLibrary()) {
        auto add = reinterpret_cast<int32_t (*)()>(cddaLibrarySymbol("qpxsim_AddDrive"));
        gSimDrive = add ? add() : -1;
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    platform::audio::setBackend(nullptr);
    // With an error_code, a failed removal does not throw at exit.
    std::error_code ec;
    fs::remove_all(gRoot, ec);
    return rc;
}
