// SPDX-License-Identifier: MIT
#include "app/MainWindow.h"

#include "discinfo/DiscInfoFile.h"
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"
#include "eq/Equalizer.h"
#include "player/PlayerChain.h"
#include "platform/SettingsStore.h"
#include "stream/CdReader.h"
#include "stream/VisualFeed.h"
#include "platform/TickTimer.h"
#include "stream/RingBuffer.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>

#include <charconv>
#include <exception>

const char* const TMainForm::SettingsKey = "\\Software\\Orvo Inc.\\QPX\\Opal 1.0\\";

std::function<void(const QString&)> TMainForm::MessageHandler;

namespace {

constexpr int kDisplayChars = 27;

std::string settingPath(const char* name) {
    return std::string(TMainForm::SettingsKey) + name;
}

QString fromBytes(const std::string& bytes) {
    return QString::fromStdString(DiscTextToUtf8(bytes));
}

} // namespace

int ReadSettingInt(const char* name, int fallback, bool* isNumber) {
    std::string text;
    try {
        text = platform::ReadRegString(platform::HKEY_LOCAL_MACHINE, settingPath(name));
    } catch (const std::exception&) {
    }
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    const bool ok = !text.empty() && ec == std::errc() && ptr == end;
    if (isNumber) *isNumber = ok;
    return ok ? value : fallback;
}

void WriteSetting(const char* name, const std::string& text) {
    platform::WriteRegString(platform::HKEY_LOCAL_MACHINE, settingPath(name), text);
}

void TMainForm::ShowMessage(const QString& text) {
    if (MessageHandler)
        MessageHandler(text);
    else
        QMessageBox::information(nullptr, QApplication::applicationName(), text);
}

TMainForm::TMainForm(const QStringList& args, QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle("Quavero CD Player - Opal Edition");
    BuildControls(this);
    BuildChain();
    ConnectControls();
    FormCreate(args);
}

TMainForm::~TMainForm() {
    if (!FClosed) FormClose();
    // Tear the chain down tail first, while every link is still alive.
    MMHiTimer1.reset();
    HiTimer.reset();
    MMConnector1.reset();
    WaveOut.reset();
    Eq.reset();
    MMVolume1.reset();
    RingBuffer.reset();
    CDReader.reset();
}

void TMainForm::BuildChain() {
    CDReader = std::make_unique<TMMCDReader>();
    RingBuffer = std::make_unique<TMMRingBuffer>();
    MMVolume1 = std::make_unique<TMMVolume>();
    Eq = std::make_unique<TMMEqualizer>();
    WaveOut = std::make_unique<TMMWaveOut>();
    MMConnector1 = std::make_unique<TMMConnector>();

    SetUpPlayerChain(*CDReader, *RingBuffer, *MMVolume1, *Eq, *WaveOut, *MMConnector1);
    WaveOut->OnStart = [this](void* s) { Guarded([&] { WaveOutStart(s); }); };
    WaveOut->OnStop = [this](void* s) { Guarded([&] { WaveOutStop(s); }); };
    TMMConnector::EnterIdle = false;
    // The drive number of the form; the settings replace it.
    try {
        CDReader->SetDeviceID(0);
    } catch (const std::exception&) {
    }

    HiTimer = std::make_unique<TMMHiTimer>();
    HiTimer->BeginLoading();
    HiTimer->SetCallBackMode(platform::Delivery::OwnThread);
    HiTimer->SetEnabled(false);
    HiTimer->SetInterval(250);
    HiTimer->SetOnTimer([this](void* s) { Guarded([&] { HiTimerTimer(s); }); });
    HiTimer->Loaded();

    MMHiTimer1 = std::make_unique<TMMHiTimer>();
    MMHiTimer1->BeginLoading();
    MMHiTimer1->SetCallBackMode(platform::Delivery::OwnThread);
    MMHiTimer1->SetEnabled(true);
    MMHiTimer1->SetInterval(30);
    MMHiTimer1->SetOnTimer([this](void* s) { Guarded([&] { MMHiTimer1Timer(s); }); });
    MMHiTimer1->Loaded();
}

void TMainForm::MMHiTimer1Timer(void*) {
    if (WaveOutStarted()) MMConnector1->Trigger();
}

