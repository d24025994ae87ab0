// SPDX-License-Identifier: MIT
#include "platform/mixer/alsa/AlsaMixer.h"

#include "platform/Dispatcher.h"
#include "platform/Thread.h"
#include "platform/audio/alsa/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::mixer {

std::string alsaControlName(const std::vector<std::string>& devices, int id) {
    if (id < 0 || id >= int(devices.size())) return "default";
    const std::string& name = devices[id];
    const auto at = name.find("CARD=");
    if (at == std::string::npos) return "default";
    const auto end = name.find_first_of(",: ", at);
    return "hw:" + name.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

snd_mixer_elem_t* findLine(snd_mixer_t* mixer) {
    snd_mixer_elem_t* master = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_playback_volume(e) ||
            snd_mixer_selem_get_index(e) != 0)
            continue;
        const char* name = snd_mixer_selem_get_name(e);
        if (std::strcmp(name, "PCM") == 0) return e;
        if (std::strcmp(name, "Master") == 0) master = e;
    }
    return master;
}

class AlsaLine : public MixerLine {
  public:
    AlsaLine(snd_mixer_t* mixer, snd_mixer_elem_t* elem, std::string mixerName, ChangeCallback cb)
        : mixer_(mixer), elem_(elem), cb_(std::move(cb)), alive_(std::make_shared<bool>(true)) {
        info_.mixerName = std::move(mixerName);
        info_.name = snd_mixer_selem_get_name(elem);
        snd_mixer_selem_get_playback_volume_range(elem, &info_.minValue, &info_.maxValue);
        const bool stereo = !snd_mixer_selem_is_playback_mono(elem) &&
                            snd_mixer_selem_has_playback_channel(elem, SND_MIXER_SCHN_FRONT_LEFT) &&
                            snd_mixer_selem_has_playback_channel(elem, SND_MIXER_SCHN_FRONT_RIGHT);
        info_.channels = stereo ? 2 : 1;
        info_.hasPan = false; // ALSA's simple mixer has no pan or balance control
        snd_mixer_elem_set_callback_private(elem, this);
        snd_mixer_elem_set_callback(elem, &AlsaLine::elemEvent);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0) {
            thread_ = std::thread([this] { watch(); });
        } else {
            wake_[0] = wake_[1] = -1;
        }
    }
    ~AlsaLine() override {
        *alive_ = false;
        if (thread_.joinable()) {
            stop_ = true;
            const char b = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
            thread_.join();
        }
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
        std::lock_guard l(m_);
        snd_mixer_elem_set_callback(elem_, nullptr);
        snd_mixer_close(mixer_);
    }

    LineInfo info() const override { return info_; }

    int volume(int channel) override {
        if (channel < 0 || channel >= info_.channels) return 0;
        std::lock_guard l(m_);
        long v = 0;
        if (snd_mixer_selem_get_playback_volume(elem_, toChannel(channel), &v) < 0) return 0;
        return fromCardValue(v, info_.minValue, info_.maxValue);
    }
    void setVolume(int channel, int volume) override {
        if (channel < 0 || channel >= info_.channels) return;
        std::lock_guard l(m_);
        snd_mixer_selem_set_playback_volume(elem_, toChannel(channel),
                                            toCardValue(volume, info_.minValue, info_.maxValue));
    }
    int pan() override { return 0; }
    void setPan(int) override {}

  private:
    static snd_mixer_selem_channel_id_t toChannel(int channel) {
        return channel == 0 ? SND_MIXER_SCHN_FRONT_LEFT : SND_MIXER_SCHN_FRONT_RIGHT;
    }

    static int elemEvent(snd_mixer_elem_t* elem, unsigned int mask) {
        auto* self = static_cast<AlsaLine*>(snd_mixer_elem_get_callback_private(elem));
        if (self && mask != SND_CTL_EVENT_MASK_REMOVE) self->changed_ = true;
        return 0;
    }

    // The watch thread: waits on the mixer's descriptors, takes the events in
    // (under the lock, as the main thread's calls are) and posts one
    // notification per batch of changes.
    void watch() {
        setThreadName("opal-mixer");
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard l(m_);
                const int n = snd_mixer_poll_descriptors_count(mixer_);
                fds.assign(std::max(n, 0) + 1, pollfd{});
                if (n > 0) snd_mixer_poll_descriptors(mixer_, fds.data() + 1, unsigned(n));
            }
            fds[0] = pollfd{wake_[0], POLLIN, 0};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (stop_) return;
            {
                std::lock_guard l(m_);
                unsigned short revents = 0;
                snd_mixer_poll_descriptors_revents(mixer_, fds.data() + 1, unsigned(fds.size() - 1),
                                                   &revents);
                if (revents & (POLLERR | POLLNVAL | POLLHUP)) return; // the card went away
                if (snd_mixer_handle_events(mixer_) < 0) return;
            }
            if (changed_.exchange(false) && cb_) {
                auto alive = alive_;
                auto cb = cb_;
                mainDispatcher().post([alive, cb] {
                    if (*alive) cb();
                });
            }
        }
    }

    snd_mixer_t* mixer_;
    snd_mixer_elem_t* elem_;
    ChangeCallback cb_;
    std::shared_ptr<bool> alive_;
    LineInfo info_;
    std::mutex m_; // the mixer handle
    std::atomic<bool> changed_{false};
    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

