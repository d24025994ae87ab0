// SPDX-License-Identifier: MIT
// The window towards the desktop: command menu, hot keys, the strip's look
// while another application is active, dragging, always on top, the tray
// and the about box.
#include "player/Player.h"
#include "tests/app/AppFixture.h"

#include "app/DisplayPanel.h"

#include "app/TitleStrip.h"

#include "app/ControlPanel.h"
#include "tests/app/ShellTestSupport.h"
#include "ui/SkinKnob.h"

#include "app/AboutBox.h"
#include "app/CddbDialog.h"
#include "app/CommandMenu.h"
#include "app/DiscInfoEditor.h"
#include "app/EmailPrompt.h"
#include "app/HotKeys.h"
#include "app/SettingsDialog.h"
#include "app/TrayIcon.h"
#include "platform/SettingsStore.h"
#include "ui/Skin.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace app;
using namespace shelltest;

namespace {

namespace fs = std::filesystem;

QStringList itemTexts(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

// The item of menu whose text starts with text, looked for in its submenus
// too; nullptr when there is none.
QAction* item(const QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && a->text().section('\t', 0, 0) == text) return a;
        if (a->menu() && a->text() != "Track Selector")
            if (QAction* found = item(a->menu(), text)) return found;
    }
    return nullptr;
}

QMenu* submenu(const QMenu* menu, const QString& title) {
    QAction* a = item(menu, title);
    return a ? a->menu() : nullptr;
}

class MainWindowShell : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The CDDB items start real lookups: keep them on this machine, at a
        // port where nothing listens.
        platform::writeSetting(platform::Scope::Machine,
                               std::string(MainWindow::SettingsKey) + "CddbServer", "127.0.0.1:9");
    }
    void TearDown() override {
        // Leave the application active for the next test.
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        AppFixture::TearDown();
    }
    QString shown() const { return form->display().text(); }
    bool isPlaying(int index) const {
        return started() && transport().currentTrack() == index &&
               transport().state() == player::Transport::State::Playing;
    }
    // Waits, running the loop, for the track to be heard (a start or a
    // jump is prepared while the loop runs); true at once when it is.
    bool playingTrack(int index) {
        return waitFor([&] { return isPlaying(index); });
    }
    // As the keyboard does: to the widget that has the focus (disabling a
    // focused button hands the focus on), else to the window.
    bool key(QKeyCombination k) {
        QWidget* focus = QApplication::focusWidget();
        return pressKey(focus && form->isAncestorOf(focus) ? focus : form.get(), k);
    }
    // Counts the CDDB signals, standing in for the lookup and the editor.
    void countCddbRequests() {
        QObject::connect(form->actions().action(A::GetCdData), &QAction::triggered,
                         [this] { ++getRequests; });
        QObject::connect(form->actions().action(A::EditCdData), &QAction::triggered,
                         [this] { ++editRequests; });
    }
    int getRequests = 0;
    int editRequests = 0;
};

} // namespace

// The menu's items, in order, with their shortcuts, under the "QPX 1.0" strip.
TEST_F(MainWindowShell, CommandMenuHoldsItsItems) {
    openWith(kThreeTracks);
    CommandMenu& menu = *&form->commandMenu();
    EXPECT_EQ(menu.stripText(), "QPX 1.0");
    EXPECT_EQ(itemTexts(&menu), QStringList({"Track Selector", "-", "Play Control", "CDDB", "-",
                                             "Enable Visualization", "Allways On Top\tCtrl+A", "-",
                                             "Preferences\tCtrl+P", "-", "Close"}));
    EXPECT_EQ(
        itemTexts(submenu(&menu, "Play Control")),
        QStringList({"Previous Track\tZ", "Stop\tX", "Play\tC", "Pause\tV", "Next Track\tB"}));
    EXPECT_EQ(itemTexts(submenu(&menu, "CDDB")),
              QStringList({"Get CD Data\tCtrl+G", "Edit CD Data\tCtrl+E"}));
    EXPECT_EQ(menu.trackSelector()->menu(), &form->trackMenu());
    EXPECT_TRUE(item(&menu, "Enable Visualization")->isCheckable());
    EXPECT_TRUE(item(&menu, "Enable Visualization")->isChecked());
    EXPECT_FALSE(item(&menu, "Allways On Top")->isChecked());
}

