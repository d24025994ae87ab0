// SPDX-License-Identifier: MIT
// The mixer device, its line and the volume and pan controls over the
// virtual mixer: the balance arithmetic, the simulated pan, changes made by
// another program, a line with a pan of its own, and missing mixers.
#include "mixer/AudioLine.h"
#include "mixer/MixerDevice.h"
#include "mixer/PanControl.h"
#include "mixer/VolumeControl.h"
#include "platform/Dispatcher.h"
#include "platform/mixer/VirtualMixer.h"

#include <gtest/gtest.h>

using namespace mixer;
using platform::mixer::VirtualMixer;

namespace {

// The main window's four components, in its order, on a virtual mixer.
struct Rig {
    explicit Rig(VirtualMixer::Config config = {}, int id = 0) : card(std::move(config)) {
        device.setDeviceId(id);
        volume.storePanValue(4095); // the form's setting, replaced by the simulation
        pan.setVolumeControl(&volume);
    }
    // Runs the notifications the card has queued for the main thread.
    void deliver() { platform::mainDispatcher().processPending(); }

    VirtualMixer card;
    MixerDevice device{&card};
    AudioLine line{&device, ComponentType::SrcWaveOut};
    VolumeControl volume{&line};
    PanControl pan{&line, nullptr};
};

VirtualMixer::Config withLine(VirtualMixer::Line line) {
    VirtualMixer::Config c;
    c.mixers = {line};
    return c;
}

} // namespace

TEST(VolumeControlTest, BalanceSharesTheVolumeOut) {
    Rig r;
    ASSERT_TRUE(r.pan.simulating());
    struct Case {
        int pan, volume, left, right;
    } cases[] = {
        {-32768, 40000, 40000, 0}, {16384, 40000, 19999, 40000}, // 40000 x 16383 / 32767 = 19999.39
        {0, 65535, 65535, 65535},  {32767, 30000, 0, 30000},     {-16384, 40000, 40000, 20000},
    };
    for (const Case& c : cases) {
        r.pan.setValue(c.pan);
        r.volume.setValue(c.volume);
        EXPECT_EQ(r.volume.panValue(), c.pan);
        EXPECT_EQ(r.card.cardValue(0, 0), c.left) << c.pan << " " << c.volume;
        EXPECT_EQ(r.card.cardValue(0, 1), c.right) << c.pan << " " << c.volume;
        EXPECT_EQ(r.volume.value(), std::max(c.left, c.right));
    }
    // Channel 0 is all channels; 1 and 2 one channel each, alone.
    r.pan.setValue(-32768);
    r.volume.setChannelValue(0, 50000);
    EXPECT_EQ(r.card.cardValue(0, 0), 50000);
    EXPECT_EQ(r.card.cardValue(0, 1), 0);
    r.volume.setChannelValue(2, 1234);
    EXPECT_EQ(r.card.cardValue(0, 0), 50000);
    EXPECT_EQ(r.volume.channelValue(2), 1234);
}

TEST(VolumeControlTest, TurningTheKnobOffCentreKeepsTheRatio) {
    Rig r;
    r.volume.setValue(60000);
    r.pan.setValue(-16384); // right at half of left
    EXPECT_EQ(r.card.cardValue(0, 0), 60000);
    EXPECT_EQ(r.card.cardValue(0, 1), 30000);
    for (int v : {20000, 65535, 1000}) {
        r.volume.setValue(v);
        const double ratio = double(r.card.cardValue(0, 1)) / double(r.card.cardValue(0, 0));
        EXPECT_NEAR(ratio, 0.5, 0.001) << v;
        EXPECT_EQ(r.volume.value(), v);
    }
    EXPECT_EQ(r.pan.value(), -16384); // the knob leaves the slider alone
}