void TMainForm::ConnectControls() {
    auto bind = [this](ui::SkinButton* b, void (TMainForm::*handler)(QObject*)) {
        connect(b, &QAbstractButton::clicked, this,
                [this, b, handler] { Guarded([&] { (this->*handler)(b); }); });
    };
    bind(prev, &TMainForm::prevClick);
    bind(stop, &TMainForm::stopClick);
    bind(play, &TMainForm::playClick);
    bind(pause, &TMainForm::pauseClick);
    bind(next, &TMainForm::nextClick);
    bind(eject, &TMainForm::ejectClick);
    connect(MMBitmapButton8, &QAbstractButton::clicked, this,
            [this] { Guarded([&] { MMBitmapButton8Click(); }); });
    connect(MMBitmapButton9, &QAbstractButton::clicked, this,
            [this] { Guarded([&] { MMBitmapButton9Click(); }); });

    display->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(display, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { Trackz->popup(display->mapToGlobal(p)); });

    for (ui::SkinPanel* panel : {NotifyPanel, MMPanel1, MMPanel5}) {
        connect(panel, &ui::SkinPanel::mousePressed, this,
                [this](QMouseEvent* e) { NotifyPanelMouseDown(e); });
        connect(panel, &ui::SkinPanel::mouseMoved, this,
                [this](QMouseEvent* e) { NotifyPanelMouseMove(e); });
        connect(panel, &ui::SkinPanel::mouseReleased, this,
                [this](QMouseEvent* e) { NotifyPanelMouseUp(e); });
    }
}

void TMainForm::Guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromStdString(e.what()));
    }
}

bool TMainForm::WaveOutStarted() const {
    return (WaveOut->State() & wosPlaying) != 0;
}
bool TMainForm::WaveOutPaused() const {
    return (WaveOut->State() & wosPaused) != 0;
}

// ---- Lifecycle ------------------------------------------------------------

void TMainForm::FormCreate(const QStringList& args) {
    if (args.size() > 1 && args[1] == "/play") ShowMessage(args.size() > 2 ? args[2] : QString());

    try {
        LoadSettings();
    } catch (const std::exception&) {
        ShowMessage("Error while loading settings ! ");
    }

    setFixedHeight(FullHeight());
    FPlaying = false;
    FTrackChangePending = false;

    const std::string presets = ProgramDir() + "default.eqs";
    if (QFile::exists(QString::fromStdString(presets))) {
        try {
            Eq->Filters().LoadFromFile(presets);
        } catch (const std::exception&) {
        }
    }

    FOnTop = ReadSettingInt("OnTop", 0) != 0;
    setWindowFlag(Qt::WindowStaysOnTopHint, ReadSettingInt("OnTop", 0) == 1);

    bool isNumber = false;
    int preAmp = ReadSettingInt("PreAmp", 16384, &isNumber);
    if (isNumber) MMVolume1->SetVolume(std::clamp(preAmp, 0, 32768));

    int size = ReadSettingInt("Size", FullHeight(), &isNumber);
    if (isNumber) setFixedHeight(std::max(size, 0));
}

void TMainForm::LoadSettings() {
    const int d = ReadSettingInt("DriveIndex", 0);
    CDReader->CloseDevice();
    try {
        CDReader->SetDeviceID(d);
    } catch (const std::exception&) {
        ShowMessage("An invalid device ID is specified.Please correct.");
        try {
            CDReader->SetDeviceID(0);
        } catch (const std::exception&) {
        }
    }
    try {
        CDReader->OpenDevice();
        FDeviceUnavailable = false;
    } catch (const std::exception&) {
        FDeviceUnavailable = true;
    }

    const int t = ReadSettingInt("DriveType", 0);
    CDReader->SetDeviceType(t >= 0 && t <= 23 ? static_cast<TCDDeviceType>(t) : dtAUTO);

    switch (ReadSettingInt("CopyMode", 0)) {
    case 1:
        CDReader->SetCopyMode(cmSync);
        break;
    case 2:
        CDReader->SetCopyMode(cmNormal);
        break;
    default:
        CDReader->SetCopyMode(cmBurst);
        break;
    }

    const int s = ReadSettingInt("SoundCard", 0);
    WaveOut->SetDeviceID(s);
    if (WaveOut->DeviceID() == InvalidId) WaveOut->SetDeviceID(0);

    switch (ReadSettingInt("CallBack", 0)) {
    case 1:
        WaveOut->SetCallBackMode(platform::Delivery::MainThread);
        break;
    case 2:
        WaveOut->SetCallBackMode(platform::Delivery::BackendThread);
        break;
    default:
        WaveOut->SetCallBackMode(platform::Delivery::OwnThread);
        break;
    }

    int k = ReadSettingInt("SpectrumType", 0);
    if (k < 0 || k > 6) k = 0;
    FSpectrumTag = k;
}

void TMainForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous()) Guarded([this] { FormShow(); });
}

void TMainForm::FormShow() {
    HiTimer->SetEnabled(true);
    if (FSkipNextShow) {
        FSkipNextShow = false;
        return;
    }
    LoadDisc();
    const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
    bool leftOk = false, topOk = false;
    int left = ReadSettingInt("Left", 0, &leftOk);
    int top = ReadSettingInt("Top", 0, &topOk);
    if (!leftOk) left = screenRect.x() + (screenRect.width() - width()) / 2;
    if (!topOk) top = screenRect.y() + (screenRect.height() - height()) / 2;
    move(left, top);
}

void TMainForm::closeEvent(QCloseEvent* e) {
    if (!FClosed) Guarded([this] { FormClose(); });
    e->accept();
}

void TMainForm::FormClose() {
    FClosed = true;
    HiTimer->SetEnabled(false);
    FStopRequested = true;
    FPlaying = false;
    FTrackChangePending = false;
    WaveOut->CloseDevice();
    // A played-buffer handler that was running defers the close to a call
    // posted to this thread: let it run before the chain goes away.
    for (int i = 0; i < 300 && WaveOut->State() != wosClosed; ++i)
        DelayMs(10, true);
    try {
        CDReader->CloseDevice();
    } catch (const std::exception&) {
    }
    Eq->Filters().SaveToFile(ProgramDir() + "default.eqs");
}

// ---- Status texts -----------------------------------------------------------

void TMainForm::ShowStatus(const QString& text, QObject* Sender) {
    display->SetCaption(text);
    display->SetAutoScroll(false);
    if (Sender)
        QCoreApplication::processEvents();
    else
        display->repaint();
}

void TMainForm::ShowInDisplay(const QString& Text) {
    if (Text.size() > display->NumChars()) {
        display->SetCaption(QString(display->NumChars(), ' ') + Text);
        display->SetAutoScroll(true);
    } else {
        display->SetCaption(Text);
        display->SetAutoScroll(false);
    }
}

QString TMainForm::TrackLengthText(int i) const {
    return QString::fromStdString(FormatMSF(CDReader->GetTrack(i).LengthMSF, false)).mid(2);
}

// ---- Transport --------------------------------------------------------------

void TMainForm::PlayTrack(int i) {
    const int count = CDReader->TrackCount();
    if (i < count) {
        // A data track is never played: skip to the next audio track, and
        // end playback when only data tracks remain.
        while (i < count && CDReader->GetTrack(i).IsAudio == 0) {
            if (i == count - 1) {
                FStopRequested = true;
                stopClick(nullptr);
                return;
            }
            ++i;
            FCurrentTrack = i;
        }
        const TMMCDTrack track = CDReader->GetTrack(i);
        try {
            CDReader->SetRange(track.StartMSF, track.LengthMSF);
            tracktime->SetCaption(TrackLengthText(i));
        } catch (const std::exception&) {
        }

        const bool hasItem = i >= 0 && i < static_cast<int>(FTrackList.size());
        if (!FDiscTitle.isEmpty() && hasItem) {
            const QString text = FDiscTitle + " - " + FTrackList[i].Caption;
            SetLevelHint(text);
            ShowInDisplay(text);
        } else if (hasItem) {
            const QString text = "Playing " + FTrackList[i].Caption;
            display->SetCaption(text);
            display->SetAutoScroll(false);
            SetLevelHint(text);
        } else {
            display->SetCaption("ERROR #001.INDEX : " + QString::number(i));
            display->SetAutoScroll(false);
        }

        try {
            WaveOut->StartDevice();
        } catch (const std::exception&) {
            display->SetCaption("Cannot Read/Play Audio Data.");
            FPlaying = false;
            FTrackChangePending = false;
            FStopRequested = true;
            WaveOut->CloseDevice();
            for (ui::SkinButton* b : {play, stop, prev, pause, next})
                b->setEnabled(false);
            display->SetAutoScroll(false);
        }
    } else {
        FCurrentTrack = 0;
        FPlaying = false;
    }
    ApplyDiscInfo();
}