// Play Control drives the transport as the buttons do, and offers what the
// buttons offer, at every step: the items are the buttons' actions.
TEST_F(MainWindowShell, PlayControlItemsDriveTheTransport) {
    openWith(kThreeTracks);
    CommandMenu& menu = *&form->commandMenu();
    const std::pair<const char*, QAbstractButton*> pairs[] = {
        {"Previous Track", form->strip().button(TitleStrip::Previous)},
        {"Stop", form->strip().button(TitleStrip::Stop)},
        {"Play", form->strip().button(TitleStrip::Play)},
        {"Pause", form->strip().button(TitleStrip::Pause)},
        {"Next Track", form->strip().button(TitleStrip::Next)},
        {"Preferences", form->controls().propertiesButton()},
    };
    auto offersAsButtons = [&] {
        for (const auto& [text, button] : pairs)
            if (item(&menu, text)->isEnabled() != button->isEnabled()) return false;
        return true;
    };
    auto pick = [&](const char* text) {
        EXPECT_TRUE(offersAsButtons()) << "before " << text;
        item(&menu, text)->trigger();
    };
    menu.popup(QPoint(0, 0));
    EXPECT_TRUE(menu.trackSelector()->isEnabled());
    menu.hide();
    EXPECT_TRUE(item(&menu, "Play")->isEnabled());
    EXPECT_FALSE(item(&menu, "Stop")->isEnabled());
    EXPECT_FALSE(item(&menu, "Pause")->isEnabled());

    pick("Play");
    ASSERT_TRUE(playingTrack(0));
    pick("Pause");
    EXPECT_EQ(transport().state(), player::Transport::State::Paused);
    EXPECT_EQ(shown(), "Paused");
    pick("Pause");
    EXPECT_TRUE(playingTrack(0));
    pick("Next Track");
    ASSERT_TRUE(playUntil([&] { return isPlaying(1); }));
    pick("Previous Track");
    ASSERT_TRUE(playUntil([&] { return isPlaying(0); }));
    EXPECT_FALSE(item(&menu, "Play")->isEnabled());
    EXPECT_FALSE(item(&menu, "Preferences")->isEnabled());
    pick("Stop");
    ASSERT_TRUE(playUntil([&] { return !transport().active(); }));
    EXPECT_EQ(shown(), "Stopped");
    EXPECT_TRUE(offersAsButtons());
    EXPECT_TRUE(item(&menu, "Preferences")->isEnabled());
    EXPECT_TRUE(item(&menu, "Play")->isEnabled());
}

// The CDDB items reach the lookup and the editor; the visualisation item
// switches the meters and the analyser and keeps its mark in step.
TEST_F(MainWindowShell, CddbAndVisualizationItems) {
    openWith(kThreeTracks);
    countCddbRequests();
    CommandMenu& menu = *&form->commandMenu();
    item(&menu, "Get CD Data")->trigger();
    EXPECT_TRUE(form->lookupRunning());
    EXPECT_EQ(getRequests, 1);
    QAction* vis = item(&menu, "Enable Visualization");
    vis->trigger();
    EXPECT_FALSE(vis->isChecked());
    EXPECT_FALSE(form->visualizationEnabled());
    vis->trigger();
    EXPECT_TRUE(vis->isChecked());
    EXPECT_TRUE(form->visualizationEnabled());
    setVisualization(false);
    EXPECT_FALSE(vis->isChecked());
}

// "Preferences" opens the settings dialog; "Close" closes the window.
TEST_F(MainWindowShell, PreferencesAndCloseItems) {
    openWith(kThreeTracks);
    QString title;
    whenModal([&](QWidget* w) {
        title = w->windowTitle();
        static_cast<QDialog*>(w)->reject();
    });
    item(&form->commandMenu(), "Preferences")->trigger();
    EXPECT_EQ(title, "Quavero CD Player Config");
    item(&form->commandMenu(), "Close")->trigger();
    EXPECT_FALSE(form->isVisible());
    act(A::Play); // nothing left to play on: the chain is closed
}

