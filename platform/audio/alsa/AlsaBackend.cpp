// SPDX-License-Identifier: MIT
#include "platform/audio/alsa/AlsaBackend.h"

#include "platform/Thread.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::audio {

namespace {

AudioResult alsaCode(int err) {
    return BackendCodeBase + (err < 0 ? -err : err);
}

struct Device {
    std::string name;
    std::string description;
};

std::vector<Device> enumerate(bool includeNull) {
    std::vector<Device> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        bool playback = !ioid || std::strcmp(ioid, "Output") == 0;
        if (name && playback && std::strcmp(name, "default") != 0 &&
            (includeNull || std::strcmp(name, "null") != 0)) {
            Device d{name, desc ? desc : name};
            // Hints describe a device over several lines; the first names it.
            if (auto nl = d.description.find('\n'); nl != std::string::npos)
                d.description.resize(nl);
            out.push_back(std::move(d));
        }
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
}

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// What the program plays on: the listed devices, or, when ALSA lists none
// (a user's own `pcm.!default`, a sandbox that reaches the sound server only
// through it), ALSA's default device alone, as long as it opens.
std::vector<Device> playbackDevices(bool includeNull) {
    std::vector<Device> out = enumerate(includeNull);
    if (!out.empty()) return out;
    // On a machine without sound, ALSA explains at length on stderr why its
    // default device does not open; the caller says it in one line.
    snd_lib_error_set_handler(&quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
        snd_pcm_close(pcm);
        out.push_back({"default", "Default ALSA device"});
    }
    snd_lib_error_set_handler(nullptr);
    return out;
}

struct Queued {
    WaveOutBuffer* buffer;
    uint64_t start; // stream frames
    uint64_t end;
};

class AlsaStream : public WaveOutStream {
  public:
    AlsaStream(snd_pcm_t* pcm, const PcmFormat& f, WaveOutCallback cb)
        : pcm_(pcm), fmt_(f), cb_(std::move(cb)), ba_(f.blockAlign()) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_current(pcm_, hw) == 0) canPause_ = snd_pcm_hw_params_can_pause(hw);
        worker_ = std::thread([this] { run(); });
    }
    ~AlsaStream() override { shutdown(); }

    AudioResult prepare(WaveOutBuffer* b) override {
        if (!b) return AudioError::InvalidParam;
        b->flags |= BufferFlag::Prepared;
        return AudioError::None;
    }
    AudioResult unprepare(WaveOutBuffer* b) override {
        if (!b) return AudioError::InvalidParam;
        if (b->flags & BufferFlag::InQueue) return AudioError::StillPlaying;
        b->flags &= ~BufferFlag::Prepared;
        return AudioError::None;
    }
    AudioResult write(WaveOutBuffer* b) override {
        if (!b) return AudioError::InvalidParam;
        if (!(b->flags & BufferFlag::Prepared)) return AudioError::Unprepared;
        {
            std::lock_guard l(m_);
            if (closed_) return AudioError::InvalidHandle;
            b->flags = (b->flags & ~BufferFlag::Done) | BufferFlag::InQueue;
            uint64_t frames = ba_ ? b->bytes / ba_ : 0;
            queue_.push_back({b, queuedEnd_, queuedEnd_ + frames});
            queuedEnd_ += frames;
        }
        cv_.notify_all();
        return AudioError::None;
    }
    AudioResult pause() override {
        std::lock_guard l(m_);
        if (paused_) return AudioError::None;
        paused_ = true;
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) return AudioError::None;
        if (canPause_) {
            int e = snd_pcm_pause(pcm_, 1);
            if (e == 0) {
                hwPaused_ = true;
                return AudioError::None;
            }
        }
        // Without a hardware pause the ring is dropped and what it still held
        // is written again on restart, so that nothing is lost.
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(pcm_, &d) < 0 || d < 0) d = 0;
        uint64_t played = written_ > uint64_t(d) ? written_ - uint64_t(d) : 0;
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        written_ = std::max(played, playedBase());
        return AudioError::None;
    }
    AudioResult restart() override {
        {
            std::lock_guard l(m_);
            if (!paused_) return AudioError::None;
            paused_ = false;
            if (hwPaused_) {
                hwPaused_ = false;
                int e = snd_pcm_pause(pcm_, 0);
                if (e < 0) {
                    snd_pcm_prepare(pcm_);
                }
            }
        }
        cv_.notify_all();
        return AudioError::None;
    }
    AudioResult reset() override {
        std::unique_lock cbl(cbMutex_);
        std::deque<Queued> back;
        {
            std::lock_guard l(m_);
            snd_pcm_drop(pcm_);
            snd_pcm_prepare(pcm_);
            hwPaused_ = false;
            back.swap(queue_);
            written_ = queuedEnd_;
            played_ = queuedEnd_;
            positionBase_ = queuedEnd_;
        }
        for (auto& q : back)
            complete(q.buffer);
        return AudioError::None;
    }
    AudioResult close() override {
        {
            std::lock_guard l(m_);
            if (closed_) return AudioError::InvalidHandle;
            if (!queue_.empty()) return AudioError::StillPlaying;
        }
        shutdown();
        std::lock_guard cbl(cbMutex_);
        cb_(WaveOutMsg::CloseDone, nullptr);
        return AudioError::None;
    }
    AudioResult position(uint32_t& samples) override {
        std::lock_guard l(m_);
        samples = static_cast<uint32_t>(currentPlayed() - positionBase_);
        return AudioError::None;
    }

  private:
    uint64_t playedBase() const { return queue_.empty() ? written_ : queue_.front().start; }

    // Frames the device has played; m_ held.
    uint64_t currentPlayed() {
        snd_pcm_state_t st = snd_pcm_state(pcm_);
        uint64_t p = played_;
        if (st == SND_PCM_STATE_RUNNING || st == SND_PCM_STATE_PAUSED ||
            st == SND_PCM_STATE_DRAINING) {
            snd_pcm_sframes_t d = 0;
            if (snd_pcm_delay(pcm_, &d) == 0 && d >= 0)
                p = written_ > uint64_t(d) ? written_ - uint64_t(d) : 0;
        } else if (st == SND_PCM_STATE_XRUN || st == SND_PCM_STATE_SETUP) {
            p = written_; // the ring ran dry: all of it was heard
        }
        played_ = std::max(played_, std::min(p, written_));
        return played_;
    }

    void complete(WaveOutBuffer* b) {
        b->flags = (b->flags & ~BufferFlag::InQueue) | BufferFlag::Done;
        cb_(WaveOutMsg::BufferDone, b);
    }

    void feed() {
        snd_pcm_state_t st = snd_pcm_state(pcm_);
        if (st == SND_PCM_STATE_XRUN || st == SND_PCM_STATE_SUSPENDED) {
            // An underrun only means the device played everything it had;
            // the queue is intact, so prepare and go on writing.
            played_ = written_;
            snd_pcm_recover(pcm_, st == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE, 1);
        }
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            snd_pcm_recover(pcm_, static_cast<int>(avail), 1);
            return;
        }
        for (auto& q : queue_) {
            if (avail <= 0) break;
            if (written_ >= q.end) continue;
            uint64_t off = written_ - q.start;
            snd_pcm_uframes_t n = std::min<uint64_t>(q.end - written_, uint64_t(avail));
            snd_pcm_sframes_t r = snd_pcm_writei(pcm_, q.buffer->data + off * ba_, n);
            if (r == -EAGAIN) break;
            if (r < 0) {
                snd_pcm_recover(pcm_, static_cast<int>(r), 1);
                break;
            }
            written_ += uint64_t(r);
            avail -= r;
            if (snd_pcm_uframes_t(r) < n) break;
        }
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && written_ > played_)
            snd_pcm_start(pcm_);
    }

    void run() {
        setThreadName("opal-alsa");
        {
            std::lock_guard cbl(cbMutex_);
            cb_(WaveOutMsg::OpenDone, nullptr);
        }
        for (;;) {
            std::unique_lock cbl(cbMutex_);
            std::unique_lock l(m_);
            if (closed_) return;
            if (!paused_) feed();
            uint64_t played = currentPlayed();
            while (!queue_.empty() && queue_.front().end <= played && !closed_) {
                WaveOutBuffer* b = queue_.front().buffer;
                queue_.pop_front();
                l.unlock();
                complete(b);
                l.lock();
            }
            cbl.unlock();
            cv_.wait_for(l, std::chrono::milliseconds(5), [&] { return closed_; });
            if (closed_) return;
        }
    }

    void shutdown() {
        {
            std::lock_guard l(m_);
            if (closed_ && !worker_.joinable()) return;
            closed_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
        std::lock_guard l(m_);
        if (pcm_) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
        queue_.clear();
    }

    snd_pcm_t* pcm_;
    PcmFormat fmt_;
    WaveOutCallback cb_;
    uint32_t ba_;
    bool canPause_ = false;
    std::mutex m_;       // the PCM and the queue
    std::mutex cbMutex_; // one notification at a time, in order
    std::condition_variable cv_;
    std::deque<Queued> queue_;
    uint64_t queuedEnd_ = 0;
    uint64_t written_ = 0;
    uint64_t played_ = 0;
    uint64_t positionBase_ = 0;
    bool paused_ = false;
    bool hwPaused_ = false;
    bool closed_ = false;
    std::thread worker_;
};

