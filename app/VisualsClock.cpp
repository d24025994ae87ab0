// SPDX-License-Identifier: MIT
#include "app/VisualsClock.h"

#include <QEvent>
#include <QWidget>

namespace app {

VisualsClock::VisualsClock(player::Player& player, QWidget& window, std::function<void()> tick)
    : player_(player), window_(window), tick_(std::move(tick)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(30);
    connect(&timer_, &QTimer::timeout, this, &VisualsClock::onTick);
    player_.addListener(this);
    window_.installEventFilter(this);
    update();
}

VisualsClock::~VisualsClock() {
    window_.removeEventFilter(this);
    player_.removeListener(this);
}

void VisualsClock::update() {
    const bool shown = window_.isVisible() && !window_.isMinimized();
    const bool heard = player_.started() && !player_.paused();
    const bool wanted = shown && player_.visualsEnabled() && (heard || !player_.visualsSettled());
    if (wanted == timer_.isActive()) return;
    if (wanted)
        timer_.start();
    else
        timer_.stop();
}

void VisualsClock::onTick() {
    if (tick_) tick_();
    update();
}

bool VisualsClock::eventFilter(QObject* watched, QEvent* e) {
    if (watched == &window_ && (e->type() == QEvent::Show || e->type() == QEvent::Hide ||
                                e->type() == QEvent::WindowStateChange))
        update();
    return QObject::eventFilter(watched, e);
}

} // namespace app
