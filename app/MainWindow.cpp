// SPDX-License-Identifier: MIT
#include "app/MainWindow.h"

#include "app/ControlPanel.h"
#include "app/DisplayPanel.h"
#include "app/EqualizerPanel.h"
#include "app/Guarded.h"
#include "app/HotKeys.h"
#include "app/PlayerActions.h"
#include "app/TitleStrip.h"
#include "app/TrayIcon.h"
#include "app/VisualsClock.h"
#include "app/WindowPlacement.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/Msf.h"
#include "eq/Equalizer.h"
#include "eq/PlayerPreset.h"
#include "mixer/VolumeControl.h"
#include "platform/TickTimer.h"
#include "player/Player.h"
#include "player/Transport.h"
#include "ui/SkinKnob.h"
#include "ui/TitleStripMenu.h"
#include "ui/ToolTipStyle.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace app {

const char* const MainWindow::SettingsKey = "\\Software\\Orvo Inc.\\QPX\\Opal 1.0\\";

std::function<void(const QString&)> MainWindow::messageHandler;

namespace {

QString fromBytes(const std::string& bytes) {
    return QString::fromStdString(discinfo::discTextToUtf8(bytes));
}

} // namespace

void MainWindow::showMessage(const QString& text) {
    if (messageHandler)
        messageHandler(text);
    else
        QMessageBox::information(nullptr, QApplication::applicationName(), text);
}

MainWindow::MainWindow(const QStringList& args, QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle("Quavero CD Player - Opal Edition");
    buildChain();
    buildPanels();
    ui::applyToolTipStyle();
    connectControls();
    initialise(args);
    setupVisuals();
    setupShell();
}

// The player's announcements, each handled as a click's would be: a failure
// in a handler is shown, not thrown into the player.
class MainWindow::PlayerEvents : public player::PlayerListener {
  public:
    explicit PlayerEvents(MainWindow& w) : w_(w) {}
    void playStarting(int track) override {
        w_.guarded([&] {
            w_.onTrackStarting(track);
            showStart(track);
        });
    }
    void trackHeard(int track) override {
        heard_ = track;
        w_.guarded([&] { w_.onOutputStarted(track); });
    }
    void playStopped() override {
        heard_ = -1;
        w_.guarded([&] { w_.onOutputStopped(); });
    }
    void startFailed(const std::string&) override {
        heard_ = -1;
        w_.guarded([&] { w_.onStartFailed(); });
    }
    void stateChanged() override {
        const State before = state_;
        state_ = w_.player_->state();
        // The read-outs follow a play; nothing ticks without one.
        if (w_.pollTimer_) w_.pollTimer_->setEnabled(w_.player_->active() && !w_.closed_);
        w_.guarded([&] { showCommand(before, state_); });
    }
    // Errors of the chain's threads (a read error mid-track, a device that
    // fails) are shown as every other error is.
    void errorRaised(const std::string& message) override {
        showMessage(QString::fromStdString(message));
    }
    // The buttons, the menus and the hot keys offer what the player can do.
    void commandsChanged() override { w_.actions_->update(w_.player_->commands()); }
    // While stopped the track number follows the track play starts from,
    // however it was moved (the window's buttons or the desktop's keys).
    void selectionMoved(int track) override {
        if (!w_.trackCaptions_.empty()) w_.display_->setTrackNumber(QString::number(track + 1));
    }
    void discChanged() override {
        w_.guarded([&] { w_.showDisc(); });
    }
    // The drive thread reads a disc, which may take a spinning-up drive
    // seconds; the window goes on meanwhile.
    void discReading() override {
        if (!w_.player_->active()) w_.display_->showStatus("Reading Disc...Wait");
    }
    void titlesChanged() override {
        w_.guarded([&] { w_.applyDiscInfo(); });
    }
    void readReportChanged(int track) override {
        w_.guarded([&] { w_.showReadReport(track); });
    }
    void deEmphasisChanged() override {
        w_.guarded([&] {
            if (w_.player_->started()) w_.showPlayingTitle(w_.player_->currentTrack());
        });
    }