class AlsaBackend : public WaveOutBackend {
  public:
    explicit AlsaBackend(const AlsaOptions& o)
        : options_(o), devices_(playbackDevices(o.includeNull)) {}
    const char* backendName() const override { return "alsa"; }
    int deviceCount() override { return static_cast<int>(devices_.size()); }
    AudioResult caps(int id, WaveOutCaps& out) override {
        if (id < MapperId || id >= deviceCount()) return AudioError::BadDeviceId;
        out.name = id == MapperId ? std::string("default") : devices_[id].description;
        out.driverVersion = SND_LIB_VERSION;
        // ALSA converts rates and sample formats in its plug layer, so every
        // standard format is playable.
        out.formats = FormatFlag::All;
        out.channels = 2;
        return AudioError::None;
    }
    AudioResult queryFormat(int id, const PcmFormat& f) override {
        snd_pcm_t* pcm = nullptr;
        AudioResult r = openPcm(id, f, pcm);
        if (pcm) snd_pcm_close(pcm);
        return r;
    }
    AudioResult open(int id, const PcmFormat& f, WaveOutCallback cb,
                     std::unique_ptr<WaveOutStream>& out) override {
        if (!cb) return AudioError::InvalidParam;
        snd_pcm_t* pcm = nullptr;
        if (AudioResult r = openPcm(id, f, pcm)) return r;
        out = std::make_unique<AlsaStream>(pcm, f, std::move(cb));
        return AudioError::None;
    }
    std::string errorText(AudioResult code) override {
        if (code >= BackendCodeBase) return snd_strerror(-(code - BackendCodeBase));
        return standardErrorText(code);
    }

  private:
    AudioResult openPcm(int id, const PcmFormat& f, snd_pcm_t*& pcm) {
        if (id < MapperId || id >= deviceCount()) return AudioError::BadDeviceId;
        if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return AudioError::BadFormat;
        const std::string& name = id == MapperId ? std::string("default") : devices_[id].name;
        int e = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (e < 0) {
            pcm = nullptr;
            return alsaCode(e);
        }
        e = snd_pcm_set_params(
            pcm, f.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
            SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, f.sampleRate, 1, options_.latencyUs);
        if (e < 0) {
            snd_pcm_close(pcm);
            pcm = nullptr;
            return e == -EINVAL ? AudioError::BadFormat : alsaCode(e);
        }
        return AudioError::None;
    }

    AlsaOptions options_;
    std::vector<Device> devices_;
};

} // namespace

std::unique_ptr<WaveOutBackend> createAlsaBackend(const AlsaOptions& options) {
    return std::make_unique<AlsaBackend>(options);
}

std::vector<std::string> alsaPlaybackDeviceNames(bool includeNull) {
    std::vector<std::string> names;
    for (Device& d : playbackDevices(includeNull))
        names.push_back(std::move(d.name));
    return names;
}

} // namespace platform::audio
