// SPDX-License-Identifier: MIT
#pragma once

#include <QKeyCombination>
#include <QObject>

#include <functional>
#include <vector>

class QAction;

namespace app {

// The player's hot keys, each bound to one of the player's actions (Z, X,
// C, V, B, Ctrl+G, Ctrl+E, Ctrl+A, Ctrl+P, Left and Right: see the window).
// They act application-wide, from any of the player's windows, and only
// while the player is the active application: the desktop delivers keys to
// the active application only, and the window makes the keys inactive on
// deactivation besides.
//
// A key triggers its action only while all of these hold: the keys are
// active (setActive), no suspension is open (Suspension: a handler that
// could be re-entered or needs the keyboard runs), blocked (when set)
// answers false, the key was not typed into a text field, and the action is
// enabled. A bound key is taken even when it does nothing: the widget that
// has the focus does not see it. Held keys do not repeat, except those
// bound as repeating (the arrows: a held arrow seeks on), which are left
// to a control that moves with them (a slider, the volume knob, a list)
// while it has the focus.
// Main thread only.
class HotKeys : public QObject {
    Q_OBJECT
  public:
    // Watches the application's key presses.
    explicit HotKeys(QObject* parent = nullptr);
    ~HotKeys() override;

    // key triggers action (not owned; it outlives the keys).
    void bind(QKeyCombination key, QAction* action, bool repeats = false);
    // The action key triggers, or nullptr.
    QAction* actionOf(QKeyCombination key) const;

    // Inactive until window is shown (activateOnShow) or setActive.
    void activateOnShow(QObject* window) { window_ = window; }
    void setActive(bool on) { active_ = on; }
    bool active() const { return active_; }
    // Whether a key would act now.
    bool accepting() const;

    // Keeps the keys inactive while it lives; nests.
    class Suspension {
      public:
        explicit Suspension(HotKeys* keys);
        ~Suspension();
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;

      private:
        HotKeys* keys_;
    };

    // Consulted on every key: true keeps the keys inactive (a lookup or the
    // disc-information editor running). Unset means false.
    std::function<bool()> blocked;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    struct Binding {
        QKeyCombination key;
        QAction* action;
        bool repeats;
    };
    const Binding* find(QKeyCombination pressed) const;

    std::vector<Binding> bindings_;
    QObject* window_ = nullptr;
    bool active_ = false;
    int suspended_ = 0;
};

} // namespace app
