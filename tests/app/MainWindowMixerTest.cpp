// SPDX-License-Identifier: MIT
// The volume knob and the pan slider of the player panel over a virtual
// mixer: they show the card's values, set them, follow changes made by
// another program, and do nothing when there is no mixer.
#include "tests/app/AppFixture.h"

#include "app/ControlPanel.h"

#include "mixer/PanControl.h"
#include "mixer/VolumeControl.h"
#include "platform/mixer/VirtualMixer.h"
#include "ui/SkinKnob.h"
#include "ui/SkinSlider.h"

#include <QCoreApplication>

using platform::mixer::VirtualMixer;

namespace {

class MainWindowMixerTest : public AppFixture {
  protected:
    void TearDown() override {
        AppFixture::TearDown();
        platform::mixer::setMixerBackend(nullptr);
        mixers.reset();
    }
    // The mixers outlive the window that opened one of them.
    VirtualMixer& install(VirtualMixer::Config config = {}) {
        form.reset();
        mixers = std::make_unique<VirtualMixer>(std::move(config));
        platform::mixer::setMixerBackend(mixers.get());
        return *mixers;
    }
    void openOn(int soundCard) {
        app::writePlayerSetting("SoundCard", std::to_string(soundCard));
        createForm();
    }
    std::unique_ptr<VirtualMixer> mixers;
};

} // namespace

TEST_F(MainWindowMixerTest, KnobAndSliderDriveTheCardAndFollowIt) {
    VirtualMixer& card = install();
    card.setOutside(0, 0, 65535);
    card.setOutside(0, 1, 32768);
    createForm(); // "SoundCard" unset: card 0
    EXPECT_TRUE(messages.empty());
    ui::SkinKnob* knob = form->controls().volumeKnob();
    ui::SkinSlider* slider = form->controls().panSlider();
    EXPECT_EQ(knob->parentWidget(), &form->controls());
    EXPECT_EQ(knob->geometry(), QRect(79, 124, 21, 21));
    EXPECT_EQ(slider->geometry(), QRect(110, 118, 162, 18));
    EXPECT_EQ(form->controls().volumeCaption(), "Volume");
    EXPECT_EQ(form->controls().panCaption(), "Pan control");
    ASSERT_TRUE(knob->isEnabled());
    ASSERT_TRUE(slider->isEnabled());
    EXPECT_EQ(knob->value(), 65535);
    EXPECT_EQ(slider->value(), -16383);
    ASSERT_EQ(form->volumeControl(), &form->controls().volumeControl());

    // The knob keeps the balance; the slider re-shares the volume.
    knob->setValue(40000);
    EXPECT_EQ(card.cardValue(0, 0), 40000);
    EXPECT_EQ(card.cardValue(0, 1), 20001); // 40000 x 16385 / 32768 = 20001.2
    slider->setValue(-32768);
    EXPECT_EQ(card.cardValue(0, 0), 40000);
    EXPECT_EQ(card.cardValue(0, 1), 0);
    slider->setValue(16384);
    EXPECT_EQ(card.cardValue(0, 0), 19999);
    EXPECT_EQ(card.cardValue(0, 1), 40000);

    // Another program moves the channels: one notification moves both.
    card.setOutside(0, 0, 30000);
    card.setOutside(0, 1, 60000);
    QCoreApplication::processEvents();
    EXPECT_EQ(knob->value(), 60000);
    EXPECT_EQ(slider->value(), 16384); // (60000 - 30000) x 32767 / 60000 = 16383.5
    const int writes = card.writes();
    QCoreApplication::processEvents();
    EXPECT_EQ(card.writes(), writes); // following a change writes nothing back

    // The MPRIS side reads and sets the same control.
    form->volumeControl()->setValue(10000);
    EXPECT_EQ(knob->value(), 10000);
}

// An arrow key moves the card by at least one of its own steps, however
// few it has; on a fine card it moves 2 % of the scale.
TEST_F(MainWindowMixerTest, ArrowKeysReachTheCardsNextStep) {
    for (long cardMax : {15L, 24L, 65535L}) {
        SCOPED_TRACE(cardMax);
        VirtualMixer::Config config;
        config.mixers[0].maxValue = cardMax;
        VirtualMixer& card = install(config);
        card.setOutside(0, 0, cardMax / 2);
        card.setOutside(0, 1, cardMax / 2);
        createForm();
        ui::SkinKnob* knob = form->controls().volumeKnob();
        const int before = knob->value();
        knob->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCoreApplication::processEvents();
        EXPECT_EQ(card.cardValue(0, 0), cardMax == 65535 ? cardMax / 2 + 1311 : cardMax / 2 + 1);
        EXPECT_GT(knob->value(), before);
    }
}

TEST_F(MainWindowMixerTest, NoMixerForTheCardLeavesTheControlsIdle) {
    struct Case {
        int mixers;
        int soundCard;
    } cases[] = {{1, 3}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundCard);
        VirtualMixer::Config config;
        config.mixers.resize(c.mixers);
        VirtualMixer& card = install(config);
        messages.clear();
        openOn(c.soundCard);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0],
                  "Unable to lock on to mixer ID.WaveOut volume control will be disabled !");
        EXPECT_EQ(form->volumeControl(), nullptr);
        EXPECT_FALSE(form->controls().volumeKnob()->isEnabled());
        EXPECT_FALSE(form->controls().panSlider()->isEnabled());
        form->controls().volumeKnob()->setValue(100);
        form->controls().panSlider()->setValue(100);
        EXPECT_EQ(card.writes(), 0);
    }
}
