// SPDX-License-Identifier: MIT
#pragma once

#include "app/DisplayPanel.h"
#include "app/PlayerActions.h"
#include "app/PlayerSettings.h"
#include "app/WindowPlacement.h"
#include "discinfo/TitleSources.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QMouseEvent;

namespace platform {
class TickTimer;
}
namespace player {
class Player;
}
namespace mixer {
class VolumeControl;
}
namespace ui {
class TitleStripMenu;
}

namespace app {

class CommandMenu;
class ControlPanel;
class EqualizerPanel;
class HotKeys;
class TitleStrip;
class TrayIcon;
class VisualsClock;
class CddbDialog;
class EmailPrompt;
class DiscInfoEditor;

// The player window: a view of the player model, which owns the transport,
// its stream chain and the disc. The window is made of four panels that own
// their controls (the title strip, the display, the controls under it and
// the equalizer), the player's actions (one per command, shared by the
// buttons, the command menu, the tray icon's menu and the hot keys, enabled
// from the model's commands), the track menu and the command menu. It
// shows what the model announces, and its poll shows the play time and has
// the model look at the drive. Main thread only.
class MainWindow : public QWidget {
    Q_OBJECT
  public:
    // Settings key under Scope::Machine (and Scope::User for
    // "MultiMon").
    static const char* const SettingsKey;

    // args: the command line, program name first.
    explicit MainWindow(const QStringList& args, QWidget* parent = nullptr);
    ~MainWindow() override;
    // Plays from drive index (of player().drives()) for this run, in place of
    // the configured drive; the settings keep theirs, and the settings
    // dialog's OK goes back to them. Not during a play.
    void useDrive(int index);
    // Starts the disc as the Play button would, once the drive thread has
    // taken it up (at once when it has); nothing when the drive holds no
    // audio disc then.
    void playWhenLoaded();
    // A disc handed over by a later start, as drive index: the play under
    // way ends, the drive becomes this run's (as useDrive), and its disc is
    // taken up and plays from its first track. Returns why not when it
    // holds no audio disc (the window shows it as for any disc); throws when
    // the chain refuses the drive.
    QString playHandedDisc(int index);

    // ---- The model and the parts of the view ----
    player::Player& player() { return *player_; }
    PlayerActions& actions() { return *actions_; }
    TitleStrip& strip() { return *strip_; }
    DisplayPanel& display() { return *display_; }
    ControlPanel& controls() { return *controlPanel_; }
    EqualizerPanel& equalizer() { return *eqPanel_; }
    // The track menu, on a right click on the display and the meters.
    QMenu& trackMenu();
    // The command menu, on a right click on the panels and the tray icon.
    CommandMenu& commandMenu() { return *commandMenu_; }
    TrayIcon& trayIcon() { return *trayIcon_; }
    HotKeys& hotKeys() { return *shortcuts_; }
    // The card's volume control; nullptr while there is no mixer.
    mixer::VolumeControl* volumeControl() const;
    // Whether the meters and the analyser run ("Enable Visualization").
    bool visualizationEnabled() const;
    // Whether their 30 ms tick runs: only while the shown window has
    // something moving on it.
    bool visualsTicking() const;

    // ---- Titles ----
    // A lookup (or the e-mail prompt before it) or the title editor is open;
    // the open one, or nullptr.
    bool lookupRunning() const;
    bool editorRunning() const;
    CddbDialog* cddbDialog() const;
    EmailPrompt* emailPrompt() const;
    DiscInfoEditor* discInfoEditor() const;
    // The lookup's time limits.
    struct CddbTimings {
        int silenceMs = 30000;
        int quitGraceMs = 2000;
        int deadlineMs = 30000; // each source's whole answer
    };
    void setCddbTimings(const CddbTimings& t) { cddbTimings_ = t; }

    // Where message boxes go. Tests replace it to collect the texts.
    static std::function<void(const QString& text)> messageHandler;
    static void showMessage(const QString& text);
    // Whether the desktop has a status area for the tray icon (without one
    // the hide button minimises). Tests replace it.
    std::function<bool()> statusAreaAvailable;
    // Where the window may place itself, and the compositor's move where it
    // may not. Tests replace it.
    WindowSystem windowSystem = WindowSystem::current();

    // Shows the window again, from the tray, minimised or behind other
    // windows, and asks for the focus: the tray icon's double click, a
    // second start and the desktop bus's Raise.
    void bringBack();

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    static constexpr int kWidth = 348;
    static constexpr int kStripHeight = 21;
    static constexpr int kPanelHeight = 169;
    class PlayerEvents;
    friend class PlayerEvents;

    // ---- Building ----
    void buildChain();
    void buildPanels();
    void connectControls();
    void setupShell();
    void setupVisuals();
    void initialise(const QStringList& args);
    void loadSettings();
    // Runs a handler as the application's general error handler would: an
    // error that escapes shows its text and the program goes on.
    void guarded(const std::function<void()>& fn);
    // A triggered action c runs handler, guarded.
    void onAction(PlayerActions::Command c, void (MainWindow::*handler)());

    // ---- Lifecycle ----
    void onShown();
    void onClosing();
    int fullHeight() const;

