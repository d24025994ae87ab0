// SPDX-License-Identifier: MIT
#include "platform/audio/VirtualCard.h"

#include "platform/Thread.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

namespace platform::audio {

namespace {

uint32_t formatFlag(const PcmFormat& f) {
    int rate;
    if (f.sampleRate >= 8000 && f.sampleRate <= 11025)
        rate = 0;
    else if (f.sampleRate <= 22050 && f.sampleRate > 11025)
        rate = 1;
    else if (f.sampleRate <= 48000 && f.sampleRate > 22050)
        rate = 2;
    else
        return 0;
    if ((f.channels != 1 && f.channels != 2) || (f.bitsPerSample != 8 && f.bitsPerSample != 16))
        return 0;
    int bit = (f.channels == 2 ? 1 : 0) + (f.bitsPerSample == 16 ? 2 : 0);
    return 1u << (rate * 4 + bit);
}

void putLE(unsigned char* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

// One open device: a queue of written buffers consumed by a worker thread at
// the card's speed.
//
// In RealTime the worker sleeps until the head buffer's last frame is due, or
// until something that moves that time changes (a write to an empty queue,
// pause, restart, reset, a stall, close): a run of play counts frames from an
// anchor on the clock, so what is due at any instant follows from the clock
// alone, and position() reports it between the worker's wake-ups.
struct VirtualCard::Stream : WaveOutStream {
    using Duration = TimerClock::Duration;

    Stream(VirtualCard& c, const PcmFormat& f, WaveOutCallback callback)
        : card(c), fmt(f), cb(std::move(callback)), ba(f.blockAlign() ? f.blockAlign() : 1),
          clock(c.config_.clock ? c.config_.clock : &TimerClock::monotonic()) {
        // Made before the worker starts, so that a manual clock waits for it.
        if (realTime()) waiter = clock->newWaiter();
        openedAt = clock->now();
    }
    ~Stream() override { shutdown(); }

    AudioResult prepare(WaveOutBuffer* b) override {
        if (!b) return AudioError::InvalidParam;
        b->flags |= BufferFlag::Prepared;
        return AudioError::None;
    }
    AudioResult unprepare(WaveOutBuffer* b) override {
        if (!b) return AudioError::InvalidParam;
        std::lock_guard l(m);
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (*it == b) {
                // A hung card keeps the buffer; forget it so that freed
                // memory is never read.
                if (it == queue.begin()) headOffset = 0;
                queue.erase(it);
                wakeWorker();
                return AudioError::StillPlaying;
            }
        }
        b->flags &= ~BufferFlag::Prepared;
        return AudioError::None;
    }
    AudioResult write(WaveOutBuffer* b) override {
        if (!b) return AudioError::InvalidParam;
        if (!(b->flags & BufferFlag::Prepared)) return AudioError::Unprepared;
        int n = ++card.writeCount_;
        int failAt = card.failWriteAt_.load();
        if (failAt > 0 && n == failAt) return card.failWriteCode_.load();
        {
            std::lock_guard l(m);
            if (closed) return AudioError::InvalidHandle;
            b->flags = (b->flags & ~BufferFlag::Done) | BufferFlag::InQueue;
            // Behind other buffers it changes nothing the real-time worker
            // waits for.
            if (queue.empty()) wakeWorker();
            queue.push_back(b);
        }
        cv.notify_all();
        return AudioError::None;
    }
    AudioResult pause() override {
        std::lock_guard l(m);
        if (!paused) hold();
        paused = true;
        wakeWorker();
        return AudioError::None;
    }
    AudioResult restart() override {
        {
            std::lock_guard l(m);
            paused = false;
            release();
            wakeWorker();
        }
        cv.notify_all();
        return AudioError::None;
    }
    AudioResult reset() override {
        std::unique_lock cbl(cbMutex);
        std::deque<WaveOutBuffer*> back;
        {
            std::unique_lock l(m);
            if (card.stalled_) return AudioError::None;
            // What was heard before the reset is played (and recorded), as
            // position() has already counted it.
            catchUp(l, clock->now());
            anchored = false;
            heldAt.reset();
            wakeWorker();
            back.swap(queue);
            headOffset = 0;
            pos = 0;
            budget = 0;
        }
        for (auto* b : back)
            complete(b);
        idle.notify_all();
        return AudioError::None;
    }
    AudioResult close() override {
        {
            std::lock_guard l(m);
            if (closed) return AudioError::InvalidHandle;
            if (!queue.empty() && !card.stalled_) return AudioError::StillPlaying;
        }
        shutdown();
        {
            std::lock_guard cbl(cbMutex);
            cb(WaveOutMsg::CloseDone, nullptr);
        }
        return AudioError::None;
    }
    AudioResult position(uint32_t& samples) override {
        std::lock_guard l(m);
        uint64_t p = pos;
        if (anchored) {
            const uint64_t due = framesAt(heldAt.value_or(clock->now()));
            if (due > playedSinceAnchor) p += std::min(due - playedSinceAnchor, queuedFrames());
        }
        if (card.config_.positionBits < 32) p &= (uint64_t(1) << card.config_.positionBits) - 1;
        samples = static_cast<uint32_t>(p);
        return AudioError::None;
    }

    void shutdown() {
        const Duration closing = clock->now();
        {
            std::lock_guard l(m);
            if (closed) return;
            closed = true;
            queue.clear();
            wakeWorker();
        }
        cv.notify_all();
        idle.notify_all();
        if (worker.joinable()) worker.join();
        if (gaps()) {
            // Open up to here, whether or not anything played lately.
            std::lock_guard l(m);
            fillTo(framesBetween(openedAt, closing));
        }
        std::lock_guard l(card.openMutex_);
        if (card.open_ == this) card.open_ = nullptr;
        if (gaps()) card.closedAt_ = closing;
        card.writeWavHeader();
    }

    // Marks b done and notifies; cbMutex held, m not held.
    void complete(WaveOutBuffer* b) {
        b->flags = (b->flags & ~BufferFlag::InQueue) | BufferFlag::Done;
        cb(WaveOutMsg::BufferDone, b);
    }

    bool haveWork() const {
        if (closed) return true;
        if (card.stalled_ || paused || queue.empty()) return false;
        return card.config_.speed != Speed::Manual || budget > 0;
    }

    // Plays up to `frames` frames from the queue; returns the frames played.
    // Called with both locks held; releases m around notifications. A pause
    // or stall stops it, unless the frames were due before it (heedHolds
    // false: RealTime, which counts them up to the hold's own time).
    // Each frame is counted in played too (when given) before m is let go,
    // so that a position read from a notification does not count it twice.
    uint64_t play(std::unique_lock<std::mutex>& l, uint64_t frames, bool heedHolds = true,
                  uint64_t* played = nullptr) {
        uint64_t done = 0;
        while (frames > 0 && !closed && !(heedHolds && (paused || card.stalled_)) &&
               !queue.empty()) {
            WaveOutBuffer* b = queue.front();
            uint32_t left = b->bytes > headOffset ? b->bytes - headOffset : 0;
            uint64_t leftFrames = left / ba;
            uint64_t take = std::min<uint64_t>(frames, leftFrames);
            uint32_t bytes = static_cast<uint32_t>(take * ba);
            if (take == leftFrames) bytes = left; // a ragged tail goes with the last frame
            if (bytes) card.record(b->data + headOffset, bytes, fmt);
            timeline += take;
            headOffset += bytes;
            pos += take;
            if (played) *played += take;
            card.playedFrames_ += take;
            frames -= take;
            done += take;
            if (headOffset >= b->bytes) {
                queue.pop_front();
                headOffset = 0;
                l.unlock();
                complete(b);
                l.lock();
            }
        }
        return done;
    }

    bool realTime() const { return card.config_.speed == Speed::RealTime; }
    bool gaps() const { return card.config_.recordGaps && realTime(); }

    // Frames of this device's rate from one instant of the clock to a later
    // one, counted as framesAt counts them.
    uint64_t framesBetween(Duration from, Duration to) const {
        if (to <= from) return 0;
        const auto ns = static_cast<uint64_t>((to - from).count());
        constexpr uint64_t kNsPerSecond = 1'000'000'000;
        return ns / kNsPerSecond * fmt.sampleRate +
               ns % kNsPerSecond * fmt.sampleRate / kNsPerSecond;
    }
    // recordGaps: silence up to frame `frame` of the time since the open
    // (m held).
    void fillTo(uint64_t frame) {
        if (frame <= timeline) return;
        card.recordSilence(frame - timeline, fmt);
        timeline = frame;
    }

    // ---- RealTime (m held) ----

    // Wakes the real-time worker to look at the queue and the clock again.
    void wakeWorker() {
        if (waiter) waiter->wake();
    }

    // Frames due from the anchor to t.
    uint64_t framesAt(Duration t) const { return framesBetween(anchor, t); }
    // The first instant at which frames frames are due.
    Duration timeOf(uint64_t frames) const {
        constexpr uint64_t kNsPerSecond = 1'000'000'000;
        const uint64_t rate = fmt.sampleRate;
        return anchor +
               Duration(static_cast<int64_t>(frames / rate * kNsPerSecond +
                                             (frames % rate * kNsPerSecond + rate - 1) / rate));
    }
    uint64_t queuedFrames() const {
        uint64_t bytes = 0;
        for (const WaveOutBuffer* b : queue)
            bytes += b->bytes;
        return (bytes - std::min<uint64_t>(bytes, headOffset)) / ba;
    }

    // A pause or stall begins: the run's time stops here.
    void hold() {
        if (anchored && !heldAt) heldAt = clock->now();
    }
    // Neither pause nor stall holds any more: a run the worker has not yet
    // ended at its hold goes on as if the held time had not passed.
    void release() {
        if (!heldAt || paused || card.stalled_) return;
        anchor += clock->now() - *heldAt;
        heldAt.reset();
    }

    // When the worker next has something to do.
    Duration nextDue(Duration now) const {
        if (!anchored)
            return !paused && !card.stalled_ && !queue.empty() ? now : TimerClock::kNever;
        if (heldAt || queue.empty()) return now;
        const WaveOutBuffer* b = queue.front();
        const uint64_t headFrames = (b->bytes > headOffset ? b->bytes - headOffset : 0) / ba;
        // A buffer of less than a frame goes with the next frame.
        return timeOf(playedSinceAnchor + std::max<uint64_t>(1, headFrames));
    }

    // Plays what has been heard up to now, or up to a hold; ends the run at
    // the hold, or when the queue runs dry (time then passes without sound).
    // cbMutex held too.
    void catchUp(std::unique_lock<std::mutex>& l, Duration now) {
        while (anchored) {
            const uint64_t due = framesAt(heldAt.value_or(now));
            // The run's next frame is heard this far into the open: any
            // time before it that the recording does not cover yet went by
            // in silence (a dry queue before the run, a hold within it).
            if (gaps() && !closed && due > playedSinceAnchor)
                fillTo(framesBetween(openedAt, anchor) + playedSinceAnchor);
            if (due > playedSinceAnchor)
                play(l, due - playedSinceAnchor, false, &playedSinceAnchor);
            if (closed) return;
            // A hold that came while play() let go of m: play up to it too.
            if (!queue.empty() && (!heldAt || framesAt(*heldAt) > playedSinceAnchor)) {
                if (!heldAt) return;
                continue;
            }
            anchored = false;
            heldAt.reset();
        }
    }

    void runRealTime() {
        TimerClock::Waiter& w = *waiter; // let go only by this thread, at its end
        for (;;) {
            Duration due;
            {
                std::lock_guard l(m);
                if (closed) return;
                due = nextDue(w.now());
            }
            w.waitUntil(due);
            std::unique_lock cbl(cbMutex);
            std::unique_lock l(m);
            if (closed) return;
            const Duration now = w.now();
            catchUp(l, now);
            if (!anchored && !paused && !card.stalled_ && !queue.empty()) {
                anchored = true;
                anchor = now;
                playedSinceAnchor = 0;
            }
            l.unlock();
            idle.notify_all();
        }
    }

    void run() {
        setThreadName("opal-vcard");
        {
            std::lock_guard cbl(cbMutex);
            cb(WaveOutMsg::OpenDone, nullptr);
        }
        if (realTime()) {
            runRealTime();
            // A manual clock would wait for a waiter that no longer waits.
            std::lock_guard l(m);
            waiter.reset();
            return;
        }
        for (;;) {
            {
                std::unique_lock l(m);
                cv.wait_for(l, std::chrono::milliseconds(20), [&] { return haveWork(); });
                if (closed) return;
            }
            std::unique_lock cbl(cbMutex);
            std::unique_lock l(m);
            if (closed) return;
            switch (card.config_.speed) {
            case Speed::AsFastAsFed:
                play(l, UINT64_MAX);
                break;
            case Speed::RealTime:
                break; // runRealTime()
            case Speed::Manual:
                if (budget > 0) {
                    uint64_t b = budget;
                    budget = 0;
                    play(l, b);
                }
                break;
            }
            l.unlock();
            idle.notify_all();
        }
    }

    VirtualCard& card;
    PcmFormat fmt;
    WaveOutCallback cb;
    uint32_t ba;
    std::mutex m;
    std::mutex cbMutex; // one notification at a time, in order
    std::condition_variable cv;
    std::condition_variable idle;
    std::deque<WaveOutBuffer*> queue;
    uint32_t headOffset = 0;
    uint64_t pos = 0;
    uint64_t budget = 0;
    bool paused = false;
    bool closed = false;
    // RealTime: the run of play counts frames from anchor on the clock;
    // heldAt is when a pause or stall stopped it, until the worker ends it.
    TimerClock* clock;
    std::shared_ptr<TimerClock::Waiter> waiter;
    bool anchored = false;
    Duration anchor{0};
    uint64_t playedSinceAnchor = 0;
    std::optional<Duration> heldAt;
    // recordGaps: when the device opened, and the frames of the time since
    // then that the recording holds (played and silent).
    Duration openedAt{0};
    uint64_t timeline = 0;
    std::thread worker;
};

VirtualCard::Config VirtualCard::configFromEnvironment() {
    Config c;
    c.recordToMemory = false;
    if (const char* s = std::getenv("OPAL_VIRTUAL_AUDIO_SPEED"))
        c.speed = std::strcmp(s, "fast") == 0 ? Speed::AsFastAsFed : Speed::RealTime;
    else
        c.speed = Speed::RealTime;
    if (const char* s = std::getenv("OPAL_VIRTUAL_AUDIO_DEVICES")) {
        int n = std::atoi(s);
        if (n >= 0 && n <= 16) c.devices = n;
    }
    if (const char* s = std::getenv("OPAL_VIRTUAL_AUDIO_WAV")) c.wavPath = s;
    if (const char* s = std::getenv("OPAL_VIRTUAL_AUDIO_GAPS"))
        c.recordGaps = std::strcmp(s, "1") == 0;
    return c;
}

VirtualCard::VirtualCard(Config config) : config_(std::move(config)) {
    if (config_.positionBits < 8 || config_.positionBits > 32) config_.positionBits = 32;
}

VirtualCard::~VirtualCard() {
    {
        std::lock_guard l(openMutex_);
        // A device still open at this point belongs to a caller that leaked
        // it; it must not outlive the card it records into.
        if (open_) {
            std::lock_guard sl(open_->m);
            open_->closed = true;
            open_->wakeWorker();
        }
    }
    finishWav();
}

int VirtualCard::deviceCount() {
    return config_.devices;
}

AudioResult VirtualCard::caps(int id, WaveOutCaps& out) {
    if (id < MapperId || id >= config_.devices || config_.devices == 0)
        return AudioError::BadDeviceId;
    out.name = id == MapperId ? std::string("Virtual sound mapper")
                              : "Virtual sound card " + std::to_string(id + 1);
    out.driverVersion = 0x0100;
    out.formats = config_.formats;
    out.channels = 2;
    return AudioError::None;
}

AudioResult VirtualCard::queryFormat(int id, const PcmFormat& f) {
    if (id < MapperId || id >= config_.devices || config_.devices == 0)
        return AudioError::BadDeviceId;
    if ((f.bitsPerSample != 8 && f.bitsPerSample != 16) || f.channels < 1 || f.channels > 2 ||
        f.sampleRate < 4000 || f.sampleRate > 100000)
        return AudioError::BadFormat;
    uint32_t flag = formatFlag(f);
    if (flag && !(config_.formats & flag)) return AudioError::BadFormat;
    return AudioError::None;
}

AudioResult VirtualCard::open(int id, const PcmFormat& format, WaveOutCallback cb,
                              std::unique_ptr<WaveOutStream>& out) {
    if (AudioResult r = failOpen_.exchange(0)) return r;
    if (AudioResult r = queryFormat(id, format)) return r;
    if (!cb) return AudioError::InvalidParam;
    std::lock_guard l(openMutex_);
    if (open_) return AudioError::Allocated;
    auto s = std::make_unique<Stream>(*this, format, std::move(cb));
    if (s->gaps() && closedAt_) {
        // The time since the last close, in the format now opened.
        recordSilence(s->framesBetween(*closedAt_, s->openedAt), format);
        closedAt_.reset();
    }
    open_ = s.get();
    ++openCount_;
    s->worker = std::thread([p = s.get()] { p->run(); });
    out = std::move(s);
    return AudioError::None;
}

std::string VirtualCard::errorText(AudioResult code) {
    return standardErrorText(code);
}

void VirtualCard::failWriteAt(int n, AudioResult code) {
    failWriteCode_ = code;
    failWriteAt_ = n > 0 ? writeCount_.load() + n : 0;
}

void VirtualCard::setStalled(bool s) {
    std::lock_guard l(openMutex_);
    if (!open_) {
        stalled_ = s;
        return;
    }
    {
        std::lock_guard sl(open_->m);
        if (s) open_->hold();
        stalled_ = s;
        if (!s) open_->release();
        open_->wakeWorker();
    }
    open_->cv.notify_all();
}

void VirtualCard::advance(uint64_t frames) {
    std::unique_lock ol(openMutex_);
    Stream* s = open_;
    if (!s || config_.speed != Speed::Manual) return;
    // openMutex_ stays held to the end: the wait below lets go of s->m, and
    // close() cannot free the stream before it has taken openMutex_.
    std::unique_lock l(s->m);
    s->budget += frames;
    s->cv.notify_all();
    // Time passes whether or not there is anything to play.
    s->idle.wait(l, [&] {
        return s->closed || s->budget == 0 || s->paused || s->queue.empty() || stalled_;
    });
    s->budget = 0;
    // The worker may still be inside the last notification.
    l.unlock();
    std::lock_guard cbl(s->cbMutex);
}

void VirtualCard::advanceMs(uint32_t ms) {
    uint32_t rate = 44100;
    {
        std::lock_guard l(openMutex_);
        if (open_) rate = open_->fmt.sampleRate;
    }
    advance(uint64_t(ms) * rate / 1000);
}

void VirtualCard::record(const char* data, uint32_t bytes, const PcmFormat& f) {
    std::lock_guard l(recMutex_);
    recordedBytes_ += bytes;
    if (config_.recordToMemory) memory_.insert(memory_.end(), data, data + bytes);
    if (config_.wavPath.empty() || !wavError_.empty()) return;
    const auto failed = [this](const char* call) {
        wavError_ = std::string(call) + " " + config_.wavPath + ": " + std::strerror(errno);
    };
    if (!wav_) {
        wav_ = std::fopen(config_.wavPath.c_str(), "wb");
        if (!wav_) return failed("open");
        wavFormat_ = f;
        wavDataBytes_ = 0;
        unsigned char hdr[44] = {};
        if (std::fwrite(hdr, 1, sizeof hdr, wav_) != sizeof hdr) return failed("write");
    }
    if (std::fwrite(data, 1, bytes, wav_) != bytes) return failed("write");
    wavDataBytes_ += bytes;
}

void VirtualCard::recordSilence(uint64_t frames, const PcmFormat& f) {
    char silence[4096];
    std::memset(silence, f.bitsPerSample == 8 ? 0x80 : 0, sizeof silence);
    for (uint64_t bytes = frames * (f.blockAlign() ? f.blockAlign() : 1); bytes > 0;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(bytes, sizeof silence));
        record(silence, n, f);
        bytes -= n;
    }
}

void VirtualCard::writeWavHeader() {
    std::lock_guard l(recMutex_);
    if (!wav_ || !wavError_.empty()) return;
    unsigned char h[44];
    uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(wavDataBytes_, 0xFFFFFFFFu - 36));
    // The chunk tags are four bytes each, not strings: no terminator is meant.
    std::memcpy(h, "RIFF", 4); // NOLINT(bugprone-not-null-terminated-result)
    putLE(h + 4, 36 + data, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8); // NOLINT(bugprone-not-null-terminated-result)
    putLE(h + 16, 16, 4);
    putLE(h + 20, 1, 2);
    putLE(h + 22, wavFormat_.channels, 2);
    putLE(h + 24, wavFormat_.sampleRate, 4);
    putLE(h + 28, wavFormat_.bytesPerSecond(), 4);
    putLE(h + 32, wavFormat_.blockAlign(), 2);
    putLE(h + 34, wavFormat_.bitsPerSample, 2);
    std::memcpy(h + 36, "data", 4); // NOLINT(bugprone-not-null-terminated-result)
    putLE(h + 40, data, 4);
    // The data written so far must reach the file before the header says
    // how much there is.
    if (std::fflush(wav_) != 0 || std::fseek(wav_, 0, SEEK_SET) != 0 ||
        std::fwrite(h, 1, sizeof h, wav_) != sizeof h || std::fseek(wav_, 0, SEEK_END) != 0 ||
        std::fflush(wav_) != 0)
        wavError_ = "write " + config_.wavPath + ": " + std::strerror(errno);
}

void VirtualCard::finishWav() {
    writeWavHeader();
    std::lock_guard l(recMutex_);
    if (wav_ && std::fclose(wav_) != 0 && wavError_.empty())
        wavError_ = "close " + config_.wavPath + ": " + std::strerror(errno);
    wav_ = nullptr;
}

std::string VirtualCard::wavError() const {
    std::lock_guard l(recMutex_);
    return wavError_;
}

std::vector<char> VirtualCard::recorded() const {
    std::lock_guard l(recMutex_);
    return memory_;
}

uint64_t VirtualCard::recordedBytes() const {
    std::lock_guard l(recMutex_);
    return recordedBytes_;
}

void VirtualCard::clearRecording() {
    std::lock_guard l(recMutex_);
    memory_.clear();
    recordedBytes_ = 0;
}

uint64_t VirtualCard::playedFrames() const {
    return playedFrames_.load();
}

int VirtualCard::openCount() const {
    std::lock_guard l(openMutex_);
    return openCount_;
}

bool VirtualCard::deviceOpen() const {
    std::lock_guard l(openMutex_);
    return open_ != nullptr;
}

} // namespace platform::audio
