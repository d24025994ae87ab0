// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace app {

// Turns SIGINT, SIGTERM and SIGHUP into a call on the main thread, so that a
// player stopped from its terminal or by the end of the session closes as if
// its close button were pressed (playback stopped, drive closed, presets and
// the autoplay command written back) instead of dying in the middle of play.
// Each signal is caught once: a second one, while a close hangs, ends the
// process the ordinary way. One instance per process, made on the main thread
// after the QApplication; onSignal runs from the event loop.
class QuitOnSignal : public QObject {
    Q_OBJECT
  public:
    explicit QuitOnSignal(std::function<void()> onSignal);
    ~QuitOnSignal() override;
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

  private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace app
