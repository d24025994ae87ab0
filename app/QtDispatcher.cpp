// SPDX-License-Identifier: MIT
#include "app/QtDispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <exception>
#include <future>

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

void QtDispatcher::send(std::function<void()> fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    post([fn = std::move(fn), done] {
        try {
            fn();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    result.get();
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
