// SPDX-License-Identifier: MIT
#pragma once

#include "app/MainWindowControls.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TMMCDReader;
class TMMRingBuffer;
class TMMVolume;
class TMMEqualizer;
class TMMWaveOut;
class TMMConnector;
class TMMHiTimer;
class QAction;

// The player window: owns the stream chain CDReader -> RingBuffer ->
// MMVolume1 -> Eq -> WaveOut -> MMConnector1 and the two timers, and runs the transport, the disc
// poll and the read-outs. Every handler runs on the main thread; the
// timers and the wave output hand their events to it. Handlers take the
// sender that triggered them: nullptr means "not from a click" (a hot key or
// another routine), which repaints a waiting message at once instead of
// letting the event loop run.
//
// Fields are public, as a form's published fields are: the behaviour tests
// read them and drive the handlers directly.
class TMainForm : public QWidget, public TMainFormControls {
    Q_OBJECT
  public:
    // Settings key under HKEY_LOCAL_MACHINE (and HKEY_CURRENT_USER for
    // "MultiMon").
    static const char* const SettingsKey;

    // args: the command line, program name first. Runs FormCreate.
    explicit TMainForm(const QStringList& args, QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- Components ----
    std::unique_ptr<TMMCDReader> CDReader;
    std::unique_ptr<TMMRingBuffer> RingBuffer;
    std::unique_ptr<TMMVolume> MMVolume1;
    std::unique_ptr<TMMEqualizer> Eq;
    std::unique_ptr<TMMWaveOut> WaveOut;
    std::unique_ptr<TMMConnector> MMConnector1;
    std::unique_ptr<TMMHiTimer> HiTimer;
    std::unique_ptr<TMMHiTimer> MMHiTimer1;

    // ---- State ----
    struct TTrackItem {
        QString Caption; // "Track n" or the track's title
        QString Kind;    // "audio" or "data"
        QString Length;  // H:MM:SS
    };
    bool FPlaying = false;
    bool FStopRequested = false;
    bool FTrackChangePending = false;
    int FCurrentTrack = 0;
    // The loaded disc's DiscIdentity; -1 once the drive was seen empty.
    int64_t FDiscIdentity = 0;
    bool FDeviceUnavailable = false;
    QString FDiscTitle;
    std::vector<TTrackItem> FTrackList;
    bool FSkipNextShow = false;
    QString FPausedText;
    bool FPausedScroll = false;
    int FPausedStep = 0;
    bool FDragging = false;
    int FDragX = 0;
    int FDragY = 0;
    // The hint the level meters will carry (the meters come later).
    QString FLevelHint;
    // The analyser's style number (the analyser comes later).
    int FSpectrumTag = 0;
    bool FOnTop = false;
    // The last reading of the table of contents failed and the display says
    // so; FDiscIdentity does not change then, so this is what lets the poll
    // notice the unreadable disc being taken out.
    bool FTocUnreadable = false;

    // ---- Lifecycle ----
    void FormCreate(const QStringList& args);
    void LoadSettings();
    void FormShow();
    void FormClose();

    // ---- Transport ----
    void PlayTrack(int i);
    void playClick(QObject* Sender);
    void stopClick(QObject* Sender);
    void pauseClick(QObject* Sender);
    void nextClick(QObject* Sender);
    void prevClick(QObject* Sender);
    void ejectClick(QObject* Sender);
    void TrackClicked(QObject* Sender, int tag);
    void WaveOutStart(void* Sender);
    void WaveOutStop(void* Sender);
    void HiTimerTimer(void* Sender);
    void MMHiTimer1Timer(void* Sender);
    void LoadDisc();
    void ShowNoDisc();
    void EnableDiscButtons();

    // ---- Track list and read-outs ----
    void ApplyDiscInfo();
    void ShowDiscTime();
    void ShowInDisplay(const QString& Text);

    // ---- Window ----
    void MMBitmapButton8Click();
    void MMBitmapButton9Click();

    // The wave output is started: playing or paused.
    bool WaveOutStarted() const;
    bool WaveOutPaused() const;

    // Where message boxes go. Tests replace it to collect the texts.
    static std::function<void(const QString& text)> MessageHandler;
    static void ShowMessage(const QString& text);

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void BuildChain();
    void ConnectControls();
    // Runs a handler as the application's general error handler would: an
    // error that escapes shows its text and the program goes on.
    void Guarded(const std::function<void()>& fn);
    // Sets a status text with AutoScroll off and makes it visible.
    void ShowStatus(const QString& text, QObject* Sender);
    void SetLevelHint(const QString& text) { FLevelHint = text; }
    void EnableStartedButtons();
    QString TrackLengthText(int i) const; // MM:SS of track i
    void NotifyPanelMouseDown(QMouseEvent* e);
    void NotifyPanelMouseMove(QMouseEvent* e);
    void NotifyPanelMouseUp(QMouseEvent* e);

    bool FClosed = false;
};

// Settings helpers: ReadRegString on HKEY_LOCAL_MACHINE under SettingsKey.
// Returns fallback when the value is missing or not a whole decimal number.
int ReadSettingInt(const char* name, int fallback, bool* isNumber = nullptr);
void WriteSetting(const char* name, const std::string& text);
