// SPDX-License-Identifier: MIT
// ALSA's simple mixer as the mixer back-end, on a machine without a sound
// card: ALSA's configuration (a ~/.asoundrc in a private HOME, set before
// ALSA first reads its configuration) makes the default device a null PCM and
// the default control device a user-space control (OpalTestCtl.c) with one
// stereo "Master" element of 88 steps. The test plays "another mixer
// program" through a handle of its own on the same control device.
#include "platform/mixer/alsa/AlsaMixer.h"
#include "mixer/AudioLine.h"
#include "mixer/MixerDevice.h"
#include "mixer/PanControl.h"
#include "mixer/VolumeControl.h"
#include "platform/Dispatcher.h"
#include "platform/audio/alsa/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using platform::mixer::DefaultMixerId;

namespace {

// Another mixer program: its own handle on the default control device.
class OtherProgram {
  public:
    OtherProgram() {
        int e = snd_mixer_open(&mixer_, 0);
        if (e == 0) e = snd_mixer_attach(mixer_, "default");
        if (e == 0) e = snd_mixer_selem_register(mixer_, nullptr, nullptr);
        if (e == 0) e = snd_mixer_load(mixer_);
        if (e == 0) {
            snd_mixer_selem_id_t* id;
            snd_mixer_selem_id_alloca(&id);
            snd_mixer_selem_id_set_name(id, "Master");
            elem_ = snd_mixer_find_selem(mixer_, id);
        }
    }
    ~OtherProgram() {
        if (mixer_) snd_mixer_close(mixer_);
    }
    bool ok() const { return elem_ != nullptr; }
    void set(long left, long right) {
        snd_mixer_selem_set_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, left);
        snd_mixer_selem_set_playback_volume(elem_, SND_MIXER_SCHN_FRONT_RIGHT, right);
    }
    long get(snd_mixer_selem_channel_id_t ch) {
        snd_mixer_handle_events(mixer_);
        long v = -1;
        snd_mixer_selem_get_playback_volume(elem_, ch, &v);
        return v;
    }

  private:
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* elem_ = nullptr;
};

// Runs main-thread calls until cond holds or a generous time has passed.
bool deliverUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::mainDispatcher().waitAndProcess(10);
    }
    return true;
}

struct Rig {
    Rig() { device.setDeviceId(DefaultMixerId); }
    std::unique_ptr<platform::mixer::MixerBackend> alsa = platform::mixer::createAlsaMixer();
    mixer::MixerDevice device{alsa.get()};
    mixer::AudioLine line{&device};
    mixer::VolumeControl volume{&line};
    mixer::PanControl pan{&line, &volume};
};

} // namespace

TEST(AlsaMixerTest, TheDefaultDevicePlaysWhenALSAListsNothing) {
    const std::vector<std::string> names = platform::audio::alsaPlaybackDeviceNames();
    if (names != std::vector<std::string>{"default"})
        GTEST_SKIP() << "this machine's ALSA lists devices of its own";
    auto backend = platform::audio::createAlsaBackend();
    EXPECT_EQ(backend->deviceCount(), 1);
    platform::audio::WaveOutCaps caps;
    EXPECT_EQ(backend->caps(0, caps), 0);
    EXPECT_EQ(caps.name, "Default ALSA device");
    EXPECT_EQ(backend->queryFormat(0, platform::audio::PcmFormat{}), 0);
    EXPECT_EQ(platform::mixer::alsaControlName(names, 0), "default");
}

TEST(AlsaMixerTest, ControlNamesFollowTheDevicesCard) {
    const std::vector<std::string> names = {"hw:CARD=PCH,DEV=0", "sysdefault:CARD=USB", "pulse",
                                            "default"};
    EXPECT_EQ(platform::mixer::alsaControlName(names, 0), "hw:CARD=PCH");
    EXPECT_EQ(platform::mixer::alsaControlName(names, 1), "hw:CARD=USB");
    EXPECT_EQ(platform::mixer::alsaControlName(names, 2), "default");
    EXPECT_EQ(platform::mixer::alsaControlName(names, 3), "default");
    EXPECT_EQ(platform::mixer::alsaControlName(names, DefaultMixerId), "default");
}

TEST(AlsaMixerTest, VolumeAndPanOnAUserSpaceControl) {
    OtherProgram other;
    ASSERT_TRUE(other.ok()) << "the user-space control did not load";
    other.set(87, 87);
    Rig r;
    ASSERT_TRUE(r.device.active()) << r.device.lastError();
    EXPECT_EQ(r.line.lineInfo().name, "Opal Test Card: Master");
    EXPECT_EQ(r.volume.channels(), 2);
    EXPECT_EQ(r.volume.controlInfo().steps, 87);
    ASSERT_TRUE(r.pan.simulating());
    EXPECT_EQ(r.volume.value(), 65535);
    EXPECT_EQ(r.pan.value(), 0);

    // 40000 of 65535 is step 53.1 of 87: the card keeps 53, read back as
    // 53 x 65535 / 87 = 39924.5.
    r.volume.setValue(40000);
    EXPECT_EQ(other.get(SND_MIXER_SCHN_FRONT_LEFT), 53);
    EXPECT_EQ(other.get(SND_MIXER_SCHN_FRONT_RIGHT), 53);
    EXPECT_EQ(r.volume.value(), 39924);

    // The pan: full left silences the right channel.
    r.pan.setValue(-32768);
    EXPECT_EQ(other.get(SND_MIXER_SCHN_FRONT_LEFT), 53);
    EXPECT_EQ(other.get(SND_MIXER_SCHN_FRONT_RIGHT), 0);

    // The card's own notice of these writes leaves the pan where the user put it.
    int panReports = 0;
    r.pan.changed.add([&] { ++panReports; });
    platform::mainDispatcher().waitAndProcess(200);
    EXPECT_EQ(r.pan.value(), -32768);
    EXPECT_EQ(panReports, 0);

    // Another program sets left 87 and right 29: the notification reaches
    // the main thread and the pan follows.
    other.set(87, 29);
    ASSERT_TRUE(deliverUntil([&] { return panReports > 0; }));
    EXPECT_EQ(r.volume.value(), 65535);
    EXPECT_EQ(r.volume.channelValue(2), 21845); // 29 x 65535 / 87
    EXPECT_EQ(r.pan.value(), -21845);           // (21845 - 65535) x 32767 / 65535

    // Turning the volume down keeps that balance, to the card's steps.
    r.volume.setValue(30000);
    EXPECT_EQ(other.get(SND_MIXER_SCHN_FRONT_LEFT), 40);  // 39.8
    EXPECT_EQ(other.get(SND_MIXER_SCHN_FRONT_RIGHT), 13); // 10000 -> 13.3

    // Closing and reopening re-attaches to the same values.
    r.device.setDeviceId(mixer::MixerDevice::NoDevice);
    EXPECT_FALSE(r.volume.valid());
    r.device.setDeviceId(DefaultMixerId);
    ASSERT_TRUE(r.volume.valid());
    EXPECT_EQ(r.volume.channelValue(1), 30131); // 40 x 65535 / 87 = 30131.03
}

int main(int argc, char** argv) {
    // A private HOME whose ~/.asoundrc ALSA reads on its first use.
    char tmpl[] = "/tmp/opal-alsa-mixer-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    {
        std::ofstream rc(home / ".asoundrc");
        rc << "pcm.!default { type null }\n"
              "ctl.!default { type opaltest }\n"
              "ctl_type.opaltest { lib \"" OPAL_TEST_CTL_PLUGIN "\" }\n";
    }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("ALSA_CONFIG_PATH");
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
