// SPDX-License-Identifier: MIT
// What a screen reader learns of the custom-painted controls through Qt's
// accessibility interfaces.
#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"
#include "ui/SkinButton.h"
#include "ui/SkinKnob.h"
#include "ui/SkinPanel.h"
#include "ui/SkinSlider.h"
#include "ui/SkinTextButton.h"
#include "ui/VisualWidgets.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QSignalSpy>

#include <memory>

namespace {

QString name(QObject* o) {
    return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name);
}

} // namespace

// Each control has its role and a name, read from its caption, its
// accessible name or its tooltip.
TEST(SkinAccessibleTest, ControlsHaveTheirRoleAndName) {
    ui::SkinButton play(ui::SkinButton::Glyph::Play);
    play.setToolTip("Play");
    ui::SkinTextButton about("About");
    ui::SkinTextButton eqSwitch("Enabled");
    eqSwitch.setAccessibleName("Equalizer Enabled");
    ui::SkinKnob knob;
    knob.describe("Volume", {});
    ui::SkinSlider slider(Qt::Vertical);
    slider.describe("400 Hz", {});
    ui::LedLabel led;
    led.setCaption("   Disc Inserted");
    ui::BitmapLabel readout("01:05", 5);
    readout.setAccessibleName("Play Time");
    ui::BitmapLabel label("Play Time:", 10);
    ui::SkinCaption caption("Pan control", 9);
    ui::LevelMeterWidget meter;
    meter.setAccessibleName("Left level");

    const struct {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
    } cases[] = {
        {&play, QAccessible::Button, "Play"},
        {&about, QAccessible::Button, "About"},
        {&eqSwitch, QAccessible::Button, "Equalizer Enabled"},
        {&knob, QAccessible::Dial, "Volume"},
        {&slider, QAccessible::Slider, "400 Hz"},
        {&led, QAccessible::StaticText, "Disc Inserted"},
        {&readout, QAccessible::StaticText, "Play Time 01:05"},
        {&label, QAccessible::StaticText, "Play Time:"},
        {&caption, QAccessible::StaticText, "Pan control"},
        {&meter, QAccessible::Chart, "Left level"},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(i, nullptr) << c.name;
        EXPECT_EQ(i->role(), c.role) << c.name;
        EXPECT_EQ(i->text(QAccessible::Name).toStdString(), c.name);
    }
}

// A button's press action clicks it, unless it is disabled.
TEST(SkinAccessibleTest, PressActionClicksTheButton) {
    ui::SkinTextButton b("CDDB");
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QAccessibleActionInterface* a = QAccessible::queryAccessibleInterface(&b)->actionInterface();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->actionNames().contains(QAccessibleActionInterface::pressAction()));
    a->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);
    b.setEnabled(false);
    a->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);
}

// A knob or slider reports its value in words and as a number, follows the
// control, and can be set through the interface; painted texts follow their
// caption.
TEST(SkinAccessibleTest, ValuesAndTextsFollowChanges) {
    ui::SkinKnob knob;
    knob.setRange(0, 100);
    knob.setSingleStep(2);
    knob.describe("Volume", [](int v) { return QString("%1 %").arg(v); });
    knob.setValue(75);
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(&knob);
    QAccessibleValueInterface* v = i->valueInterface();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(i->text(QAccessible::Value), "75 %");
    EXPECT_EQ(v->currentValue().toInt(), 75);
    EXPECT_EQ(v->minimumValue().toInt(), 0);
    EXPECT_EQ(v->maximumValue().toInt(), 100);
    EXPECT_EQ(v->minimumStepSize().toInt(), 2);
    knob.setValue(30);
    EXPECT_EQ(i->text(QAccessible::Value), "30 %");
    v->setCurrentValue(60);
    EXPECT_EQ(knob.value(), 60);

    ui::LedLabel led;
    led.setCaption("Stopped");
    ui::BitmapLabel readout("00:00", 5);
    readout.setAccessibleName("Track Time");
    led.setCaption("Playing Track 2");
    readout.setCaption("03:12");
    EXPECT_EQ(name(&led), "Playing Track 2");
    EXPECT_EQ(name(&readout), "Track Time 03:12");
}
