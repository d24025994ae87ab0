// SPDX-License-Identifier: MIT
// The skin knob and slider: values follow drags, the wheel and presses the
// way a user expects, and the signals of QAbstractSlider arrive.
#include "ui/SkinKnob.h"
#include "ui/SkinSlider.h"
#include "ui/SkinTextButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <memory>

#include <set>

using ui::SkinKnob;
using ui::SkinSlider;

namespace {

void mouse(QWidget& w, QEvent::Type type, QPointF pos) {
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, pos, w.mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void drag(QWidget& w, QPointF from, QPointF to) {
    mouse(w, QEvent::MouseButtonPress, from);
    mouse(w, QEvent::MouseMove, (from + to) / 2);
    mouse(w, QEvent::MouseMove, to);
    mouse(w, QEvent::MouseButtonRelease, to);
}

void wheel(QWidget& w, int notches, int eighths = 120, Qt::KeyboardModifiers mods = {}) {
    const QPointF pos(w.width() / 2.0, w.height() / 2.0);
    QWheelEvent e(pos, w.mapToGlobal(pos), QPoint(), QPoint(0, eighths * notches), Qt::NoButton,
                  mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

void key(QWidget& w, Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
}

// Shows w in a window of its own that has the focus.
void showActive(QWidget& w) {
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

QImage picture(QWidget& w) {
    return w.grab().toImage();
}

// Renders the widget; a control that paints nothing would leave one colour.
int distinctColours(QWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w.render(&img);
    std::set<QRgb> seen;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}

} // namespace

TEST(SkinKnobTest, DragTurnsItAlongTheDragSpanAndStopsAtTheEnds) {
    SkinKnob knob;
    knob.resize(21, 21);
    knob.setRange(0, 1000);
    knob.setValue(500);
    knob.setDragSpan(100);
    QSignalSpy moved(&knob, &SkinKnob::sliderMoved);
    QSignalSpy changed(&knob, &SkinKnob::valueChanged);

    // 10 pixels up of a 100-pixel span: a tenth of the range.
    drag(knob, QPointF(10, 10), QPointF(10, 0));
    EXPECT_EQ(knob.value(), 600);
    EXPECT_FALSE(knob.isSliderDown());
    EXPECT_EQ(moved.count(), 2);
    EXPECT_GE(changed.count(), 1);

    // Right turns up as well, left and down turn down; far past the end clamps.
    drag(knob, QPointF(10, 10), QPointF(13, 12));
    EXPECT_EQ(knob.value(), 610);
    drag(knob, QPointF(10, 10), QPointF(5, 15));
    EXPECT_EQ(knob.value(), 510);
    drag(knob, QPointF(10, 10), QPointF(10, 500));
    EXPECT_EQ(knob.value(), 0);
    drag(knob, QPointF(10, 10), QPointF(900, 10));
    EXPECT_EQ(knob.value(), 1000);
}

TEST(SkinKnobTest, WheelStepsAndDisabledKnobIgnoresTheMouse) {
    SkinKnob knob;
    knob.resize(21, 21);
    knob.setRange(0, 100);
    knob.setSingleStep(2);
    knob.setPageStep(50);
    knob.setValue(50);
    wheel(knob, 1);
    EXPECT_GT(knob.value(), 50);
    const int up = knob.value();
    wheel(knob, -1);
    EXPECT_EQ(knob.value(), 50);
    EXPECT_GT(up - 50, 0);

    knob.setEnabled(false);
    knob.show();
    drag(knob, QPointF(10, 10), QPointF(10, 0));
    EXPECT_EQ(knob.value(), 50);
    EXPECT_GT(distinctColours(knob), 3);
}

TEST(SkinSliderTest, HorizontalPressJumpsAndDragFollowsTheMouse) {
    SkinSlider slider(Qt::Horizontal);
    slider.resize(109, 18); // the thumb's centre travels 100 pixels
    slider.setRange(-32768, 32767);
    slider.setValue(0);
    QSignalSpy moved(&slider, &SkinSlider::sliderMoved);

    // Left end, right end, and the middle of the groove.
    EXPECT_EQ(slider.valueAt(QPointF(4.5, 9)), -32768);
    EXPECT_EQ(slider.valueAt(QPointF(104.5, 9)), 32767);
    EXPECT_EQ(slider.valueAt(QPointF(-20, 9)), -32768);
    EXPECT_EQ(slider.valueAt(QPointF(300, 9)), 32767);

    // A press away from the thumb moves it there.
    mouse(slider, QEvent::MouseButtonPress, QPointF(4.5, 9));
    EXPECT_EQ(slider.value(), -32768);
    EXPECT_TRUE(slider.isSliderDown());
    mouse(slider, QEvent::MouseMove, QPointF(104.5, 9));
    mouse(slider, QEvent::MouseButtonRelease, QPointF(104.5, 9));
    EXPECT_EQ(slider.value(), 32767);
    EXPECT_FALSE(slider.isSliderDown());
    EXPECT_GE(moved.count(), 2);

    // Grabbing the thumb off its centre does not make it jump.
    slider.setValue(0);
    const double centre = 4.5 + 100.0 * 32768 / 65535;
    mouse(slider, QEvent::MouseButtonPress, QPointF(centre + 3, 9));
    EXPECT_EQ(slider.value(), 0);
    mouse(slider, QEvent::MouseMove, QPointF(centre + 3 + 25, 9));
    mouse(slider, QEvent::MouseButtonRelease, QPointF(centre + 3 + 25, 9));
    EXPECT_NEAR(slider.value(), 16384, 2);
}

TEST(SkinSliderTest, VerticalRunsFromTheBottomUpAndDrawsItsTicks) {
    SkinSlider slider(Qt::Vertical);
    slider.resize(18, 109);
    slider.setRange(-12, 12);
    slider.setValue(0);
    EXPECT_EQ(slider.valueAt(QPointF(9, 104.5)), -12);
    EXPECT_EQ(slider.valueAt(QPointF(9, 4.5)), 12);
    drag(slider, QPointF(9, 54.5), QPointF(9, 4.5));
    EXPECT_EQ(slider.value(), 12);

    wheel(slider, -1);
    EXPECT_LT(slider.value(), 12);

    const int plain = distinctColours(slider);
    slider.setTicks(25, 6);
    EXPECT_EQ(slider.tickCount(), 25);
    EXPECT_EQ(slider.longTickEvery(), 6);
    EXPECT_GT(distinctColours(slider), 3);
    EXPECT_GE(distinctColours(slider), plain);
}

// One notch of the wheel, or one arrow key, moves a knob or slider by its
// single step, so that any value can be set; a finer wheel adds up to a
// notch; Shift takes a page.
TEST(SkinValueControlTest, WheelNotchAndArrowKeyMoveBySingleStep) {
    const std::function<std::unique_ptr<ui::SkinValueControl>()> makers[] = {
        [] { return std::make_unique<SkinKnob>(); },
        [] { return std::make_unique<SkinSlider>(Qt::Horizontal); },
        [] { return std::make_unique<SkinSlider>(Qt::Vertical); },
    };
    for (const auto& make : makers) {
        auto c = make();
        c->resize(c->sizeHint());
        c->setRange(-20, 20);
        c->setSingleStep(1);
        c->setPageStep(5);
        c->setValue(0);
        SCOPED_TRACE(c->metaObject()->className());
        wheel(*c, 1);
        EXPECT_EQ(c->value(), 1);
        wheel(*c, -3);
        EXPECT_EQ(c->value(), -2);
        wheel(*c, 1, 60); // half a notch: nothing yet
        EXPECT_EQ(c->value(), -2);
        wheel(*c, 1, 60);
        EXPECT_EQ(c->value(), -1);
        wheel(*c, 1, 120, Qt::ShiftModifier);
        EXPECT_EQ(c->value(), 4);
        const struct {
            Qt::Key k;
            int to;
        } keys[] = {{Qt::Key_Up, 5},     {Qt::Key_Right, 6}, {Qt::Key_Down, 5},  {Qt::Key_Left, 4},
                    {Qt::Key_PageUp, 9}, {Qt::Key_End, 20},  {Qt::Key_Home, -20}};
        for (const auto& k : keys) {
            key(*c, k.k);
            EXPECT_EQ(c->value(), k.to) << "key " << k.k;
        }
    }
}

// The tooltip reads name and value and follows the value; moving the
// control shows it at once.
TEST(SkinValueControlTest, TooltipShowsTheValueAndAppearsWhileMoving) {
    SkinKnob knob;
    knob.resize(21, 21);
    knob.setRange(0, 100);
    knob.setValue(75);
    EXPECT_EQ(knob.toolTip(), "75");
    knob.describe("Volume", [](int v) { return QString("%1 %").arg(v); });
    EXPECT_EQ(knob.toolTip(), "Volume 75 %");
    EXPECT_EQ(knob.accessibleName(), "Volume");
    knob.setValue(40);
    EXPECT_EQ(knob.toolTip(), "Volume 40 %");
    EXPECT_EQ(knob.valueText(), "40 %");

    showActive(knob);
    wheel(knob, 1);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Volume 41 %");
    QToolTip::hideText();
}

// Tab reaches a skinned button but a click does not take the focus; with
// the focus it wears a frame, and Space, Enter and Return press it.
TEST(SkinButtonTest, KeyboardFocusShowsAFrameAndKeysPressIt) {
    ui::SkinTextButton button("Reset");
    button.resize(61, 18);
    EXPECT_EQ(button.focusPolicy(), Qt::TabFocus);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    showActive(button);
    button.clearFocus();
    const QImage plain = picture(button);
    button.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button.hasFocus());
    EXPECT_NE(picture(button), plain);

    for (Qt::Key k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        key(button, k);
    EXPECT_EQ(clicked.count(), 3);
    key(button, Qt::Key_A);
    EXPECT_EQ(clicked.count(), 3);
}

// A knob and a slider with the focus wear a frame too.
TEST(SkinValueControlTest, FocusShowsAFrame) {
    SkinKnob knob;
    SkinSlider slider(Qt::Vertical);
    for (QWidget* w : {static_cast<QWidget*>(&knob), static_cast<QWidget*>(&slider)}) {
        w->resize(w->sizeHint());
        showActive(*w);
        w->clearFocus();
        const QImage plain = picture(*w);
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(w->hasFocus());
        EXPECT_NE(picture(*w), plain) << w->metaObject()->className();
    }
}
