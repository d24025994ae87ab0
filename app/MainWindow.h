// SPDX-License-Identifier: MIT
#pragma once

#include "app/MainWindowControls.h"
#include "app/PlayerSettings.h"
#include "discinfo/TitleSources.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QTimer;

namespace stream {
class CdReader;
}
namespace eq {
class Equalizer;
}
namespace platform {
class TickTimer;
}
namespace player {
class Player;
class Transport;
} // namespace player
namespace mixer {
class MixerDevice;
class AudioLine;
class VolumeControl;
class PanControl;
} // namespace mixer
namespace ui {
class LevelMeterWidget;
class SpectrumWidget;
class SkinTextButton;
class SkinSlider;
class SkinKnob;
} // namespace ui
class QLabel;

namespace app {

class CommandMenu;
class ControlPanel;
class EqualizerPanel;
class HotKeys;
class TitleStrip;
class PlayerActions;
class TrayIcon;
class CddbDialog;
class EmailPrompt;
class DiscInfoEditor;

// The player window: a view of the player model, which owns the transport
// and its stream chain; the window owns the two timers, its buttons drive
// the player, and its poll shows the read-outs and has the player look at
// the drive. Every handler runs on the main thread; the timers and the
// transport hand their events to it. Handlers take the sender that
// triggered them: nullptr means "not from a click" (a hot key or another
// routine), which repaints a waiting message at once instead of letting the
// event loop run.
//
// Fields are public, as a form's published fields are: the behaviour tests
// read them and drive the handlers directly.
class MainWindow : public QWidget, public MainWindowControls {
    Q_OBJECT
  public:
    // Settings key under Scope::Machine (and Scope::User for
    // "MultiMon").
    static const char* const SettingsKey;