  private:
    using State = player::Transport::State;

    // A command given elsewhere (on the desktop bus) shows what the window's
    // own button shows for it. The window's handlers put their text up
    // before the command runs: a waiting text, or "Paused", already there
    // stays.
    bool waiting() const {
        const QString shown = w_.display_->text();
        return shown == "Starting...Wait" || shown == "Seeking...Wait" ||
               shown == "Stopping...Wait";
    }

    // A run from rest is a play; any other but one within the track heard
    // (a seek) is a jump to another track.
    void showStart(int track) {
        // A paused play's jump lands paused: "Paused" stays.
        if (waiting() || w_.player_->paused()) return;
        if (state_ == State::Stopped)
            w_.display_->showStatus("Starting...Wait");
        else if (track != heard_)
            w_.display_->showStatus("Seeking...Wait");
    }

    void showCommand(State before, State now) {
        const bool paused = w_.display_->text() == "Paused";
        switch (now) {
        case State::Changing:
            // The running output stops first: the jump shows at once.
            if (w_.player_->currentTrack() != heard_ && !waiting())
                w_.display_->showStatus("Seeking...Wait");
            break;
        case State::Stopping:
            if (!waiting()) w_.display_->showStatus("Stopping...Wait");
            break;
        case State::Paused:
            if (!paused) w_.showPaused();
            break;
        case State::Starting:
        case State::Playing:
            if (before == State::Paused && paused) w_.showResumed();
            break;
        case State::Stopped:
            break;
        }
    }

    MainWindow& w_;
    State state_ = State::Stopped;
    int heard_ = -1; // the track heard in the play under way
};

MainWindow::~MainWindow() {
    if (!closed_) onClosing();
    // Tear the chain down tail first, while every link is still alive.
    visClock_.reset();
    pollTimer_.reset();
    if (player_) player_->removeListener(playerEvents_.get());
    player_.reset();
}

void MainWindow::buildChain() {
    player_ = std::make_unique<player::Player>();

    playerEvents_ = std::make_unique<PlayerEvents>(*this);
    player_->addListener(playerEvents_.get());

    pollTimer_ = std::make_unique<platform::TickTimer>();
    pollTimer_->beginLoading();
    // Posted straight to the main thread: a tick thread of its own that
    // then waits for the main thread would only add two wake-ups a tick.
    pollTimer_->setDelivery(platform::Delivery::MainThread);
    pollTimer_->setEnabled(false);
    pollTimer_->setInterval(250);
    pollTimer_->setOnTimer([this](void*) { guarded([&] { onPollTick(); }); });
    pollTimer_->loaded();

    // The visualisation tick is a timer of the main thread's own event loop:
    // the thread that handles it is the one it wakes, 33 times a second, and
    // only while the window shows something moving.
    visClock_ = std::make_unique<VisualsClock>(
        *player_, *this, [this] { guarded([&] { player_->triggerVisuals(); }); });
}

// The three panels one under the other, the display on the second.
void MainWindow::buildPanels() {
    setFixedWidth(kWidth);
    strip_ = new TitleStrip(this);
    strip_->setGeometry(0, 0, kWidth, kStripHeight);
    controlPanel_ = new ControlPanel(this);
    controlPanel_->setGeometry(0, kStripHeight, kWidth, kPanelHeight);
    controlPanel_->onMessage = showMessage;
    player_->attachVolume(&controlPanel_->volumeControl());
    display_ = new DisplayPanel(controlPanel_);
    display_->setGeometry(4, 4, 340, 112);
    eqPanel_ =
        new EqualizerPanel(player_->equalizer(), discinfo::programDir() + "default.eqs", this);
    eqPanel_->setGeometry(0, kStripHeight + kPanelHeight, kWidth, kPanelHeight);
    eqPanel_->onError = showMessage;
    trackMenu_ = new ui::TitleStripMenu("TRACKS", this);
    trackMenu_->setObjectName("trackMenu");
    auto popUp = [this](const QPoint& at) { trackMenu_->popup(at); };
    connect(strip_, &TitleStrip::trackMenuRequested, this, popUp);
    connect(display_, &DisplayPanel::trackMenuRequested, this, popUp);
    setFixedHeight(fullHeight());
}