void TMainForm::EnableStartedButtons() {
    const bool started = WaveOutStarted();
    play->setEnabled(!started);
    for (ui::SkinButton* b : {stop, pause, next, prev})
        b->setEnabled(started);
}

void TMainForm::playClick(QObject* Sender) {
    ShowStatus("Starting...Wait", Sender);
    if (FPlaying) return;
    FStopRequested = false;
    FPlaying = true;
    PlayTrack(FCurrentTrack);
    // After a failed start the transport stays disabled until the next disc
    // load, rather than offering play again at once.
    if (FPlaying) EnableStartedButtons();
}

void TMainForm::stopClick(QObject* Sender) {
    ShowStatus("Stopping...Wait", Sender);
    stop->setEnabled(false);
    FStopRequested = true;
    FTrackChangePending = false;
    FCurrentTrack = 0;
    if (WaveOutStarted())
        WaveOut->StopDevice();
    else
        WaveOutStop(nullptr);
    FPlaying = false;
}

void TMainForm::pauseClick(QObject*) {
    if (!FPlaying) return;
    if (WaveOutPaused()) {
        display->SetCaption(FPausedText);
        display->SetAutoScroll(FPausedScroll);
        display->SetCurrentStep(FPausedStep);
        WaveOut->RestartDevice();
    } else {
        FPausedText = display->Caption();
        FPausedScroll = display->AutoScroll();
        FPausedStep = display->CurrentStep();
        display->SetCaption("Paused");
        display->SetAutoScroll(false);
        WaveOut->PauseDevice();
    }
}

// While stopped, next and previous only move the current track: there is no
// stop notification to consume a pending change, and play then starts the
// chosen track.
void TMainForm::nextClick(QObject* Sender) {
    if (FCurrentTrack >= CDReader->TrackCount() - 1) return;
    if (!WaveOutStarted()) {
        ++FCurrentTrack;
        trk->SetCaption(QString::number(FCurrentTrack + 1));
        return;
    }
    ShowStatus("Seeking...Wait", Sender);
    FTrackChangePending = true;
    ++FCurrentTrack;
    WaveOut->StopDevice();
}

void TMainForm::prevClick(QObject* Sender) {
    if (FCurrentTrack <= 0) return;
    if (!WaveOutStarted()) {
        --FCurrentTrack;
        trk->SetCaption(QString::number(FCurrentTrack + 1));
        return;
    }
    ShowStatus("Seeking...Wait", Sender);
    FTrackChangePending = true;
    --FCurrentTrack;
    WaveOut->StopDevice();
}

void TMainForm::TrackClicked(QObject* Sender, int tag) {
    FPlaying = true;
    FCurrentTrack = tag;
    ShowStatus("Seeking...Wait", Sender ? Sender : this);
    if (WaveOutStarted()) {
        FTrackChangePending = true;
        WaveOut->StopDevice();
    } else {
        FStopRequested = false;
        PlayTrack(FCurrentTrack);
        if (FPlaying) EnableStartedButtons();
    }
}

void TMainForm::ejectClick(QObject* Sender) {
    if (FPlaying) {
        play->setEnabled(true);
        stop->setEnabled(false);
        FStopRequested = true;
        FPlaying = false;
        FTrackChangePending = false;
        FCurrentTrack = 0;
        WaveOut->StopDevice();
    }
    if (CDReader->DeviceStatus() == 5) {
        ShowStatus("Loading Disc...Wait", Sender);
        CDReader->LoadMedia(true);
    } else {
        ShowStatus("Ejecting Disc...WAIT", Sender);
        CDReader->LoadMedia(false);
    }
}

void TMainForm::WaveOutStart(void*) {
    EnableStartedButtons();
}

