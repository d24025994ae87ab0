// SPDX-License-Identifier: MIT
#include "app/HotKeys.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QWidget>

namespace app {

namespace {

const QKeyCombination kKeys[HotKeys::kCount] = {
    QKeyCombination(Qt::Key_Z),
    QKeyCombination(Qt::Key_X),
    QKeyCombination(Qt::Key_C),
    QKeyCombination(Qt::Key_V),
    QKeyCombination(Qt::Key_B),
    QKeyCombination(Qt::ControlModifier, Qt::Key_G),
    QKeyCombination(Qt::ControlModifier, Qt::Key_E),
    QKeyCombination(Qt::ControlModifier, Qt::Key_A),
    QKeyCombination(Qt::ControlModifier, Qt::Key_P),
    QKeyCombination(Qt::Key_Left),
    QKeyCombination(Qt::Key_Right),
};

// A text field (or anything else taking typed text) keeps its letters.
bool typingInto(QObject* target) {
    auto* w = qobject_cast<QWidget*>(target);
    return w && w->testAttribute(Qt::WA_InputMethodEnabled);
}

// A control that the arrow keys move keeps them.
bool movedByArrows(QObject* target) {
    return qobject_cast<QAbstractSlider*>(target) || qobject_cast<QAbstractSpinBox*>(target) ||
           qobject_cast<QAbstractItemView*>(target) || qobject_cast<QComboBox*>(target);
}

bool isArrow(int index) {
    return index == HotKeys::kSeekBack || index == HotKeys::kSeekForward;
}

} // namespace

QKeyCombination HotKeys::key(int index) {
    return index >= 0 && index < kCount ? kKeys[index] : QKeyCombination();
}

int HotKeys::indexOf(QKeyCombination pressed) {
    // The keypad flag says where a key sits, not which key it is.
    const QKeyCombination k(pressed.keyboardModifiers() & ~Qt::KeypadModifier, pressed.key());
    for (int i = 0; i < kCount; ++i)
        if (kKeys[i] == k) return i;
    return -1;
}

HotKeys::HotKeys(QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
}

HotKeys::~HotKeys() {
    qApp->removeEventFilter(this);
}

bool HotKeys::accepting() const {
    return active_ && suspended_ == 0 && !(blocked && blocked());
}

HotKeys::Suspension::Suspension(HotKeys* keys) : keys_(keys) {
    if (keys_) ++keys_->suspended_;
}

HotKeys::Suspension::~Suspension() {
    if (keys_) --keys_->suspended_;
}

bool HotKeys::eventFilter(QObject* watched, QEvent* e) {
    if (watched == window_ && e->type() == QEvent::Show) active_ = true;
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
    // A key press travels up the parent chain and passes this filter at every
    // step; only the first step, at the focus, decides.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || (QApplication::focusWidget() && w != QApplication::focusWidget() &&
               w->isAncestorOf(QApplication::focusWidget())))
        return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const int index = indexOf(k->keyCombination());
    if (index < 0 || typingInto(watched) || !accepting()) return false;
    if (isArrow(index) && movedByArrows(watched)) return false;
    // Taken: an accepted key travels no further up the parents, and a
    // claimed shortcut override keeps any shortcut from acting on it.
    e->accept();
    if (e->type() == QEvent::KeyPress && (!k->isAutoRepeat() || isArrow(index)) && onHotKey)
        onHotKey(index);
    return true;
}

} // namespace app