// A right click on the player or equalizer panel opens the command menu;
// one on the display opens the track menu.
TEST_F(MainWindowShell, RightClickOpensTheCommandMenu) {
    openWith(kThreeTracks);
    for (QWidget* panel :
         {static_cast<QWidget*>(&form->controls()), static_cast<QWidget*>(&form->equalizer())}) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(200, 150),
                            panel->mapToGlobal(QPoint(200, 150)));
        QCoreApplication::sendEvent(panel, &e);
        EXPECT_TRUE(form->commandMenu().isVisible()) << panel->objectName().toStdString();
        form->commandMenu().hide();
    }
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5),
                        form->display().textLabel()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(form->display().textLabel(), &e);
    EXPECT_TRUE(form->trackMenu().isVisible());
    EXPECT_FALSE(form->commandMenu().isVisible());
    form->trackMenu().hide();
    EXPECT_EQ(form->trayIcon().contextMenu(), &form->commandMenu());
    EXPECT_EQ(form->trayIcon().toolTip(), "Quavero CD Player Opal Edition");
}

// Each hot key does what its button or item does, with the button's
// condition.
TEST_F(MainWindowShell, HotKeysActLikeTheirButtons) {
    openWith(kThreeTracks);
    countCddbRequests();
    EXPECT_TRUE(key(Qt::Key_C));
    ASSERT_TRUE(playingTrack(0));
    key(Qt::Key_V);
    EXPECT_EQ(transport().state(), player::Transport::State::Paused);
    key(Qt::Key_V);
    EXPECT_TRUE(playingTrack(0));
    key(Qt::Key_B);
    ASSERT_TRUE(playUntil([&] { return isPlaying(1); }));
    key(Qt::Key_Z);
    ASSERT_TRUE(playUntil([&] { return isPlaying(0); }));
    // While playing, Ctrl+P opens nothing.
    EXPECT_FALSE(form->controls().propertiesButton()->isEnabled());
    bool opened = false;
    QPointer<QTimer> watch = whenModal([&](QWidget* w) {
        opened = true;
        static_cast<QDialog*>(w)->reject();
    });
    key(Qt::ControlModifier | Qt::Key_P);
    EXPECT_FALSE(opened);
    delete watch.data();
    key(Qt::Key_X);
    ASSERT_TRUE(playUntil([&] { return !transport().active(); }));
    EXPECT_EQ(shown(), "Stopped");

    // Ctrl+G starts a lookup, which holds the keys until it ends; so does
    // the editor that Ctrl+E opens.
    auto closeDialog = [](QDialog* d) {
        ASSERT_NE(d, nullptr);
        d->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    key(Qt::ControlModifier | Qt::Key_G);
    EXPECT_TRUE(form->lookupRunning());
    key(Qt::ControlModifier | Qt::Key_E);
    EXPECT_EQ(editRequests, 0);
    // Without an e-mail address of the user the lookup first asks for one.
    closeDialog(form->cddbDialog() ? static_cast<QDialog*>(form->cddbDialog())
                                   : static_cast<QDialog*>(form->emailPrompt()));
    EXPECT_FALSE(form->lookupRunning());
    key(Qt::ControlModifier | Qt::Key_E);
    EXPECT_TRUE(form->editorRunning());
    closeDialog(form->discInfoEditor());
    EXPECT_EQ(getRequests, 1);
    EXPECT_EQ(editRequests, 1);
    key(Qt::ControlModifier | Qt::Key_A);
    EXPECT_TRUE(item(&form->commandMenu(), "Allways On Top")->isChecked());
    key(Qt::ControlModifier | Qt::Key_A);
    EXPECT_FALSE(item(&form->commandMenu(), "Allways On Top")->isChecked());

    EXPECT_TRUE(form->controls().propertiesButton()->isEnabled());
    QString title;
    whenModal([&](QWidget* w) {
        title = w->windowTitle();
        // The dialog holds the keys: C does not play behind it.
        EXPECT_FALSE(pressKey(w, Qt::Key_C));
        EXPECT_FALSE(transport().active());
        static_cast<QDialog*>(w)->reject();
    });
    key(Qt::ControlModifier | Qt::Key_P);
    EXPECT_EQ(title, "Quavero CD Player Config");
    EXPECT_TRUE(form->hotKeys().accepting());
}

// C while play is disabled (no disc) does nothing; keys that are not hot
// keys, held keys and keys typed into a text field pass by.
TEST_F(MainWindowShell, HotKeysKeepTheirConditions) {
    apptest::sim("nodisc");
    store("DriveIndex", std::to_string(apptest::simDrive())); // an empty drive
    createForm();
    ASSERT_FALSE(form->strip().button(TitleStrip::Play)->isEnabled());
    const QString before = shown();
    EXPECT_TRUE(key(Qt::Key_C)); // taken, and nothing done
    EXPECT_EQ(shown(), before);
    EXPECT_FALSE(transport().active());
    form.reset();

    openWith(kThreeTracks);
    EXPECT_FALSE(key(Qt::ShiftModifier | Qt::Key_C));
    EXPECT_FALSE(key(Qt::ControlModifier | Qt::Key_C));
    EXPECT_FALSE(key(Qt::Key_N));
    EXPECT_TRUE(pressKey(form.get(), Qt::Key_C, /*autoRepeat=*/true));
    EXPECT_FALSE(transport().active());
    QLineEdit field;
    pressKey(&field, Qt::Key_C);
    EXPECT_EQ(field.text(), "c");
    EXPECT_FALSE(transport().active());

    // A lookup or the editor running (the window's predicate) holds them.
    bool busy = true;
    form->hotKeys().blocked = [&] { return busy; };
    EXPECT_FALSE(key(Qt::Key_C));
    EXPECT_FALSE(transport().active());
    busy = false;
    key(Qt::Key_C);
    EXPECT_TRUE(transport().active());
}

// Another application active: the strip turns silver and X does nothing;
// back in the player, the strip's colour returns and X stops.
TEST_F(MainWindowShell, HotKeysOnlyWhilePlayerIsActive) {
    openWith(kThreeTracks);
    key(Qt::Key_C);
    ASSERT_TRUE(playingTrack(0));
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(form->strip().color(), ui::skin::stripInactive());
    EXPECT_FALSE(key(Qt::Key_X));
    EXPECT_TRUE(playingTrack(0));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(form->strip().color().isValid());
    EXPECT_TRUE(key(Qt::Key_X));
    ASSERT_TRUE(playUntil([&] { return !transport().active(); }));
}

// Dragging against the left edge: with "MultiMon" "0" the window is pulled
// back before each step and never stands more than one step beyond the
// edge; with "1" or nothing stored it goes on. The place is stored.
TEST_F(MainWindowShell, DragAtTheLeftEdgeFollowsMultiMon) {
    struct Case {
        const char* multiMon; // nullptr: not stored
        int left;             // after three steps of -20 from left 5
    } cases[] = {{"0", -20}, {"1", -55}, {nullptr, -55}};
    for (const Case& c : cases) {
        apptest::clearStores();
        if (c.multiMon) store("MultiMon", c.multiMon, platform::Scope::User);
        createForm();
        form->move(5, 100);
        QWidget* strip = &form->strip();
        QPoint at = strip->mapToGlobal(QPoint(150, 10));
        mouse(strip, QEvent::MouseButtonPress, at);
        for (int i = 0; i < 3; ++i) {
            at += QPoint(-20, 0);
            mouse(strip, QEvent::MouseMove, at);
        }
        mouse(strip, QEvent::MouseButtonRelease, at);
        const std::string what = c.multiMon ? c.multiMon : "missing";
        EXPECT_EQ(form->x(), c.left) << what;
        EXPECT_EQ(form->y(), 100) << what;
        EXPECT_EQ(stored("Left"), std::to_string(c.left)) << what;
        EXPECT_EQ(stored("Top"), "100") << what;
        form.reset();
    }
}

// A drag stores where it ends, once: its many steps replace the settings
// file once, at the release, with "Left" and "Top"; a click that moves
// nothing writes nothing. A drag the close cuts short still stores its
// place; a write that fails at the release is shown, the window staying
// where it was dragged.
TEST_F(MainWindowShell, DragStoresItsPlaceOnceAtTheEnd) {
    createForm();
    form->move(100, 100);
    QWidget* strip = &form->strip();
    FileReplacements writes(platform::settingsFile(platform::Scope::Machine));
    auto drag = [&](int steps, bool release) {
        QPoint at = strip->mapToGlobal(QPoint(150, 10));
        mouse(strip, QEvent::MouseButtonPress, at);
        for (int i = 0; i < steps; ++i) {
            at += QPoint(2, 1);
            mouse(strip, QEvent::MouseMove, at);
        }
        if (release) mouse(strip, QEvent::MouseButtonRelease, at);
    };
    drag(40, false);
    EXPECT_EQ(form->pos(), QPoint(180, 140));
    EXPECT_EQ(writes.count(), 0);
    mouse(strip, QEvent::MouseButtonRelease, strip->mapToGlobal(QPoint(150, 10)));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(stored("Left"), "180");
    EXPECT_EQ(stored("Top"), "140");
    drag(0, true);
    EXPECT_EQ(writes.count(), 1);

    drag(5, false);
    form.reset();
    EXPECT_EQ(stored("Left"), "190");
    EXPECT_EQ(stored("Top"), "145");

    createForm();
    form->move(100, 100);
    strip = &form->strip();
    // Root writes through permissions: the folder becomes a file instead.
    const std::string dir = platform::configDir();
    fs::rename(dir, dir + ".away");
    std::ofstream(dir) << "not a folder";
    messages.clear();
    drag(3, true);
    fs::remove(dir);
    fs::rename(dir + ".away", dir);
    EXPECT_EQ(form->pos(), QPoint(106, 103));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(dir))) << messages[0].toStdString();
    EXPECT_EQ(stored("Left"), "190");
}