int MainWindow::fullHeight() const {
    return strip_->height() + controlPanel_->height() + eqPanel_->height();
}

QMenu& MainWindow::trackMenu() {
    return *trackMenu_;
}

void MainWindow::connectControls() {
    using A = PlayerActions;
    actions_ = new PlayerActions(this);
    actions_->bind(strip_->button(TitleStrip::Previous), A::Previous);
    actions_->bind(strip_->button(TitleStrip::Stop), A::Stop);
    actions_->bind(strip_->button(TitleStrip::Play), A::Play);
    actions_->bind(strip_->button(TitleStrip::Pause), A::Pause);
    actions_->bind(strip_->button(TitleStrip::Next), A::Next);
    actions_->bind(strip_->button(TitleStrip::Eject), A::Eject);
    onAction(A::Previous, &MainWindow::onPrevClicked);
    onAction(A::Stop, &MainWindow::onStopClicked);
    onAction(A::Play, &MainWindow::onPlayClicked);
    onAction(A::Pause, &MainWindow::onPauseClicked);
    onAction(A::Next, &MainWindow::onNextClicked);
    onAction(A::Eject, &MainWindow::onEjectClicked);
    onAction(A::PlayPause, &MainWindow::onPlayPause);
    onAction(A::SeekBack, &MainWindow::onSeekBack);
    onAction(A::SeekForward, &MainWindow::onSeekForward);
    onAction(A::Close, &MainWindow::onCloseClicked);
    actions_->bind(strip_->button(TitleStrip::Close), A::Close);
    connect(strip_->button(TitleStrip::Height), &QAbstractButton::clicked, this,
            [this] { guarded([&] { onHeightClicked(); }); });

    for (ui::SkinPanel* panel :
         {static_cast<ui::SkinPanel*>(strip_), static_cast<ui::SkinPanel*>(controlPanel_),
          static_cast<ui::SkinPanel*>(eqPanel_)}) {
        connect(panel, &ui::SkinPanel::mousePressed, this,
                [this](QMouseEvent* e) { onStripMousePressed(e); });
        connect(panel, &ui::SkinPanel::mouseMoved, this,
                [this](QMouseEvent* e) { onStripMouseMoved(e); });
        connect(panel, &ui::SkinPanel::mouseReleased, this,
                [this](QMouseEvent* e) { onStripMouseReleased(e); });
    }
}

void MainWindow::guarded(const std::function<void()>& fn) {
    runGuarded(fn, showMessage);
}

void MainWindow::onAction(PlayerActions::Command c, void (MainWindow::*handler)()) {
    connect(actions_->action(c), &QAction::triggered, this,
            [this, handler] { guarded([&] { (this->*handler)(); }); });
}

// ---- Lifecycle ------------------------------------------------------------

void MainWindow::initialise(const QStringList& args) {
    if (args.size() > 1 && args[1] == "/play") showMessage(args.size() > 2 ? args[2] : QString());

    try {
        loadSettings();
    } catch (const std::exception&) {
        showMessage("Error while loading settings ! ");
    }

    setFixedHeight(fullHeight());

    const std::string presets = discinfo::programDir() + "default.eqs";
    std::string presetProblem;
    if (eq::loadPlayerPreset(player_->equalizer(), presets, presetProblem) ==
        eq::PresetLoad::Damaged)
        std::fprintf(stderr, "opal: %s: %s; set aside, default bands used\n", presets.c_str(),
                     presetProblem.c_str());

    setWindowFlag(Qt::WindowStaysOnTopHint, settings_.onTop == 1);

    if (settings_.preAmp) player_->setPreAmp(*settings_.preAmp);

    // Only the window's own heights: any other stored number is damage.
    const int ownHeights[] = {fullHeight(), strip_->height() + controlPanel_->height(),
                              strip_->height()};
    if (settings_.size && std::find(std::begin(ownHeights), std::end(ownHeights),
                                    *settings_.size) != std::end(ownHeights))
        setFixedHeight(*settings_.size);
}

