// SPDX-License-Identifier: MIT
#include "app/QtDispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace app {

QtDispatcher::QtDispatcher() = default;

QtDispatcher::~QtDispatcher() {
    if (FInstalled) platform::setMainDispatcher(nullptr);
}

void QtDispatcher::install() {
    platform::setMainDispatcher(this);
    FInstalled = true;
}

void QtDispatcher::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, fn = std::move(fn)] {
            ++FRan;
            fn();
        },
        Qt::QueuedConnection);
}

bool QtDispatcher::isMainThread() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

int QtDispatcher::processPending() {
    const int before = FRan.load();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    return FRan.load() - before;
}

void QtDispatcher::waitAndProcess(int ms) {
    if (ms <= 0 || FTerminating) {
        processPending();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool QtDispatcher::terminating() const {
    return FTerminating.load() || QCoreApplication::closingDown();
}

} // namespace app