// The player and equalizer panels drag too; the right button does not.
TEST_F(MainWindowShell, DragSurfacesAndButtons) {
    createForm();
    for (QWidget* surface :
         {static_cast<QWidget*>(&form->controls()), static_cast<QWidget*>(&form->equalizer())}) {
        const QPoint from = form->pos();
        QPoint at = surface->mapToGlobal(QPoint(200, 160));
        mouse(surface, QEvent::MouseButtonPress, at);
        mouse(surface, QEvent::MouseMove, at + QPoint(7, 9));
        mouse(surface, QEvent::MouseButtonRelease, at + QPoint(7, 9));
        EXPECT_EQ(form->pos(), from + QPoint(7, 9));
    }
    const QPoint from = form->pos();
    QPoint at = form->strip().mapToGlobal(QPoint(150, 10));
    mouse(&form->strip(), QEvent::MouseButtonPress, at, Qt::RightButton);
    mouse(&form->strip(), QEvent::MouseMove, at + QPoint(30, 30));
    EXPECT_EQ(form->pos(), from);
}

// Where the compositor places windows (Wayland), a left press on a drag
// surface hands the drag to the compositor's move; the window neither
// moves itself nor stores a place it does not know. Always on top is only
// stored there: changing the flag would map the window anew.
TEST_F(MainWindowShell, CompositorMovesTheWindowWhereItPlacesWindows) {
    store("Left", "5");
    store("Top", "7");
    createForm();
    std::vector<QWindow*> systemMoves;
    const auto fake = [&](bool placesWindows) {
        form->windowSystem.placesWindows = [placesWindows] { return placesWindows; };
        form->windowSystem.startSystemMove = [&](QWindow* w) {
            systemMoves.push_back(w);
            return true;
        };
    };
    fake(true);
    form->move(100, 100);
    for (QWidget* surface :
         {static_cast<QWidget*>(&form->strip()), static_cast<QWidget*>(&form->controls()),
          static_cast<QWidget*>(&form->equalizer())}) {
        systemMoves.clear();
        const QPoint at = surface->mapToGlobal(QPoint(150, 10));
        mouse(surface, QEvent::MouseButtonPress, at, Qt::RightButton);
        mouse(surface, QEvent::MouseButtonRelease, at, Qt::RightButton);
        EXPECT_TRUE(systemMoves.empty());
        mouse(surface, QEvent::MouseButtonPress, at);
        mouse(surface, QEvent::MouseMove, at + QPoint(30, 20));
        mouse(surface, QEvent::MouseButtonRelease, at + QPoint(30, 20));
        ASSERT_EQ(systemMoves.size(), 1u);
        EXPECT_EQ(systemMoves[0], form->windowHandle());
        EXPECT_EQ(form->pos(), QPoint(100, 100));
    }
    QAction* onTop = item(&form->commandMenu(), "Allways On Top");
    onTop->trigger();
    EXPECT_TRUE(onTop->isChecked());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(stored("OnTop"), "1");
    form.reset();
    EXPECT_EQ(stored("Left"), "5");
    EXPECT_EQ(stored("Top"), "7");

    // Where the window places itself, the drag is its own.
    createForm();
    fake(false);
    systemMoves.clear();
    const QPoint at = form->strip().mapToGlobal(QPoint(150, 10));
    const QPoint from = form->pos();
    mouse(&form->strip(), QEvent::MouseButtonPress, at);
    mouse(&form->strip(), QEvent::MouseMove, at + QPoint(3, 4));
    mouse(&form->strip(), QEvent::MouseButtonRelease, at + QPoint(3, 4));
    EXPECT_TRUE(systemMoves.empty());
    EXPECT_EQ(form->pos(), from + QPoint(3, 4));
}