// The player takes the devices; a refused drive number is told through its
// listeners, so the message comes before the mixer's, as the steps run.
void MainWindow::loadSettings() {
    settings_ = PlayerSettings::read();
    deviceUnavailable_ = !player_->applyDeviceSettings(settings_.devices);
    player_->setDeEmphasisFollowsFlag(settings_.deEmphasis);
    controlPanel_->setMixerDevice(settings_.devices.soundCard);
    spectrumTag_ = settings_.spectrumType;
    display_->setSpectrumStyle(spectrumTag_);
}

void MainWindow::useDrive(int index) {
    player::DeviceSettings devices = settings_.devices;
    devices.drive = index;
    deviceUnavailable_ = !player_->applyDeviceSettings(devices);
}

QString MainWindow::playHandedDisc(int index) {
    if (player_->active()) player_->stop();
    player_->transport().waitClosed(3000);
    useDrive(index);
    // The answer to the later start needs the disc as read: wait for the
    // drive thread's reading, the event loop going on meanwhile. The later
    // start tells why a disc cannot be played; the first-time advice about
    // choosing a drive, a modal box, would hold the answer until closed.
    driveAdviceShown_ = true;
    player_->reload();
    const player::Disc& disc = player_->disc();
    if (disc.status != player::Disc::Status::Audio)
        return disc.reason.empty() ? QString("no audio track to play")
                                   : QString::fromStdString(disc.reason);
    actions_->trigger(PlayerActions::Play);
    return {};
}

void MainWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous()) guarded([this] { onShown(); });
}

void MainWindow::onShown() {
    pollTimer_->setEnabled(player_->active());
    player_->watchDrive(true);
    // The window itself holds the focus until a control is clicked or
    // tabbed to: the arrow keys then move the play, not the first knob.
    setFocus(Qt::OtherFocusReason);
    if (skipNextShow_) {
        skipNextShow_ = false;
        return;
    }
    loadDisc();
    const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens())
        screens.append(s->geometry());
    if (screens.isEmpty()) screens.append(screenRect);
    const int centreLeft = screenRect.x() + (screenRect.width() - width()) / 2;
    const int centreTop = screenRect.y() + (screenRect.height() - height()) / 2;
    int left = settings_.left.value_or(centreLeft);
    int top = settings_.top.value_or(centreTop);
    // A stored position off every screen is damage: the window could not be reached.
    if (!nearScreens(left, top, width(), height(), screens)) {
        left = centreLeft;
        top = centreTop;
    }
    move(left, top);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!closed_) guarded([this] { onClosing(); });
    e->accept();
}

void MainWindow::onClosing() {
    closed_ = true;
    pollTimer_->setEnabled(false);
    player_->watchDrive(false);
    // A drag the close cut short still leaves its position, and the
    // pre-amp's its value.
    if (dragging_) guarded([this] { endDrag(); });
    if (eqPanel_->preAmpKnob()->isSliderDown())
        guarded([this] { settings_.storePreAmp(player_->preAmp()); });
    // A played-buffer handler that was running defers the close to a call
    // posted to this thread: let it run before the chain goes away.
    player_->transport().close(3000);
    try {
        player_->closeDrive();
    } catch (const std::exception&) {
    }
    player_->equalizer().filters().saveToFile(discinfo::programDir() + "default.eqs");
}

// ---- Status texts -----------------------------------------------------------

// "Paused" stands in the display while the play is paused; what it showed
// is kept, and resuming brings it back where it stood, a scrolling title at
// its step.
void MainWindow::showPaused() {
    paused_ = display_->snapshot();
    display_->showStatus("Paused");
}

