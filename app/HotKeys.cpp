// SPDX-License-Identifier: MIT
#include "app/HotKeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QWidget>

namespace app {

namespace {

// A text field (or anything else taking typed text) keeps its letters.
bool typingInto(QObject* target) {
    auto* w = qobject_cast<QWidget*>(target);
    return w && w->testAttribute(Qt::WA_InputMethodEnabled);
}

// A control that the arrow keys move keeps them.
// A focused button keeps the space bar: it presses the button.
bool pressedBySpace(QObject* target) {
    return qobject_cast<QAbstractButton*>(target) != nullptr;
}

bool movedByArrows(QObject* target) {
    return qobject_cast<QAbstractSlider*>(target) || qobject_cast<QAbstractSpinBox*>(target) ||
           qobject_cast<QAbstractItemView*>(target) || qobject_cast<QComboBox*>(target);
}

} // namespace

void HotKeys::bind(QKeyCombination key, QAction* action, bool repeats) {
    bindings_.push_back({key, action, repeats});
}

const HotKeys::Binding* HotKeys::find(QKeyCombination pressed) const {
    // The keypad flag says where a key sits, not which key it is.
    const QKeyCombination k(pressed.keyboardModifiers() & ~Qt::KeypadModifier, pressed.key());
    for (const Binding& b : bindings_)
        if (b.key == k) return &b;
    return nullptr;
}

QAction* HotKeys::actionOf(QKeyCombination key) const {
    const Binding* b = find(key);
    return b ? b->action : nullptr;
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
    const Binding* b = find(k->keyCombination());
    if (!b || typingInto(watched) || !accepting()) return false;
    if (b->repeats && movedByArrows(watched)) return false;
    if (b->key == QKeyCombination(Qt::Key_Space) && pressedBySpace(watched)) return false;
    // Taken: an accepted key travels no further up the parents, and a
    // claimed shortcut override keeps any shortcut from acting on it.
    e->accept();
    // Triggering a disabled action does nothing.
    if (e->type() == QEvent::KeyPress && (!k->isAutoRepeat() || b->repeats) &&
        b->action->isEnabled())
        b->action->trigger();
    return true;
}

} // namespace app