// Always on top: the check mark, the window flag and "OnTop" follow each
// toggle; the disc is not reloaded and the window not moved; a restart
// keeps it.
TEST_F(MainWindowShell, AlwaysOnTopSurvivesARestart) {
    openWith(kThreeTracks);
    form->display().showStatus("marker");
    form->move(40, 50);
    QAction* onTop = item(&form->commandMenu(), "Allways On Top");
    onTop->trigger();
    EXPECT_TRUE(onTop->isChecked());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(stored("OnTop"), "1");
    EXPECT_EQ(shown(), "marker");
    EXPECT_EQ(form->pos(), QPoint(40, 50));

    form.reset();
    createForm();
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(item(&form->commandMenu(), "Allways On Top")->isChecked());
    key(Qt::ControlModifier | Qt::Key_A);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(stored("OnTop"), "0");
    form.reset();
    createForm();
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(item(&form->commandMenu(), "Allways On Top")->isChecked());
}

// The hide button hides the window into the tray; a double click on the
// icon shows it at its stored place with the disc list taken up again
// (not while playing). Without a status area it minimises instead.
TEST_F(MainWindowShell, HideIntoTheTrayAndRestore) {
    openWith(kThreeTracks);
    form->statusAreaAvailable = [] { return true; };
    // The place a drag stored is where the window comes back.
    form->move(10, 20);
    const QPoint at = form->strip().mapToGlobal(QPoint(150, 10));
    mouse(&form->strip(), QEvent::MouseButtonPress, at);
    mouse(&form->strip(), QEvent::MouseMove, at + QPoint(20, 20));
    mouse(&form->strip(), QEvent::MouseButtonRelease, at + QPoint(20, 20));
    form->strip().button(TitleStrip::Hide)->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->trayIcon().isVisible());
    form->move(200, 210);
    form->display().showStatus("marker");
    emit form->trayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->pos(), QPoint(30, 40));
    ASSERT_TRUE(waitFor([&] { return !form->player().discReading(); }));
    EXPECT_EQ(shown(), "Disc Inserted");

    // A single click shows nothing.
    form->strip().button(TitleStrip::Hide)->click();
    emit form->trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(form->isVisible());
    emit form->trayIcon().activated(QSystemTrayIcon::DoubleClick);

    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    form->strip().button(TitleStrip::Hide)->click();
    emit form->trayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(playingTrack(0));
    EXPECT_EQ(shown(), "Playing Track 1");

    form->statusAreaAvailable = [] { return false; };
    form->strip().button(TitleStrip::Hide)->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
}

