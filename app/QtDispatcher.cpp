// SPDX-License-Identifier: MIT
#include "app/QtDispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace app {

QtDispatcher::QtDispatcher() = default;

// The dispatcher is cleared only when install() made this one current. An uninstalled instance
// leaves any other dispatcher in place.
QtDispatcher::~QtDispatcher() {
    if (installed_) platform::setMainDispatcher(nullptr);
}

void QtDispatcher::install() {
    platform::setMainDispatcher(this);
    installed_ = true;
}

void QtDispatcher::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, fn = std::move(fn)] {
            // The count goes up before fn runs, so processPending also counts a call that throws.
            ++ran_;
            fn();
        },
        Qt::QueuedConnection);
}

bool QtDispatcher::isMainThread() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

int QtDispatcher::processPending() {
    const int before = ran_.load();
    // Delivers only the queued invocations aimed at the application object, which is where post
    // sends them. Other posted events wait for the event loop.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    return ran_.load() - before;
}

void QtDispatcher::waitAndProcess(int ms) {
    // Once the window is closing, no time is waited: only what is already queued runs.
    if (ms <= 0 || terminating_) {
        processPending();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool QtDispatcher::terminating() const {
    return terminating_.load() || QCoreApplication::closingDown();
}

} // namespace app