void MainWindow::showResumed() {
    display_->restore(paused_);
}

// The track's whole length (the table keeps one frame less), as opal-cli
// toc counts it.
QString MainWindow::trackLengthText(int i) const {
    const std::vector<player::DiscTrack>& tracks = player_->disc().tracks;
    const int32_t frames =
        i >= 0 && i < static_cast<int>(tracks.size()) ? tracks[size_t(i)].lengthFrames : 0;
    return QString::fromStdString(discinfo::formatMsf(discinfo::framesToMsf(frames), false)).mid(2);
}

// ---- Transport --------------------------------------------------------------

// A run is being prepared: "Starting...Wait" or "Seeking...Wait" stays until
// its first frame is heard.
void MainWindow::onTrackStarting(int track) {
    display_->setReadout(DisplayPanel::TrackTime, trackLengthText(track));
}

namespace {
// How far an arrow key moves the play.
constexpr int64_t kSeekStepMs = 5000;
} // namespace

// Past the end of the track the play goes on at the next track's start,
// which is "Seeking...Wait" until it is heard, as for Next.
void MainWindow::onSeekForward() {
    const int before = player_->currentTrack();
    if (player_->seekBy(kSeekStepMs) && player_->currentTrack() != before && !player_->paused())
        display_->showStatus("Seeking...Wait");
}

void MainWindow::onSeekBack() {
    player_->seekBy(-kSeekStepMs);
}

// A text already in the display is left scrolling where it stands; while
// paused, the text is what resuming shows.
void MainWindow::showPlayingTitle(int track) {
    const bool hasItem = track >= 0 && track < static_cast<int>(trackCaptions_.size());
    QString text;
    if (!discTitle_.isEmpty() && hasItem) {
        text = discTitle_ + " - " + trackCaptions_[size_t(track)];
        setLevelHint(text);
    } else if (hasItem) {
        text = "Playing " + trackCaptions_[size_t(track)];
        setLevelHint(text);
    } else {
        text = "ERROR #001.INDEX : " + QString::number(track);
    }
    // A track mastered with pre-emphasis says that it is played de-emphasised.
    if (hasItem && player_->deEmphasisOn()) text += " - De-emphasis";
    markPlaying(track, hasItem ? text : QString());
    if (player_->paused()) {
        const DisplayPanel::Snapshot s = display_->textSnapshot(text);
        if (paused_.text != s.text) paused_ = s;
        return;
    }
    display_->showText(text, false);
}

// The text stays until the user acts; the model offers no transport
// command until the next disc is loaded.
void MainWindow::onStartFailed() {
    display_->showStatus("Cannot Read/Play Audio Data.");
}

void MainWindow::showStopped() {
    if (!discTitle_.isEmpty())
        display_->showText(discTitle_);
    else
        display_->showStatus("Stopped");
    // The read-outs are the track's that play would start from.
    const int track = player_->currentTrack();
    display_->setReadout(DisplayPanel::TrackTime, trackLengthText(track));
    display_->setReadout(DisplayPanel::PlayTime, "00:00");
    if (!trackCaptions_.empty()) display_->setTrackNumber(QString::number(track + 1));
    markPlaying(-1, QString());
}

void MainWindow::showStartResult() {
    if (!player_->active() && !player_->startFailed()) showStopped();
    reloadTitles();
}

void MainWindow::onPlayClicked() {
    // While paused, Play goes on where the play stands.
    if (player_->paused()) {
        showResumed();
        player_->resume();
        return;
    }
    display_->showStatus("Starting...Wait");
    if (player_->active()) return;
    player_->play();
    showStartResult();
}

void MainWindow::onStopClicked() {
    HotKeys::Suspension noKeys(shortcuts_);
    display_->showStatus("Stopping...Wait");
    player_->stop();
}