void TMainForm::WaveOutStop(void*) {
    WaveOut->CloseDevice();
    if (FStopRequested) FPlaying = false;
    if (!FDiscTitle.isEmpty())
        ShowInDisplay(FDiscTitle);
    else {
        display->SetCaption("Stopped");
        display->SetAutoScroll(false);
    }
    if (FTrackChangePending) {
        PlayTrack(FCurrentTrack);
        FTrackChangePending = false;
    } else {
        if (!FStopRequested) {
            ++FCurrentTrack;
            PlayTrack(FCurrentTrack);
        }
        const bool started = WaveOutStarted();
        stop->setEnabled(started);
        pause->setEnabled(started);
        play->setEnabled(!stop->isEnabled());
    }
}

void TMainForm::HiTimerTimer(void*) {
    // The track number follows the loaded disc only: with the drive empty it
    // keeps the "00" that ShowNoDisc put there.
    if (CDReader->TrackCount() != -1 && !FTrackList.empty()) {
        const QString number = QString::number(FCurrentTrack + 1);
        if (trk->Caption() != number) trk->SetCaption(number);
    }
    if (WaveOutStarted()) {
        const int ms = WaveOut->Position();
        playtime->SetCaption(QString::fromStdString(ZeroPad((ms / 60000) % 60, 2) + ":" +
                                                    ZeroPad((ms % 60000) / 1000, 2)));
        return;
    }
    if (CDReader->DeviceReady()) {
        // An unreadable table leaves FDiscIdentity as it was, so a disc that
        // could not be read when the player started would otherwise never be
        // tried again.
        if (static_cast<int64_t>(CDReader->DiscIdentity()) != FDiscIdentity || FTocUnreadable)
            LoadDisc();
        FDeviceUnavailable = false;
    } else if ((FDiscIdentity != -1 || FTocUnreadable) && !FPlaying) {
        FDiscIdentity = -1;
        ShowNoDisc();
        play->setEnabled(false);
    }
}

void TMainForm::LoadDisc() {
    if (WaveOutStarted()) return;
    FTrackList.clear();
    Trackz->clear();
    if (!CDReader->DeviceReady()) {
        ShowNoDisc();
        return;
    }
    if (!CDReader->ReadTOC()) {
        FTocUnreadable = true;
        display->SetCaption("Cannot Read TOC.");
        display->SetAutoScroll(false);
        return;
    }
    FTocUnreadable = false;
    FDiscIdentity = CDReader->DiscIdentity();
    const int count = CDReader->TrackCount();
    if (count == 1) {
        ShowNoDisc();
        display->SetCaption("Data CD");
        display->SetAutoScroll(false);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const TMMCDTrack t = CDReader->GetTrack(i);
        FTrackList.push_back({"Track " + QString::number(i + 1),
                              t.IsAudio == 1 ? QString("audio") : QString("data"),
                              QString::fromStdString(FormatMSF(t.LengthMSF, false))});
    }
    if (!FTrackList.empty()) {
        FCurrentTrack = 0;
        EnableDiscButtons();
        ShowDiscTime();
        display->SetCaption("Disc Inserted");
        display->SetAutoScroll(false);
        SetLevelHint("DISC INSERTED");
    }
    ApplyDiscInfo();
}

void TMainForm::ShowNoDisc() {
    if (WaveOutStarted()) return;
    FTocUnreadable = false;
    FTrackList.clear();
    if (FDeviceUnavailable) {
        display->SetCaption("Device Not Available");
        SetLevelHint("DEVICE NOT AVAILABLE");
    } else {
        display->SetCaption("No Disc");
        SetLevelHint("NO DISC");
    }
    display->SetAutoScroll(false);
    FDiscTitle.clear();
    tc->SetCaption("00");
    trk->SetCaption("00");
    disctime->SetCaption("00:00");
    tracktime->SetCaption("00:00");
    playtime->SetCaption("00:00");
    for (ui::SkinButton* b : {play, stop, prev, next, pause})
        b->setEnabled(false);
}

void TMainForm::EnableDiscButtons() {
    for (ui::SkinButton* b : {play, next, prev, eject})
        b->setEnabled(true);
    stop->setEnabled(false);
    pause->setEnabled(false);
}

// ---- Track list and read-outs -------------------------------------------------