// The about box names the player, its version and the libraries with their
// licences; OK closes it.
TEST_F(MainWindowShell, AboutBoxShowsNameVersionAndLibraries) {
    createForm();
    QStringList texts;
    bool isAbout = false;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<AboutBox*>(w);
        isAbout = box != nullptr;
        if (box) texts = box->texts();
        if (auto* ok = w->findChild<QAbstractButton*>("aboutOk"))
            ok->click();
        else
            static_cast<QDialog*>(w)->reject();
    });
    form->controls().aboutButton()->click();
    ASSERT_TRUE(isAbout);
    EXPECT_FALSE(QApplication::activeModalWidget());
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains("Quavero CD Player - Opal Edition"));
    EXPECT_TRUE(all.contains("Version " + AboutBox::version()));
    EXPECT_FALSE(AboutBox::version().isEmpty());
    for (const char* needle :
         {"Qt ", "LGPL-3.0", "libcdio", "GPL-3.0-or-later", "ALSA", "LGPL-2.1-or-later"})
        EXPECT_TRUE(all.contains(needle)) << needle;
}

// Left and Right move the play 5 s back and forth within the track while it
// plays, as the buttons' keys do; a slider or knob with the focus keeps
// its arrows.
TEST_F(MainWindowShell, ArrowKeysSeekWithinTheTrack) {
    openWith("disc 150,3000/6000");
    key(Qt::Key_Right); // stopped: nothing to move
    EXPECT_FALSE(form->player().transport().active());
    key(Qt::Key_C);
    ASSERT_TRUE(playingTrack(0));
    ASSERT_TRUE(playUntil([&] { return form->player().transport().positionMs() >= 1000; }));
    const int64_t at = form->player().transport().positionMs();
    EXPECT_TRUE(key(Qt::Key_Right));
    ASSERT_TRUE(playingTrack(0));
    EXPECT_NEAR(double(form->player().transport().positionMs()), double(at + 5000), 14);
    EXPECT_TRUE(key(Qt::Key_Left));
    ASSERT_TRUE(playingTrack(0));
    EXPECT_NEAR(double(form->player().transport().positionMs()), double(at), 14);
    EXPECT_TRUE(key(Qt::Key_Left)); // before the start: the start
    ASSERT_TRUE(playingTrack(0));
    EXPECT_EQ(form->player().transport().positionMs(), 0);

    form->controls().volumeKnob()->setFocus();
    const int volume = form->controls().volumeKnob()->value();
    EXPECT_FALSE(pressKey(form->controls().volumeKnob(), QKeyCombination(Qt::Key_Right)));
    EXPECT_NE(form->controls().volumeKnob()->value(), volume);
    EXPECT_EQ(form->player().transport().positionMs(), 0);
}