void MainWindow::onPauseClicked() {
    if (!player_->active()) return;
    if (player_->paused()) {
        showResumed();
        player_->resume();
    } else {
        showPaused();
        player_->pause();
    }
}

void MainWindow::onPlayPause() {
    if (player_->active())
        onPauseClicked();
    else
        onPlayClicked();
}

// While stopped, next and previous only move the current track, and play
// then starts the chosen one.
void MainWindow::onNextClicked() {
    step(true);
}

void MainWindow::onPrevClicked() {
    step(false);
}

void MainWindow::step(bool forward) {
    const player::Commands can = player_->commands();
    if (!(forward ? can.nextTrack : can.previousTrack)) return;
    if (!player_->active()) {
        forward ? player_->next() : player_->previous();
        display_->setTrackNumber(QString::number(player_->currentTrack() + 1));
        return;
    }
    // A paused play stays paused, with "Paused" shown, wherever it goes.
    if (!player_->paused()) display_->showStatus("Seeking...Wait");
    forward ? player_->next() : player_->previous();
}

void MainWindow::onTrackClicked(int tag) {
    if (!player_->paused()) display_->showStatus("Seeking...Wait");
    const bool wasStarted = player_->active();
    player_->playTrack(tag);
    if (!wasStarted) showStartResult();
}

void MainWindow::onEjectClicked() {
    // The play's end shows first; the tray's message then stays.
    if (player_->active()) player_->stop();
    display_->showStatus(player_->trayOpen() ? "Loading Disc...Wait" : "Ejecting Disc...WAIT");
    player_->eject();
}

// The first frame of track is heard: at the start of a play and at every
// track boundary within it.
void MainWindow::onOutputStarted(int track) {
    display_->setReadout(DisplayPanel::TrackTime, trackLengthText(track));
    showPlayingTitle(track);
}

// The transport has dealt with the end of a track's run: the next track
// plays (its start has set the display and the buttons), or the play has
// ended.
void MainWindow::onOutputStopped() {
    if (!player_->active() && !player_->startFailed()) showStopped();
    reloadTitles();
}

void MainWindow::onPollTick() {
    // The track number follows the loaded disc only: with the drive empty it
    // keeps the "00" that showNoDisc put there.
    if (!trackCaptions_.empty())
        display_->setTrackNumber(QString::number(player_->currentTrack() + 1));
    if (player_->active()) {
        const int64_t ms = player_->positionMs();
        display_->setReadout(DisplayPanel::PlayTime,
                             QString::fromStdString(discinfo::zeroPad((ms / 60000) % 60, 2) + ":" +
                                                    discinfo::zeroPad((ms % 60000) / 1000, 2)));
    }
}

// The drive thread answers; showDisc shows what it found.
void MainWindow::loadDisc() {
    player_->requestReload();
}

void MainWindow::reloadTitles() {
    player_->reloadTitles();
}

void MainWindow::playWhenLoaded() {
    playOnLoad_ = true;
    if (!player_->discReading()) showDisc();
}

void MainWindow::showDisc() {
    if (player_->active()) return;
    if (playOnLoad_) {
        playOnLoad_ = false;
        if (player_->commands().play)
            QTimer::singleShot(0, this, [this] { actions_->trigger(PlayerActions::Play); });
    }
    const player::Disc& disc = player_->disc();
    deviceUnavailable_ = disc.driveUnavailable;
    trackCaptions_.clear();
    trackMenu_->clear();
    trackItems_.clear();
    switch (disc.status) {
    case player::Disc::Status::NoDisc:
        showNoDisc();
        return;
    case player::Disc::Status::Unreadable:
        display_->showStatus("Cannot Read TOC.");
        return;
    case player::Disc::Status::DataOnly:
        showNoDisc();
        display_->showStatus("Data CD");
        return;
    case player::Disc::Status::Audio:
        break;
    }
    for (size_t i = 0; i < disc.tracks.size(); ++i)
        trackCaptions_.push_back("Track " + QString::number(i + 1));
    display_->setTrackNumber(QString::number(player_->currentTrack() + 1));
    showDiscTime();
    display_->showStatus("Disc Inserted");
    setLevelHint("DISC INSERTED");
    applyDiscInfo();
}

