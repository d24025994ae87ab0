// SPDX-License-Identifier: MIT
// Helpers for the tests of the window's shell: keys, modal dialogs, drags.
#pragma once

#include "app/MainWindow.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace shelltest {

inline const char* const kThreeTracks = "disc 150,225,300/375";

// Counts the times a settings file is replaced: every write renames a new
// file into place.
class FileReplacements {
  public:
    explicit FileReplacements(const std::string& file)
        : name_(std::filesystem::path(file).filename().string()),
          fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, std::filesystem::path(file).parent_path().c_str(), IN_MOVED_TO);
    }
    ~FileReplacements() { ::close(fd_); }
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    int count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && name_ == e->name) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return count_;
    }

  private:
    std::string name_;
    int fd_;
    int count_ = 0;
};

// The window's own settings, read and written as the window does.
inline std::string stored(const char* name, platform::Scope scope = platform::Scope::Machine) {
    return platform::readSetting(scope, std::string(app::MainWindow::SettingsKey) + name);
}
inline void store(const char* name, const std::string& value,
                  platform::Scope scope = platform::Scope::Machine) {
    platform::writeSetting(scope, std::string(app::MainWindow::SettingsKey) + name, value);
}

// A key press as the desktop delivers it to target; true when the press
// was taken before target saw it.
inline bool pressKey(QWidget* target, QKeyCombination key, bool autoRepeat = false) {
    const QString text =
        // Keys beyond the character range (the arrows) type no text.
        key.keyboardModifiers() == Qt::NoModifier && key.key() <= 0xffff
            ? QString(QChar(key.key())).toLower()
            : QString();
    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers(), text, autoRepeat);
    press.setAccepted(false);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers(), text, autoRepeat);
    QCoreApplication::sendEvent(target, &release);
    return press.isAccepted();
}

// Runs fn on the next modal dialog once it shows (from inside its exec);
// gives up after a few seconds. fn must close the dialog. Deleting the
// returned timer cancels the watch.
inline QPointer<QTimer> whenModal(std::function<void(QWidget*)> fn) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, fn] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w && ++*tries < 500) return;
        timer->stop();
        timer->deleteLater();
        if (w) fn(w);
    });
    timer->start();
    return timer;
}

inline void mouse(QWidget* target, QEvent::Type type, QPoint global,
                  Qt::MouseButton button = Qt::LeftButton) {
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent e(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                  Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

} // namespace shelltest