// Pause and resume as people expect: Play goes on with a paused play, and
// the space bar toggles (a focused button keeps it). The track menu marks
// the track that plays and the tray's hint names it; after Stop the
// read-outs are those of the track play would start from.
TEST_F(MainWindowShell, PlayResumesSpaceTogglesAndTheTrackIsMarked) {
    openWith("disc 150,225,450/600"); // 1, 3 and 2 seconds
    auto marked = [&] {
        int n = -1;
        QList<QAction*> items = form->trackMenu().actions();
        for (int i = 0; i < items.size(); ++i)
            if (items[i]->isChecked()) n = i;
        return n;
    };
    EXPECT_TRUE(key(Qt::Key_Space));
    ASSERT_TRUE(playingTrack(0));
    EXPECT_EQ(marked(), 0);
    EXPECT_EQ(form->trayIcon().toolTip(), QString(TrayIcon::Hint) + "\nPlaying Track 1");
    key(Qt::Key_Space);
    EXPECT_EQ(transport().state(), player::Transport::State::Paused);
    EXPECT_EQ(shown(), "Paused");
    EXPECT_TRUE(form->strip().button(TitleStrip::Play)->isEnabled());
    form->strip().button(TitleStrip::Play)->click();
    EXPECT_TRUE(playingTrack(0));
    EXPECT_EQ(shown(), "Playing Track 1");
    form->strip().button(TitleStrip::Pause)->setFocus();
    EXPECT_FALSE(key(Qt::Key_Space)) << "the focused button takes it";
    form->setFocus();

    // The button paused the play, and the next track is taken paused; the
    // space bar goes on with it.
    EXPECT_EQ(transport().state(), player::Transport::State::Paused);
    key(Qt::Key_B);
    ASSERT_TRUE(waitFor([&] { return started() && transport().currentTrack() == 1; }));
    EXPECT_EQ(shown(), "Paused");
    key(Qt::Key_Space);
    ASSERT_TRUE(playUntil([&] { return isPlaying(1); }));
    EXPECT_EQ(marked(), 1);
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackTime), "00:03");
    key(Qt::Key_X);
    ASSERT_TRUE(playUntil([&] { return !transport().active(); }));
    EXPECT_EQ(marked(), -1);
    EXPECT_EQ(form->trayIcon().toolTip(), TrayIcon::Hint);
    EXPECT_EQ(form->display().readout(DisplayPanel::PlayTime), "00:00");
    // Stopped, the play starts again from track 1, whose length shows.
    EXPECT_EQ(transport().currentTrack(), 0);
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackTime), "00:01");
    EXPECT_EQ(form->display().trackNumber(), "1");
}