void MainWindow::showNoDisc() {
    if (player_->active()) return;
    trackCaptions_.clear();
    // The old disc's tracks are not offered once it is out.
    trackMenu_->clear();
    trackItems_.clear();
    if (deviceUnavailable_) {
        display_->showStatus("Device Not Available");
        setLevelHint("DEVICE NOT AVAILABLE");
        // The display alone leaves a first-time user guessing. Said after
        // the window has shown, and once: the poll tries the drive again
        // and again.
        if (!driveAdviceShown_) {
            driveAdviceShown_ = true;
            const QString what = player_->drives().empty() ? "No CD drive was found."
                                                           : "The CD drive cannot be opened.";
            QTimer::singleShot(0, this, [what] {
                showMessage(what + " Put an audio CD in a drive, or choose a drive or a disc "
                                   "image in Properties.");
            });
        }
    } else {
        display_->showStatus("No Disc");
        setLevelHint("NO DISC");
    }
    discTitle_.clear();
    display_->setReadout(DisplayPanel::TrackCount, "00");
    display_->setTrackNumber("00");
    for (DisplayPanel::Readout r :
         {DisplayPanel::DiscTime, DisplayPanel::TrackTime, DisplayPanel::PlayTime})
        display_->setReadout(r, "00:00");
}

// ---- Track list and read-outs -------------------------------------------------

void MainWindow::applyDiscInfo() {
    trackMenu_->clear();
    trackItems_.clear();
    const player::Disc& disc = player_->disc();
    const int count = static_cast<int>(disc.tracks.size());
    trackItems_.clear();
    auto addTrack = [this](const QString& title, int track) {
        QAction* a =
            trackMenu_->addAction(ui::menuPicture(0), title + " (" + trackLengthText(track) + ")");
        a->setCheckable(true);
        a->setData(a->text());
        trackItems_.push_back(a);
        showReadReport(track);
        connect(a, &QAction::triggered, this,
                [this, track] { guarded([&] { onTrackClicked(track); }); });
    };
    // The information file's titles, or without one the disc's CD-Text.
    if (disc.hasTitles) {
        discTitle_ = fromBytes(disc.title);
        // A failed start's text stays until the user acts.
        if (!player_->active() && !player_->startFailed()) display_->showText(discTitle_);
        QAction* head = trackMenu_->addAction(ui::menuPicture(7), discTitle_);
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        trackMenu_->addSeparator();
        for (int i = 0; i < count; ++i) {
            QString trackTitle = fromBytes(disc.tracks[size_t(i)].title);
            // A track the titles leave out keeps its number.
            if (trackTitle.isEmpty()) trackTitle = "Track " + QString::number(i + 1);
            if (i < static_cast<int>(trackCaptions_.size())) trackCaptions_[size_t(i)] = trackTitle;
            addTrack(trackTitle, i);
        }
        // New titles during play (a lookup, an edit) show at once.
        if (player_->started()) {
            showPlayingTitle(player_->currentTrack());
        } else if (!player_->active() && !player_->startFailed()) {
            display_->showText(discTitle_);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const QString number = "Track " + QString::number(i + 1);
            addTrack(number, i);
            if (i < static_cast<int>(trackCaptions_.size())) trackCaptions_[size_t(i)] = number;
        }
        discTitle_.clear();
        if (player_->started()) showPlayingTitle(player_->currentTrack());
    }
}