    // args: the command line, program name first. Runs initialise.
    explicit MainWindow(const QStringList& args, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- Components ----
    // The model the window shows and drives.
    player::Player& player() { return *player_; }
    // The player model; the window is one of its listeners.
    std::unique_ptr<player::Player> player_;
    player::Transport* transport_ = nullptr; // player_'s
    // player_'s drive reader and equalizer.
    stream::CdReader* cdReader_ = nullptr;
    eq::Equalizer* equalizer_ = nullptr;
    std::unique_ptr<platform::TickTimer> pollTimer_;
    std::unique_ptr<QTimer> visTimer_;

    // ---- State ----
    struct TrackItem {
        QString caption; // "Track n" or the track's title
        QString kind;    // "audio" or "data"
        QString length;  // H:MM:SS
    };
    // The drive cannot be opened, as the player's disc says.
    bool deviceUnavailable_ = false;
    QString discTitle_;
    std::vector<TrackItem> trackList_;
    bool skipNextShow_ = false;
    QString pausedText_;
    bool pausedScroll_ = false;
    int pausedStep_ = 0;
    bool dragging_ = false;
    int dragX_ = 0;
    int dragY_ = 0;
    // The analyser's style number (the analyser comes later).
    int spectrumTag_ = 0;
    bool onTop_ = false;

    // ---- Lifecycle ----
    void initialise(const QStringList& args);
    void loadSettings();
    void onShown();
    void onClosing();

    // ---- Transport ----
    // The player's actions: one per command, shared by the buttons, the
    // menus and the hot keys.
    PlayerActions& actions() { return *actions_; }
    void onPlayClicked();
    void onStopClicked();
    void onPauseClicked();
    void onNextClicked();
    void onPrevClicked();
    void onEjectClicked();
    void onTrackClicked(int tag);
    void onTrackStarting(int track);
    // The arrow keys: 5 s back or forward within the track heard.
    void onSeekBack();
    void onSeekForward();
    // The display and the meters' hint for track playing (or paused).
    void showPlayingTitle(int track);
    void onOutputStarted(int track);
    void onOutputStopped(int track);
    void onStartFailed();
    // The read-outs, then (while stopped) the player's look at the drive.
    void onPollTick(void* sender);
    void onVisTick(void* sender);
    // Has the player read the drive again (the settings may have changed
    // it); its announcement shows the disc.
    void loadDisc();
    // What the player found in the drive (its discChanged): the track list,
    // the track menu, the read-outs and the display. Nothing during a play.
    void showDisc();
    void showNoDisc();

    // ---- Track list and read-outs, from the player's disc ----
    // The track menu and the titles (the player's titlesChanged).
    void applyDiscInfo();
    void showDiscTime();
    void showInDisplay(const QString& text);

    // ---- Window ----
    void onHeightClicked();
    void onCloseClicked();

    // Where message boxes go. Tests replace it to collect the texts.
    static std::function<void(const QString& text)> messageHandler;
    static void showMessage(const QString& text);

    // ---- Window behaviour and shell (MainWindowShell.cpp) ----
    CommandMenu* commandMenu_ = nullptr;
    HotKeys* shortcuts_ = nullptr;
    TrayIcon* trayIcon_ = nullptr;
    // Whether the desktop has a status area for the tray icon (without one
    // the hide button minimises). Tests replace it.
    std::function<bool()> statusAreaAvailable;
    void setupShell();
    void onApplicationDeactivated();
    void onApplicationActivated();
    void onHideClicked();
    void onTrayDoubleClicked();
    void onOnTopClicked();
    void onAboutClicked();
    void onPropertiesClicked();

    // ---- Equalizer panel and visualisation (MainWindowEqualizer.cpp,
    // MainWindowVisuals.cpp) ----
    ui::SpectrumWidget* analyser_ = nullptr;
    // The equalizer panel.
    EqualizerPanel& equalizer() { return *eqPanel_; }
    // Creates the meters and the analyser and sets them and the equalizer
    // panel from the loaded settings and preset.
    void setupEqualizerAndVisuals();
    void onPreAmpChanged(int value);
    void onVisStyleClicked();
    void onAnalyserClicked();
    // The command menu's "Enable Visualization": meters and analyser on/off.
    void setVisualizationEnabled(bool on);
    bool visualizationEnabled() const;
    void applySpectrumTag();

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void buildChain();
    void connectControls();
    // Runs a handler as the application's general error handler would: an
    // error that escapes shows its text and the program goes on.
    void guarded(const std::function<void()>& fn);
    // Sets a status text with autoScroll off and paints it at once.
    void showStatus(const QString& text);
    void setLevelHint(const QString& text);
    // The display and the buttons of a play that has ended.
    void showStopped();
    // After play or a track picked while stopped: the buttons of a started
    // play, or of one that found nothing to play.
    void showStartResult();
    // Has the player read the titles again (the information file may have
    // been written elsewhere meanwhile); its announcement shows them.
    void reloadTitles();
    // Next or previous: while stopped only the track play starts from moves.
    void step(bool forward);
    QString trackLengthText(int i) const; // MM:SS of track i
    void onStripMousePressed(QMouseEvent* e);
    void onStripMouseMoved(QMouseEvent* e);
    void onStripMouseReleased(QMouseEvent* e);
    // Writes where a drag has left the window, once per drag.
    void endDrag();

    bool closed_ = false;
    PlayerActions* actions_ = nullptr;
    EqualizerPanel* eqPanel_ = nullptr;
    // Read at start and after the settings dialog's OK; what the window
    // changes is written through it.
    PlayerSettings settings_;

    // ---- CDDB lookup, title editor and CD-Text (MainWindowCddb.cpp) ----
  public:
    // "Get CD Data": looks the disc up on the title sources of the settings
    // ("TitleSources", "MusicBrainzServer", "CddbServer", "CddbUser"); on
    // success stores the titles under the disc's identifier and shows them.
    // When a CDDB server is among the sources and "CddbUser" is not an
    // e-mail address it first asks for one (emailPrompt_) and stores it;
    // cancelled, nothing is sent. One at a time; returns at once.
    void getCdData();
    // "Edit CD Data": the title editor for the disc; shows what it saved.
    void editCdData();
    bool lookupRunning() const;
    bool editorRunning() const;

    QPointer<CddbDialog> cddbDialog_;
    QPointer<EmailPrompt> emailPrompt_;
    QPointer<DiscInfoEditor> discInfoEditor_;
    // The lookup's time limits; tests shorten them.
    struct CddbTimings {
        int silenceMs = 30000;
        int quitGraceMs = 2000;
        int errorPauseMs = 2000;
    } cddbTimings_;

  private:
    class PlayerEvents;
    std::unique_ptr<PlayerEvents> playerEvents_;

    void setupCddb();
    void startLookup(const std::vector<discinfo::TitleSource>& sources);

  public:
    // The player panel's controls: its buttons, volume and pan.
    ControlPanel& controls() { return *controlPanel_; }
    // The card's volume control; nullptr while there is no mixer.
    mixer::VolumeControl* volumeControl() const;

  private:
    ControlPanel* controlPanel_ = nullptr;
    TitleStrip* strip_ = nullptr;

  public:
    // The title strip: the transport buttons, the meters and the window's
    // own buttons.
    TitleStrip& strip() { return *strip_; }
};

} // namespace app