TEST(PanControlTest, SimulatedPanComesFromTheChannels) {
    EXPECT_EQ(PanControl::derive(65535, 32768, 7), -16383); // -16383.25
    EXPECT_EQ(PanControl::derive(32768, 65535, 7), 16383);
    EXPECT_EQ(PanControl::derive(500, 0, 7), -32768);
    EXPECT_EQ(PanControl::derive(0, 500, 7), 32767);
    EXPECT_EQ(PanControl::derive(0, 0, 7), 7);
    EXPECT_EQ(PanControl::derive(1000, 1000, 7), 0);

    // A card already off balance when the mixer opens.
    VirtualMixer::Line l;
    Rig r(withLine(l), MixerDevice::NoDevice);
    r.card.setOutside(0, 0, 65535);
    r.card.setOutside(0, 1, 32768);
    r.deliver();
    EXPECT_FALSE(r.pan.simulating());
    r.device.setDeviceId(0);
    ASSERT_TRUE(r.pan.simulating());
    EXPECT_EQ(r.pan.value(), -16383);
    EXPECT_EQ(r.volume.panValue(), -16383); // stored, not re-applied:
    EXPECT_EQ(r.card.cardValue(0, 1), 32768);
    const ControlInfo info = r.pan.controlInfo();
    EXPECT_EQ(info.name, "Simulated pan");
    EXPECT_EQ(info.shortName, "Pan");
    EXPECT_EQ(info.flags, ControlInfo::Uniform);
    EXPECT_EQ(info.minValue, -32768);
    EXPECT_EQ(info.maxValue, 32767);
    EXPECT_EQ(info.steps, 0);
}

TEST(PanControlTest, ChangesFromOutsideMoveThePanWithinOneNotification) {
    Rig r;
    int volumeReports = 0, panReports = 0;
    r.volume.changed.add([&] { ++volumeReports; });
    r.pan.changed.add([&] { ++panReports; });
    r.volume.setValue(40000);
    r.deliver(); // the card's notice of this program's own write changes nothing
    EXPECT_EQ(r.pan.value(), 0);
    volumeReports = panReports = 0;

    r.card.setOutside(0, 1, 10000); // another program turns the right channel down
    EXPECT_EQ(panReports, 0);
    r.deliver();
    EXPECT_EQ(volumeReports, 1);
    EXPECT_EQ(panReports, 1);
    EXPECT_EQ(r.pan.value(), -24575); // (10000 - 40000) x 32767 / 40000 = -24575.25
    EXPECT_EQ(r.volume.value(), 40000);

    // The knob then keeps the balance set elsewhere.
    r.volume.setValue(20000);
    EXPECT_EQ(r.card.cardValue(0, 0), 20000);
    EXPECT_EQ(r.card.cardValue(0, 1), 5001); // 20000 x 8193 / 32768 = 5000.6

    // Both channels silenced elsewhere: the pan stays where it was.
    r.card.setOutside(0, 0, 0);
    r.card.setOutside(0, 1, 0);
    r.deliver();
    EXPECT_EQ(r.pan.value(), -24575);
}

TEST(PanControlTest, ALineWithItsOwnPanIsDrivenDirectly) {
    VirtualMixer::Line l;
    l.hasPan = true;
    Rig r(withLine(l));
    EXPECT_FALSE(r.pan.simulating());
    EXPECT_TRUE(r.pan.valid());
    EXPECT_EQ(r.volume.panValue(), 0);
    r.volume.setValue(40000);
    r.pan.setValue(-20000);
    EXPECT_EQ(r.card.cardPan(0), -20000);
    EXPECT_EQ(r.card.cardValue(0, 0), 40000);
    EXPECT_EQ(r.card.cardValue(0, 1), 40000); // the volume is not shared out
    EXPECT_EQ(r.volume.panValue(), 0);

    int reports = 0;
    r.pan.changed.add([&] { ++reports; });
    r.card.setOutsidePan(0, 12345);
    r.deliver();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(r.pan.value(), 12345);
}

