// SPDX-License-Identifier: MIT
#pragma once

#include "app/ControlPanel.h"
#include "app/DisplayPanel.h"
#include "app/EqualizerPanel.h"
#include "app/HotKeys.h"
#include "app/MainWindow.h"
#include "app/PlayerActions.h"
#include "app/TitleStrip.h"
#include "platform/audio/VirtualCard.h"
#include "player/Player.h"
#include "player/Transport.h"
#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"
#include "ui/SkinKnob.h"
#include "ui/SkinSlider.h"
#include "ui/SkinTextButton.h"
#include "ui/VisualWidgets.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Set up once by the test main: the simulated drive's index and the sound
// card every wave output plays on (manual clock: only advance() plays).
namespace apptest {
int simDrive();
platform::audio::VirtualCard& card();
// Applies one command to the simulated drive; fails the test on a bad line.
void sim(const std::string& line);
// Empties the settings and the data directory.
void clearStores();
std::string dataDir();
} // namespace apptest

class AppFixture : public ::testing::Test {
  protected:
    using A = app::PlayerActions;

    void SetUp() override;
    void TearDown() override;

    // Puts disc (a simulated-drive "disc ..." line) in the drive, points
    // the settings at the drive and creates and shows the window.
    void openWith(const std::string& disc);
    void createForm(const QStringList& args = {"opal"});

    // Runs the event loop until cond holds (false after a generous time).
    bool waitFor(const std::function<bool()>& cond, int ms = 20000);
    // Lets the card play until the current track has ended and the window
    // has moved on (cond says when).
    bool playUntil(const std::function<bool()>& cond, int ms = 20000);

    // The track menu's item texts, separators as "-".
    std::vector<QString> menuTexts() const;
    // Writes the disc-information file of the loaded disc and takes the
    // disc up again.
    void writeDiscInfo(const std::string& title, const std::vector<std::string>& tracks);
    // Triggers the track menu item of track index.
    void pickTrack(int index);
    // The disc title the track menu shows at its head ("" without titles),
    // and the caption of track index there (its title or "Track n").
    QString shownDiscTitle() const;
    QString trackCaption(int index) const;
    // Has the player look at the drive, and lets the window's poll run
    // (the track number, the play time).
    void poll();
    // Switches the meters and the analyser as "Enable Visualization" does.
    void setVisualization(bool on);
    bool started() const { return transport().started(); }
    // Triggers the window's action c, as its button, menu item or key
    // would; false when it is disabled (and nothing happened).
    bool act(A::Command c) { return form->actions().trigger(c); }
    // A start prepares its run while the loop goes on: waits for the output.
    bool startsPlaying() {
        return waitFor([&] { return started(); });
    }
    const player::Transport& transport() const { return form->player().transport(); }

    std::unique_ptr<app::MainWindow> form;
    std::vector<QString> messages;
};