// A track with sectors that could not be read says so in the track menu,
// for the play under way or the last one.
void MainWindow::showReadReport(int track) {
    if (track < 0 || track >= static_cast<int>(trackItems_.size())) return;
    QAction* item = trackItems_[size_t(track)];
    const player::TrackReadReport r = player_->readReport(track);
    QString text = item->data().toString();
    if (r.sectorsConcealed > 0) {
        const int32_t f = r.firstConcealedFrame; // MM:SS.FF, frames of 1/75 s
        text += QString(" - %1 sector%2 concealed at %3:%4.%5")
                    .arg(r.sectorsConcealed)
                    .arg(r.sectorsConcealed == 1 ? "" : "s")
                    .arg(f / 4500, 2, 10, QChar('0'))
                    .arg(f / 75 % 60, 2, 10, QChar('0'))
                    .arg(f % 75, 2, 10, QChar('0'));
    }
    item->setText(text);
}

// The track menu marks the track that plays, and the tray icon's hint
// names it beside the program's name.
void MainWindow::markPlaying(int track, const QString& what) {
    for (size_t i = 0; i < trackItems_.size(); ++i)
        trackItems_[i]->setChecked(static_cast<int>(i) == track);
    if (trayIcon_)
        trayIcon_->setToolTip(what.isEmpty() ? QString(TrayIcon::Hint)
                                             : QString(TrayIcon::Hint) + "\n" + what);
}

void MainWindow::showDiscTime() {
    const std::vector<player::DiscTrack>& tracks = player_->disc().tracks;
    display_->setReadout(DisplayPanel::TrackCount, QString::number(tracks.size()));
    int m = 0, s = 0;
    for (const player::DiscTrack& t : tracks) {
        int32_t minutes = 0, seconds = 0;
        discinfo::splitMinSec(discinfo::framesToMsf(t.lengthFrames), minutes, seconds);
        m += minutes;
        s += seconds;
    }
    display_->setReadout(DisplayPanel::DiscTime,
                         QString::number(m + s / 60) + ":" + QString::number(s % 60));
}

mixer::VolumeControl* MainWindow::volumeControl() const {
    mixer::VolumeControl& v = controlPanel_->volumeControl();
    return v.valid() ? &v : nullptr;
}

void MainWindow::setLevelHint(const QString& text) {
    strip_->setLevelHint(text);
}

// ---- Window -----------------------------------------------------------------

void MainWindow::onHeightClicked() {
    const int full = fullHeight();
    const int player = strip_->height() + controlPanel_->height();
    const int strip = strip_->height();
    const int h = height() == full ? player : height() == player ? strip : full;
    setFixedHeight(h);
    settings_.storeSize(h);
}

void MainWindow::onCloseClicked() {
    close();
}

void MainWindow::onStripMousePressed(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // A drag whose release never came (the grab went elsewhere) ends here.
    if (dragging_) guarded([this] { endDrag(); });
    // Where the compositor places windows, it moves this one itself until
    // the button comes up, and does not say where it left it: "Left" and
    // "Top" keep what they hold.
    if (windowSystem.placesWindows()) {
        windowSystem.startSystemMove(windowHandle());
        return;
    }
    dragging_ = true;
    const QPoint p = e->globalPosition().toPoint();
    dragX_ = p.x();
    dragY_ = p.y();
}

void MainWindow::onStripMouseMoved(QMouseEvent* e) {
    if (!dragging_) return;
    const QPoint p = e->globalPosition().toPoint();
    const int dx = p.x() - dragX_, dy = p.y() - dragY_;
    int left = x(), top = y();
    if (settings_.multiMon == "0" && screen()) {
        const QRect s = screen()->geometry();
        top = std::clamp(top, 0, std::max(0, s.height() - height()));
        left = std::clamp(left, 0, std::max(0, s.width() - width()));
    }
    move(left + dx, top + dy);
    dragX_ += dx;
    dragY_ += dy;
}

// The position is written once, where the drag ends, not at every step:
// each write replaces the settings file and syncs it to the disk.
void MainWindow::onStripMouseReleased(QMouseEvent*) {
    if (dragging_) guarded([this] { endDrag(); });
}

void MainWindow::endDrag() {
    dragging_ = false;
    settings_.storePosition(x(), y());
}

} // namespace app