TEST(VolumeControlTest, ValuesAreWhatTheCardHolds) {
    // A card with 101 steps, and a mono one.
    VirtualMixer::Line coarse;
    coarse.maxValue = 100;
    VirtualMixer::Line mono;
    mono.channels = 1;
    mono.name = "Master";
    VirtualMixer::Config c;
    c.mixers = {coarse, mono};
    Rig r(c);
    r.pan.setValue(0);
    r.volume.setValue(40000); // 61.04 steps: 61, read back as 39976.35
    EXPECT_EQ(r.card.cardValue(0, 0), 61);
    EXPECT_EQ(r.volume.value(), 39976);
    r.volume.setValue(70000);
    EXPECT_EQ(r.card.cardValue(0, 0), 100);
    EXPECT_EQ(r.volume.value(), 65535);

    r.device.setDeviceId(1);
    EXPECT_EQ(r.line.lineInfo().shortName, "Master");
    EXPECT_EQ(r.volume.channels(), 1);
    EXPECT_FALSE(r.pan.simulating());
    EXPECT_FALSE(r.pan.valid());
    r.volume.storePanValue(4095);
    r.volume.setValue(30000); // a single channel has no balance to apply
    EXPECT_EQ(r.card.cardValue(1, 0), 30000);
}

TEST(MixerDeviceTest, DeviceIdsOpenCloseAndReattach) {
    VirtualMixer::Line a, b;
    b.mixerName = "Second card";
    VirtualMixer::Config c;
    c.mixers = {a, b};
    Rig r(c);
    EXPECT_EQ(r.card.openLines(), 1);
    EXPECT_TRUE(r.pan.simulating());
    r.card.setOutside(1, 0, 1000);
    r.card.setOutside(1, 1, 3000);

    int lineChanges = 0;
    r.line.lineChanged.add([&] { ++lineChanges; });
    r.device.setDeviceId(0); // the same number does nothing
    EXPECT_EQ(lineChanges, 0);
    r.device.setDeviceId(1);
    EXPECT_EQ(lineChanges, 2); // closed, opened
    EXPECT_EQ(r.card.openLines(), 1);
    EXPECT_EQ(r.line.lineInfo().name, "Second card: PCM");
    EXPECT_EQ(r.volume.value(), 3000);
    EXPECT_EQ(r.pan.value(), 21845); // (3000 - 1000) x 32767 / 3000 = 21844.67

    for (int bad : {2, 7, -3}) {
        try {
            r.device.setDeviceId(bad);
            ADD_FAILURE() << bad;
        } catch (const MixerError& e) {
            EXPECT_STREQ(e.what(), "Device id is out of range");
        }
    }
    EXPECT_EQ(r.device.deviceId(), 1); // a refused number changes nothing
    EXPECT_TRUE(r.device.active());

    r.device.setDeviceId(MixerDevice::NoDevice);
    EXPECT_FALSE(r.device.active());
    EXPECT_FALSE(r.volume.valid());
    EXPECT_FALSE(r.pan.valid());
    EXPECT_EQ(r.card.openLines(), 0);
    r.volume.setValue(100); // inert
    try {
        r.device.setActive(true);
        ADD_FAILURE();
    } catch (const MixerError& e) {
        EXPECT_STREQ(e.what(), "Device not valid");
    }
}

TEST(MixerDeviceTest, AMixerThatDoesNotOpenLeavesTheControlsInert) {
    // No mixer at all: 0 is taken (and stays closed), 1 is out of range.
    VirtualMixer::Config none;
    none.mixers.clear();
    Rig r(none);
    EXPECT_EQ(r.device.deviceId(), 0);
    EXPECT_FALSE(r.device.active());
    EXPECT_FALSE(r.device.lastError().empty());
    EXPECT_THROW(r.device.setDeviceId(1), MixerError);
    EXPECT_FALSE(r.volume.valid());
    EXPECT_EQ(r.volume.value(), 0);
    r.pan.setValue(100);
    EXPECT_EQ(r.pan.value(), 0);

    // A mixer that refuses, and one without a playback line.
    VirtualMixer::Line silent;
    silent.playback = false;
    VirtualMixer::Config c;
    c.mixers = {VirtualMixer::Line{}, silent};
    Rig s(c, MixerDevice::NoDevice);
    s.card.failNextOpen();
    s.device.setDeviceId(0);
    EXPECT_FALSE(s.device.active());
    s.device.setDeviceId(1);
    EXPECT_FALSE(s.device.active());
    EXPECT_EQ(s.device.lastError(), "Virtual mixer has no playback line");
    s.device.setDeviceId(0);
    EXPECT_TRUE(s.device.active());
    EXPECT_EQ(s.card.writes(), 0); // opening never writes to the card
}
