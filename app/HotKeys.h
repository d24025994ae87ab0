// SPDX-License-Identifier: MIT
#pragma once

#include <QKeyCombination>
#include <QObject>

#include <functional>

namespace app {

// The player's hot keys: Z, X, C, V, B, Ctrl+G, Ctrl+E, Ctrl+A, Ctrl+P, Left
// and Right, identified by their index in that order. They act application-wide, from
// any of the player's windows, and only while the player is the active
// application: the desktop delivers keys to the active application only, and
// the window makes the keys inactive on deactivation besides.
//
// A key reaches onHotKey only while all of these hold: the keys are active
// (setActive), no suspension is open (Suspension: a handler that could be
// re-entered or needs the keyboard runs), blocked (when set) answers false,
// and the key was not typed into a text field. Such a key is then taken:
// the widget that has the focus does not see it. Held keys do not repeat,
// except the arrows (a held arrow seeks on). The arrows are left to a
// control that moves with them (a slider, the volume knob, a list) while it
// has the focus.
// Main thread only.
class HotKeys : public QObject {
    Q_OBJECT
  public:
    static constexpr int kCount = 11;
    static constexpr int kSeekBack = 9;
    static constexpr int kSeekForward = 10;
    // The key of index, and the text the menu shows for it ("Z", "Ctrl+G").
    static QKeyCombination key(int index);
    // The index of a key press, or -1.
    static int indexOf(QKeyCombination pressed);

    // Watches the application's key presses.
    explicit HotKeys(QObject* parent = nullptr);
    ~HotKeys() override;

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
    // Receives the index of a key that acts.
    std::function<void(int index)> onHotKey;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QObject* window_ = nullptr;
    bool active_ = false;
    int suspended_ = 0;
};

} // namespace app
