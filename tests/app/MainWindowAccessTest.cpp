// SPDX-License-Identifier: MIT
// Every control of the window is named, tells its value, and is reached and
// worked from the keyboard and by a screen reader.
#include "tests/app/AppFixture.h"

#include "platform/mixer/VirtualMixer.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

using platform::mixer::VirtualMixer;

namespace {

// One accessible interface flattened for checks: its name, role and value text, and the QObject
// behind it. The object is compared by pointer with the tested controls and may be null, which
// walk prints as "?".
struct Node {
    QString name;
    QAccessible::Role role;
    QString value;
    QObject* object;
};

// The accessible tree under iface, depth first, and its text for the eye.
void walk(QAccessibleInterface* iface, int depth, std::vector<Node>& nodes, QString& dump) {
    const QString name = iface->text(QAccessible::Name);
    const QString value = iface->text(QAccessible::Value);
    nodes.push_back({name, iface->role(), value, iface->object()});
    // Each line is indented two spaces per depth and names the role by its enum key, so a control
    // at depth 2 reads like `    "Play", Button (ui::SkinFaceButton)`; the value part appears only
    // when the value text is non-empty.
    dump += QString(depth * 2, ' ') + '"' + name + "\", " +
            QMetaEnum::fromType<QAccessible::Role>().valueToKey(iface->role()) +
            (value.isEmpty() ? QString() : ", value \"" + value + '"') + " (" +
            (iface->object() ? iface->object()->metaObject()->className() : "?") + ")\n";
    // Null children are skipped, and each child is walked before the next sibling, so nodes comes
    // out in pre-order with the window first.
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* child = iface->child(i)) walk(child, depth + 1, nodes, dump);
}

// Matches by the fully qualified class name through the meta-object, so each string must equal the
// class name with its namespace; a null object gives false.
bool isPaintedControl(const QObject* o) {
    for (const char* cls :
         {"ui::SkinFaceButton", "ui::SkinValueControl", "ui::LedLabel", "ui::BitmapLabel",
          "ui::SkinCaption", "ui::LevelMeterWidget", "ui::SpectrumWidget"})
        if (o && o->inherits(cls)) return true;
    return false;
}