void TMainForm::ApplyDiscInfo() {
    Trackz->clear();
    // Read again: the identifier is that of the disc in the drive now.
    CDReader->ReadTOC();
    const std::string id = DiscIdText(DiscIdOf(CDReader->TOC()));
    const int count = CDReader->TrackCount();

    if (!id.empty() && DiscInfoExists(id)) {
        std::string title;
        std::vector<std::string> lines;
        LoadDiscInfo(id, title, lines);
        FDiscTitle = fromBytes(title);
        if (!FPlaying) ShowInDisplay(FDiscTitle);
        QAction* head = Trackz->addAction(ui::menuPicture(7), FDiscTitle);
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        Trackz->addSeparator();
        // Lines beyond the disc's tracks name no track: they are left out.
        for (int line = 0; line < static_cast<int>(lines.size()) && line < count; ++line) {
            const std::string& l = lines[static_cast<size_t>(line)];
            const size_t eq = l.find('=');
            const QString title = eq == std::string::npos ? QString() : fromBytes(l.substr(eq + 1));
            if (line < static_cast<int>(FTrackList.size()))
                FTrackList[static_cast<size_t>(line)].Caption = title;
            QAction* a =
                Trackz->addAction(ui::menuPicture(0), title + " (" + TrackLengthText(line) + ")");
            connect(a, &QAction::triggered, this,
                    [this, a, line] { Guarded([&] { TrackClicked(a, line); }); });
        }
        if (WaveOutStarted()) {
            const QString caption = FCurrentTrack < static_cast<int>(FTrackList.size())
                                        ? FTrackList[static_cast<size_t>(FCurrentTrack)].Caption
                                        : QString();
            const QString text = FDiscTitle + " - " + caption;
            if (text.size() > kDisplayChars) {
                display->SetCaption(QString(kDisplayChars, ' ') + text);
                display->SetAutoScroll(true);
                SetLevelHint(text);
            }
        } else {
            ShowInDisplay(FDiscTitle);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            QAction* a = Trackz->addAction(ui::menuPicture(0), "Track " + QString::number(i + 1) +
                                                                   " (" + TrackLengthText(i) + ")");
            connect(a, &QAction::triggered, this,
                    [this, a, i] { Guarded([&] { TrackClicked(a, i); }); });
        }
        FDiscTitle.clear();
    }
}

void TMainForm::ShowDiscTime() {
    const int count = CDReader->TrackCount();
    tc->SetCaption(QString::number(count));
    int m = 0, s = 0;
    for (int i = 0; i < count; ++i) {
        int32_t minutes = 0, seconds = 0;
        SplitMinSec(CDReader->GetTrack(i).LengthMSF, minutes, seconds);
        m += minutes;
        s += seconds;
    }
    disctime->SetCaption(QString::number(m + s / 60) + ":" + QString::number(s % 60));
}

// ---- Window -----------------------------------------------------------------

void TMainForm::MMBitmapButton8Click() {
    const int full = FullHeight();
    const int player = NotifyPanel->height() + MMPanel1->height();
    const int strip = NotifyPanel->height();
    const int h = height() == full ? player : height() == player ? strip : full;
    setFixedHeight(h);
    WriteSetting("Size", std::to_string(h));
}

void TMainForm::MMBitmapButton9Click() {
    close();
}

void TMainForm::NotifyPanelMouseDown(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    FDragging = true;
    const QPoint p = e->globalPosition().toPoint();
    FDragX = p.x();
    FDragY = p.y();
}

void TMainForm::NotifyPanelMouseMove(QMouseEvent* e) {
    if (!FDragging) return;
    const QPoint p = e->globalPosition().toPoint();
    const int dx = p.x() - FDragX, dy = p.y() - FDragY;
    std::string multiMon;
    try {
        multiMon = platform::ReadRegString(platform::HKEY_CURRENT_USER, settingPath("MultiMon"));
    } catch (const std::exception&) {
    }
    int left = x(), top = y();
    if (multiMon == "0" && screen()) {
        const QRect s = screen()->geometry();
        top = std::clamp(top, 0, std::max(0, s.height() - height()));
        left = std::clamp(left, 0, std::max(0, s.width() - width()));
    }
    move(left + dx, top + dy);
    FDragX += dx;
    FDragY += dy;
    Guarded([this] {
        WriteSetting("Left", std::to_string(x()));
        WriteSetting("Top", std::to_string(y()));
    });
}

void TMainForm::NotifyPanelMouseUp(QMouseEvent*) {
    FDragging = false;
}