class AlsaMixer : public MixerBackend {
  public:
    AlsaMixer() : devices_(platform::audio::alsaPlaybackDeviceNames()) {}
    const char* backendName() const override { return "alsa"; }
    int mixerCount() override { return int(devices_.size()); }

    std::unique_ptr<MixerLine> open(int id, ChangeCallback onChange, std::string& error) override {
        if (id != DefaultMixerId && (id < 0 || id >= mixerCount())) {
            error = "no mixer " + std::to_string(id);
            return nullptr;
        }
        const std::string ctl = alsaControlName(devices_, id);
        snd_mixer_t* mixer = nullptr;
        // The reason goes into error; ALSA's own account of it would only
        // clutter stderr.
        snd_lib_error_set_handler(&quietAlsa);
        int e = snd_mixer_open(&mixer, 0);
        if (e == 0) e = snd_mixer_attach(mixer, ctl.c_str());
        if (e == 0) e = snd_mixer_selem_register(mixer, nullptr, nullptr);
        if (e == 0) e = snd_mixer_load(mixer);
        snd_lib_error_set_handler(nullptr);
        if (e < 0) {
            error = ctl + ": " + snd_strerror(e);
            if (mixer) snd_mixer_close(mixer);
            return nullptr;
        }
        snd_mixer_elem_t* elem = findLine(mixer);
        if (!elem) {
            error = ctl + ": no \"PCM\" or \"Master\" playback control";
            snd_mixer_close(mixer);
            return nullptr;
        }
        return std::make_unique<AlsaLine>(mixer, elem, cardName(ctl), std::move(onChange));
    }

  private:
    static std::string cardName(const std::string& ctl) {
        snd_ctl_t* h = nullptr;
        std::string name = ctl;
        if (snd_ctl_open(&h, ctl.c_str(), SND_CTL_NONBLOCK) == 0) {
            snd_ctl_card_info_t* info;
            snd_ctl_card_info_alloca(&info);
            if (snd_ctl_card_info(h, info) == 0 && *snd_ctl_card_info_get_name(info))
                name = snd_ctl_card_info_get_name(info);
            snd_ctl_close(h);
        }
        return name;
    }

    std::vector<std::string> devices_;
};

} // namespace

std::unique_ptr<MixerBackend> createAlsaMixer() {
    return std::make_unique<AlsaMixer>();
}

} // namespace platform::mixer