    // ---- Transport ----
    void onPlayClicked();
    void onStopClicked();
    void onPauseClicked();
    void onPlayPause();
    void onNextClicked();
    void onPrevClicked();
    void onEjectClicked();
    void onTrackClicked(int tag);
    // The arrow keys: 5 s back or forward within the track heard.
    void onSeekBack();
    void onSeekForward();
    // Next or previous: while stopped only the track play starts from moves.
    void step(bool forward);
    void onTrackStarting(int track);
    void onOutputStarted(int track);
    void onOutputStopped();
    void onStartFailed();
    // The display and the meters' hint for track playing (or paused).
    void showPlayingTitle(int track);
    // The display of a play that has ended.
    void showStopped();
    // After play or a track picked while stopped: the display of a play
    // that found nothing to play.
    void showStartResult();
    // "Paused" in the display, and back to what it showed.
    void showPaused();
    void showResumed();
    // The read-outs, then (while stopped) the player's look at the drive.
    void onPollTick();

    // ---- The disc, from the player ----
    // Has the player read the drive again (the settings may have changed
    // it); its announcement shows the disc.
    void loadDisc();
    // Has the player read the titles again (the information file may have
    // been written elsewhere meanwhile); its announcement shows them.
    void reloadTitles();
    // What the player found in the drive (its discChanged): the track list,
    // the track menu, the read-outs and the display. Nothing during a play.
    void showDisc();
    void showNoDisc();
    // The track menu and the titles (the player's titlesChanged).
    void applyDiscInfo();
    void showDiscTime();
    QString trackLengthText(int i) const; // MM:SS of track i
    void setLevelHint(const QString& text);
    // The track menu's item of track, with what the player could not read of it.
    void showReadReport(int track);
    // Marks track (-1: none) in the track menu; what: the tray's hint for it.
    void markPlaying(int track, const QString& what);

    // ---- Window and shell ----
    void onHeightClicked();
    void onCloseClicked();
    void onApplicationDeactivated();
    void onApplicationActivated();
    void onHideClicked();
    void onTrayDoubleClicked();
    void onOnTopClicked();
    void onAboutClicked();
    void onPropertiesClicked();
    void onStripMousePressed(QMouseEvent* e);
    void onStripMouseMoved(QMouseEvent* e);
    void onStripMouseReleased(QMouseEvent* e);
    // Writes where a drag has left the window, once per drag.
    void endDrag();

    // ---- Visualisation and equalizer ----
    void onPreAmpChanged(int value);
    void onVisStyleClicked();
    void setVisualizationEnabled(bool on);

    // ---- Titles ----
    // "Get CD Data": looks the disc up on the title sources of the settings
    // ("TitleSources", "MusicBrainzServer", "CddbServer", "CddbUser"); on
    // success stores the titles under the disc's identifier and shows them.
    // When a CDDB server is among the sources and "CddbUser" is not an
    // e-mail address it first asks for one (emailPrompt_) and stores it;
    // cancelled, nothing is sent. One at a time; returns at once.
    void getCdData();
    // "Edit CD Data": the title editor for the disc; shows what it saved.
    void editCdData();
    void startLookup(const std::vector<discinfo::TitleSource>& sources);

    // ---- Parts ----
    std::unique_ptr<player::Player> player_;
    std::unique_ptr<PlayerEvents> playerEvents_;
    std::unique_ptr<platform::TickTimer> pollTimer_;
    std::unique_ptr<VisualsClock> visClock_;
    PlayerActions* actions_ = nullptr;
    TitleStrip* strip_ = nullptr;
    ControlPanel* controlPanel_ = nullptr;
    DisplayPanel* display_ = nullptr;
    EqualizerPanel* eqPanel_ = nullptr;
    ui::TitleStripMenu* trackMenu_ = nullptr;
    CommandMenu* commandMenu_ = nullptr;
    HotKeys* shortcuts_ = nullptr;
    TrayIcon* trayIcon_ = nullptr;
    QPointer<CddbDialog> cddbDialog_;
    QPointer<EmailPrompt> emailPrompt_;
    QPointer<DiscInfoEditor> discInfoEditor_;
    CddbTimings cddbTimings_;

    // ---- State ----
    // Read at start and after the settings dialog's OK; what the window
    // changes is written through it.
    PlayerSettings settings_;
    // What the display showed when the play was paused.
    DisplayPanel::Snapshot paused_;
    // The drive cannot be opened, as the player's disc says.
    bool deviceUnavailable_ = false;
    // What to do about it has been said (once a run, not at every poll).
    bool driveAdviceShown_ = false;
    // The disc title and the track captions ("Track n" or the title) shown.
    QString discTitle_;
    std::vector<QString> trackCaptions_;
    // The track menu's items of the tracks, by track.
    std::vector<QAction*> trackItems_;
    bool skipNextShow_ = false;
    bool dragging_ = false;
    int dragX_ = 0;
    int dragY_ = 0;
    // The analyser's style number.
    int spectrumTag_ = 0;
    bool closed_ = false;
    bool playOnLoad_ = false;
};

} // namespace app