// Press and release go straight to the given widget through sendEvent and are handled before this
// returns, so the target is w even when another widget holds the focus.
void key(QWidget* w, Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void wheel(QWidget* w, int notches) {
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    // 120 units of angle delta per notch, pointing at the widget's centre; positive notches scroll
    // up, so wheel(band, 1) sends a delta of (0, 120).
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

class MainWindowAccessTest : public AppFixture {
  protected:
    // The backend is unregistered before mixers is destroyed, so the global setting never points
    // at a freed mixer.
    void TearDown() override {
        AppFixture::TearDown();
        platform::mixer::setMixerBackend(nullptr);
        mixers.reset();
    }
    // A card whose volume and balance the knob and the slider work.
    void openWithMixer() {
        // The mixer backend is set before openWith, so the window is built with a card present;
        // the volume and pan tests then assert that the knob and slider are enabled.
        mixers = std::make_unique<VirtualMixer>(VirtualMixer::Config{});
        platform::mixer::setMixerBackend(mixers.get());
        openWith("disc 150,3000/6000");
        // Activation is awaited because the Tab test expects the window itself to hold the focus
        // at start.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // The tree is rebuilt on each call, so it reflects values changed since the last walk; the
    // text dump is filled only when asked for.
    std::vector<Node> tree(QString* text = nullptr) {
        std::vector<Node> nodes;
        QString dump;
        walk(QAccessible::queryAccessibleInterface(form.get()), 0, nodes, dump);
        if (text) *text = dump;
        return nodes;
    }
    // Returns the first node whose name matches exactly, or null; the pointer stays valid only
    // while the given vector lives.
    const Node* find(const std::vector<Node>& nodes, const QString& name) {
        for (const Node& n : nodes)
            if (n.name == name) return &n;
        return nullptr;
    }
    std::unique_ptr<VirtualMixer> mixers;
};

} // namespace

// Walking the window's accessible tree finds every control with its name and
// role; no painted control is nameless. OPAL_ACCESSIBLE_TREE names a file to
// write the tree to, for a person to read.
TEST_F(MainWindowAccessTest, TheAccessibleTreeNamesEveryControl) {
    openWithMixer();
    QString dump;
    const std::vector<Node> nodes = tree(&dump);
    if (const char* path = std::getenv("OPAL_ACCESSIBLE_TREE")) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(dump.toUtf8());
    }
    const auto B = QAccessible::Button, D = QAccessible::Dial, S = QAccessible::Slider,
               T = QAccessible::StaticText, C = QAccessible::Chart;
    const std::map<QString, QAccessible::Role> expected = {
        {"Previous Track", B},
        {"Stop", B},
        {"Play", B},
        {"Pause", B},
        {"Next Track", B},
        {"Eject", B},
        {"Hide", B},
        {"Size", B},
        {"Close", B},
        {"About", B},
        {"Vis Style", B},
        {"CDDB", B},
        {"Properties", B},
        {"Reset", B},
        {"Save", B},
        {"Load", B},
        {"Volume", D},
        {"Pan", S},
        {"Preamp", D},
        {"400 Hz", S},
        {"1 Khz", S},
        {"3 Khz", S},
        {"5 Khz", S},
        {"6 Khz", S},
        {"8 Khz", S},
        {"12 Khz", S},
        {"16 Khz", S},
        {"18 Khz", S},
        {"22 Khz", S},
        {"Play Time 00:00", T},
        {"Disc Inserted", T},
        {"Track 1", T},
        {"Left level", C},
        {"Right level", C},
        {"Spectrum analyser", C},
    };
    for (const auto& [name, role] : expected) {
        const Node* n = find(nodes, name);
        ASSERT_NE(n, nullptr) << name.toStdString() << " missing from\n" << dump.toStdString();
        EXPECT_EQ(n->role, role) << name.toStdString();
    }
    // The switch's accessible name follows its state, so either name counts.
    EXPECT_TRUE(find(nodes, "Equalizer Enabled") || find(nodes, "Equalizer Disabled"));
    int painted = 0;
    for (const Node& n : nodes) {
        if (!isPaintedControl(n.object)) continue;
        ++painted;
        EXPECT_FALSE(n.name.isEmpty()) << n.object->objectName().toStdString();
    }
    // Every expected name belongs to a painted control, so at least as many painted nodes (35)
    // must be found, and each of them must carry a name.
    EXPECT_GE(painted, int(expected.size()));
}

// Knobs and sliders say their values in words, in the tooltip and to a
// screen reader, and follow every change.
TEST_F(MainWindowAccessTest, ValuesReadInWordsAndFollowChanges) {
    openWithMixer();
    app::ControlPanel& c = form->controls();
    app::EqualizerPanel& eq = form->equalizer();
    const struct {
        ui::SkinValueControl* control;
        int value;
        const char* tip;
    } cases[] = {
        {c.volumeKnob(), 49151, "Volume 75 %"},   {c.volumeKnob(), 0, "Volume 0 %"},
        {c.panSlider(), 0, "Pan centre"},         {c.panSlider(), -6554, "Pan 20 % left"},
        {c.panSlider(), 6553, "Pan 20 % right"},  {c.panSlider(), 32767, "Pan 100 % right"},
        {eq.bandSlider(0), 3, "400 Hz +3 dB"},    {eq.bandSlider(4), -7, "6 Khz -7 dB"},
        {eq.bandSlider(9), 0, "22 Khz 0 dB"},     {eq.preAmpKnob(), 16384, "Preamp 100 %"},
        {eq.preAmpKnob(), 32768, "Preamp 200 %"},
    };
    // Each case sets a value, then reads the tooltip and the accessible value of the same object;
    // the tip must equal name, space and value, so "Pan" + " " + "20 % left" for -6554, and 6553
    // also rounds to 20 %.
    for (const auto& k : cases) {
        k.control->setValue(k.value);
        EXPECT_EQ(k.control->toolTip(), k.tip);
        const std::vector<Node> nodes = tree();
        const auto n = std::find_if(nodes.begin(), nodes.end(),
                                    [&](const Node& x) { return x.object == k.control; });
        ASSERT_NE(n, nodes.end()) << k.tip;
        EXPECT_EQ(k.control->accessibleName() + ' ' + n->value, k.tip);
    }
    // A readout change must appear in the static text's accessible name, found again in a fresh
    // tree.
    form->display().setReadout(app::DisplayPanel::PlayTime, "01:05");
    const std::vector<Node> nodes = tree();
    EXPECT_NE(find(nodes, "Play Time 01:05"), nullptr);
}

// One wheel notch is a small step: 1 dB on a band, 2 % on the volume, 2 %
// of a side on the pan.
TEST_F(MainWindowAccessTest, AWheelNotchIsOneSmallStep) {
    openWithMixer();
    app::ControlPanel& c = form->controls();
    ui::SkinSlider* band = form->equalizer().bandSlider(0);
    band->setValue(0);
    wheel(band, 1);
    EXPECT_EQ(band->toolTip(), "400 Hz +1 dB");
    ASSERT_TRUE(c.panSlider()->isEnabled());
    c.panSlider()->setValue(0);
    wheel(c.panSlider(), 1);
    EXPECT_EQ(c.panSlider()->toolTip(), "Pan 2 % right");
    ASSERT_TRUE(c.volumeKnob()->isEnabled());
    // 32768 reads as 50 %, so landing on 48 % after one notch down shows a wheel step of 2 %.
    c.volumeKnob()->setValue(32768);
    wheel(c.volumeKnob(), -1);
    EXPECT_EQ(c.volumeKnob()->toolTip(), "Volume 48 %");
}

// The window keeps the focus at start; Tab then visits every button, knob
// and slider; Enter or Space presses a focused button and an arrow moves a
// focused slider without seeking.
TEST_F(MainWindowAccessTest, TabReachesEveryControlAndKeysWorkThem) {
    openWithMixer();
    // The window, not one of its children, holds the focus after activation.
    EXPECT_EQ(QApplication::focusWidget(), form.get());
    std::set<QWidget*> controls;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (w->inherits("ui::SkinFaceButton") || w->inherits("ui::SkinValueControl")) {
            EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
            // Every button, knob and slider needs a tooltip, but only the enabled ones visible in
            // the window must be reachable by Tab.
            if (w->isEnabled() && w->isVisibleTo(form.get())) controls.insert(w);
        }
    std::set<QWidget*> reached;
    // Three passes' worth of Tab presses bounds the loop when some control never takes the focus;
    // it stops early once all are reached.
    for (size_t i = 0; i < 3 * controls.size() && reached.size() < controls.size(); ++i) {
        // The key always goes to the current focus widget, so each Tab moves on from wherever the
        // focus now is.
        key(QApplication::focusWidget(), Qt::Key_Tab);
        if (controls.count(QApplication::focusWidget()))
            reached.insert(QApplication::focusWidget());
    }
    for (QWidget* w : controls)
        EXPECT_TRUE(reached.count(w)) << w->objectName().toStdString() << " not reached by Tab";

    ui::SkinSlider* band = form->equalizer().bandSlider(2);
    band->setValue(6);
    // TabFocusReason makes the focus arrive as it would from the keyboard.
    form->equalizer().resetButton()->setFocus(Qt::TabFocusReason);
    key(form->equalizer().resetButton(), Qt::Key_Return);
    EXPECT_EQ(band->value(), 0);
    // The space bar, a hot key elsewhere, presses the focused button.
    band->setValue(6);
    key(form->equalizer().resetButton(), Qt::Key_Space);
    EXPECT_EQ(band->value(), 0);
    // The space bar must not have started playback through its hot key.
    EXPECT_FALSE(form->player().transport().active());

    band->setFocus(Qt::TabFocusReason);
    // Up raises the band one step, from 6 reset to 0 and now 1 dB, and the transport stays idle,
    // so the arrow did not reach a seek.
    key(band, Qt::Key_Up);
    EXPECT_EQ(band->value(), 1);
    EXPECT_FALSE(form->player().transport().active());
}
