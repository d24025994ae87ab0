// SPDX-License-Identifier: MIT
// The simulated drive: a disc, a tray and faults chosen by the test.
#include "libqpxdae/DiscSynth.h"
#include "libqpxdae/Drive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace libqpxdae {

namespace {

// Frames FROM..TO that fail the first tries reads touching them (always
// when tries < 0).
struct Scratch {
    int32_t from = 0, to = 0, tries = -1, failed = 0;
};

struct SimState {
    bool hasDisc = false;
    bool trayOpen = false;
    bool busy = false;
    int32_t failFrom = -1;
    int32_t delayFrom = -1;
    int delayMs = 0;
    std::vector<int32_t> starts; // lead-in included
    std::vector<bool> data;
    std::vector<bool> pre;
    std::vector<Scratch> scratches;
    int32_t jitter = 0; // stereo samples a continuing read lands off
    int32_t leadout = 0;
    std::shared_ptr<const DiscSynth> synth; // null when the toc is one no real disc can have
    bool playing = false, paused = false;
    int32_t playFrom = 0;
    int spinupMs = 0;     // how long a disc takes to become ready once it is in
    int32_t maxSpeed = 0; // the fastest speed the drive reports; 0 reports none
};

// A disc the drive can read: in, and the tray closed.
bool discIn(const SimState& st) {
    return st.hasDisc && !st.trayOpen;
}

int32_t malformed(const std::string& line, const std::string& why) {
    return makeError("simulated drive: cannot apply \"" + line + "\": " + why);
}

class SimDrive : public Drive, public SimDriveControl {
  public:
    explicit SimDrive(std::string controlFile) : control_(std::move(controlFile)) {
        if (const char* log = std::getenv("OPAL_SIMDRIVE_LOG")) log_ = log;
    }

    std::string name() const override { return "Simulated drive"; }
    std::string path() const override {
        return control_.empty() ? "simulated" : "simulated:" + control_;
    }
    uint32_t caps() const override { return 1u | 2u | 4u | 8u; }

    int32_t command(const std::string& line) override {
        std::lock_guard lock(mutex_);
        const SimState before = state_;
        const int32_t rc = apply(state_, line);
        changed(before);
        return rc;
    }

    int32_t open() override {
        std::lock_guard lock(mutex_);
        refresh();
        if (state_.busy) return CDDA_ERR_BUSY;
        ++opens_;
        return 0;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        if (opens_ > 0) --opens_;
        if (opens_ == 0) locked_ = false;
    }

    int32_t ready() override {
        std::unique_lock lock(mutex_);
        waitSpunUp(lock);
        return discLocked();
    }

    int32_t status() override {
        std::unique_lock lock(mutex_);
        waitSpunUp(lock);
        if (state_.busy) return CDDA_STATUS_UNKNOWN;
        if (state_.trayOpen) return CDDA_STATUS_TRAY_OPEN;
        if (!state_.hasDisc) return CDDA_STATUS_NO_DISC;
        if (state_.playing) return state_.paused ? CDDA_STATUS_PAUSED : CDDA_STATUS_PLAYING;
        return CDDA_STATUS_READY;
    }

    int32_t loadMedia(bool load) override {
        std::lock_guard lock(mutex_);
        refresh();
        if (state_.busy) return CDDA_ERR_BUSY;
        if (!load && locked_)
            return makeError("the tray of the simulated drive is locked while it plays");
        const SimState before = state_;
        state_.trayOpen = !load;
        state_.playing = false;
        changed(before);
        return 0;
    }

    int32_t readToc(Toc& toc) override {
        std::unique_lock lock(mutex_);
        waitSpunUp(lock);
        if (int32_t rc = discLocked()) return rc;
        const size_t n = std::min<size_t>(state_.starts.size(), 100);
        int32_t starts[100];
        bool audio[100], pre[100];
        for (size_t i = 0; i < n; ++i) {
            starts[i] = state_.starts[i] - kLeadIn;
            audio[i] = !(i < state_.data.size() && state_.data[i]);
            pre[i] = i < state_.pre.size() && state_.pre[i];
        }
        return fillToc(toc, static_cast<int32_t>(n), starts, audio, state_.leadout - kLeadIn, pre);
    }

    int delayBefore(int32_t lsn, int32_t count) override {
        std::lock_guard lock(mutex_);
        refresh();
        return state_.delayFrom >= 0 && lsn + count > state_.delayFrom ? state_.delayMs : 0;
    }

    int32_t readCount() const override { return reads_.load(); }
    int32_t blockedCount() const override { return blocked_.load(); }

    int32_t readCdText(int32_t, int32_t, std::string& out) override {
        out.clear();
        std::unique_lock lock(mutex_);
        waitSpunUp(lock);
        return 0;
    }

    int32_t setSpeed(uint16_t speed) override {
        std::lock_guard lock(mutex_);
        // The drive's own choice sends nothing to the drive.
        if (speed != 65535) log(speed == 0 ? "speed max" : "speed " + std::to_string(speed) + "x");
        return 0;
    }
    int32_t spin(bool up) override {
        std::lock_guard lock(mutex_);
        log(up ? "start-unit" : "stop-unit");
        return 0;
    }
    int32_t mediaStamp(uint64_t& stamp) override {
        std::lock_guard lock(mutex_);
        refresh();
        stamp = changes_;
        return 0;
    }
    int32_t maxSpeed(int32_t& x) override {
        std::lock_guard lock(mutex_);
        refresh();
        if (state_.maxSpeed <= 0) return CDDA_ERR_NOT_SUPPORTED;
        x = state_.maxSpeed;
        return 0;
    }

    int32_t readAudio(int32_t lsn, int32_t count, uint8_t* dest) override {
        return readShifted(lsn, count, dest, false);
    }

    int32_t beginSync(int32_t first, int32_t, ReadCare care,
                      std::unique_ptr<SyncReader>& out) override {
        {
            std::lock_guard lock(mutex_);
            if (opens_ == 0) return CDDA_ERR_NOT_OPEN;
        }
        out = std::make_unique<Sequential>(*this, first, care);
        return 0;
    }

    int32_t lockMedia(bool lock) override {
        std::lock_guard g(mutex_);
        locked_ = lock;
        return 0;
    }
    int32_t stopAudio() override {
        std::lock_guard g(mutex_);
        state_.playing = state_.paused = false;
        return 0;
    }
    int32_t playAudio(int32_t lsn, int32_t) override {
        std::lock_guard g(mutex_);
        if (int32_t rc = discLocked()) return rc;
        state_.playing = true;
        state_.paused = false;
        state_.playFrom = lsn;
        return 0;
    }
    int32_t pauseAudio(bool pause) override {
        std::lock_guard g(mutex_);
        if (!state_.playing) return CDDA_ERR_NOT_SUPPORTED;
        state_.paused = pause;
        return 0;
    }
    int32_t position(uint32_t& msf, int32_t& track) override {
        std::lock_guard g(mutex_);
        const int32_t frames = state_.playFrom + kLeadIn;
        msf = static_cast<uint32_t>(frames / 4500) | static_cast<uint32_t>(frames / 75 % 60) << 8 |
              static_cast<uint32_t>(frames % 75) << 16;
        track = 0;
        for (size_t i = 0; i < state_.starts.size(); ++i)
            if (state_.starts[i] <= frames) track = static_cast<int32_t>(i + 1);
        return 0;
    }

    // Reads [lsn, lsn + count) as the drive would, shifted when it has
    // jitter and the read continues the one before. overhang lets the read
    // reach one frame past either end of the disc (silence there), as the
    // overlapping reads of jitter correction do.
    int32_t readShifted(int32_t lsn, int32_t count, uint8_t* dest, bool overhang) {
        if (count < 1) return CDDA_ERR_BAD_ARGUMENT;
        std::shared_ptr<const DiscSynth> synth;
        int32_t shift = 0;
        {
            std::lock_guard lock(mutex_);
            ++reads_;
            refresh();
            if (opens_ == 0) return CDDA_ERR_NOT_OPEN;
            if (int32_t rc = discLocked()) return rc;
            if (!state_.synth) return makeError("read error at " + frameTime(lsn));
            const int32_t slack = overhang ? 1 : 0;
            if (lsn < -slack || lsn + count > state_.leadout - kLeadIn + slack)
                return makeError("read error at " + frameTime(lsn) +
                                 ": beyond the end of the disc");
            if (state_.failFrom >= 0 && lsn + count > state_.failFrom)
                return makeError("read error at " + frameTime(std::max(lsn, state_.failFrom)));
            int32_t failAt = -1;
            for (Scratch& sc : state_.scratches) {
                if (lsn > sc.to || lsn + count <= sc.from) continue;
                if (sc.tries >= 0 && sc.failed >= sc.tries) continue;
                ++sc.failed;
                const int32_t at = std::max(lsn, sc.from);
                if (failAt < 0 || at < failAt) failAt = at;
            }
            if (failAt >= 0) return makeError("read error at " + frameTime(failAt));
            if (state_.jitter > 0 && lastEnd_ >= 0 && std::abs(lsn - lastEnd_) <= 2)
                shift = (++shifts_ % 2 == 1) ? state_.jitter : -state_.jitter;
            lastEnd_ = lsn + count;
            synth = state_.synth;
        }
        if (shift == 0) {
            for (int32_t i = 0; i < count; ++i)
                synth->renderFrame(lsn + i, dest + static_cast<size_t>(i) * kFrameBytes);
            return 0;
        }
        // The frames around the read, then the read's window of them.
        std::vector<uint8_t> around(static_cast<size_t>(count + 2) * kFrameBytes);
        for (int32_t i = 0; i < count + 2; ++i)
            synth->renderFrame(lsn - 1 + i, around.data() + static_cast<size_t>(i) * kFrameBytes);
        std::memcpy(dest, around.data() + kFrameBytes + static_cast<std::ptrdiff_t>(shift) * 4,
                    static_cast<size_t>(count) * kFrameBytes);
        return 0;
    }

  private:
    // The sector-synchronised copy. Plain care reads as the drive answers.
    // Jitter correction reads each piece with the frame before it and one
    // after, finds where the frame before (already handed out) lies in
    // what came back, and takes the piece from there. Failed reads are
    // tried again (more often with full care), then frame by frame.
    class Sequential : public SyncReader {
      public:
        Sequential(SimDrive& d, int32_t first, ReadCare care)
            : drive_(d), next_(first), care_(care) {}
        int32_t read(uint8_t* dest, int32_t count, uint8_t* bad, ReadReport& report) override {
            const int tries = care_ == ReadCare::Full ? 20 : care_ == ReadCare::Jitter ? 5 : 3;
            const int32_t rc = readRecovering(
                [this, &report](int32_t at, int32_t n, uint8_t* to) {
                    return readAnchored(at, n, to, report);
                },
                next_, count, dest, bad, report, tries);
            if (rc != 0) return rc;
            anchorValid_ = bad[count - 1] == 0;
            if (anchorValid_)
                std::memcpy(anchor_, dest + static_cast<size_t>(count - 1) * kFrameBytes,
                            kFrameBytes);
            next_ += count;
            return 0;
        }

      private:
        static constexpr int32_t kMaxShift = 64; // stereo samples

        int32_t readAnchored(int32_t at, int32_t n, uint8_t* to, ReadReport& report) {
            // The frame before at is the anchor only when it was the last
            // handed out (frame-by-frame retries read from inside a piece).
            if (care_ == ReadCare::Plain || !anchorValid_ || at != next_)
                return drive_.readShifted(at, n, to, false);
            raw_.resize(static_cast<size_t>(n + 2) * kFrameBytes);
            if (int32_t rc = drive_.readShifted(at - 1, n + 2, raw_.data(), true)) return rc;
            // raw_ sample i is the disc's sample (at - 1) * 588 + shift + i;
            // the anchor's sample j is (at - 1) * 588 + j.
            const uint8_t* r = raw_.data();
            const int32_t spf = kFrameBytes / 4;
            for (int32_t d = 0; d <= kMaxShift; ++d) {
                for (int32_t shift : {d, -d}) {
                    bool same = true;
                    for (int32_t j = kMaxShift; j < spf - kMaxShift && same; ++j)
                        same = std::memcmp(r + (j - shift) * 4, anchor_ + j * 4, 4) == 0;
                    if (!same) continue;
                    if (shift != 0) ++report.jitter;
                    std::memcpy(to, raw_.data() + (static_cast<std::ptrdiff_t>(spf) - shift) * 4,
                                static_cast<size_t>(n) * kFrameBytes);
                    return 0;
                }
            }
            return makeError("read error at " + frameTime(at) + ": the read could not be placed");
        }

        SimDrive& drive_;
        int32_t next_;
        ReadCare care_;
        bool anchorValid_ = false;
        uint8_t anchor_[kFrameBytes] = {};
        std::vector<uint8_t> raw_;
    };

    int32_t discLocked() const {
        if (state_.busy) return CDDA_ERR_BUSY;
        if (state_.trayOpen) return CDDA_ERR_TRAY_OPEN;
        if (!state_.hasDisc) return CDDA_ERR_NO_DISC;
        return 0;
    }

    static bool parseInt(const std::string& s, int32_t& v) {
        try {
            size_t used = 0;
            const long x = std::stol(s, &used);
            if (used != s.size() || x < -1 || x > 10'000'000) return false;
            v = static_cast<int32_t>(x);
            return true;
        } catch (...) {
            return false;
        }
    }

    static int32_t apply(SimState& st, const std::string& raw) {
        std::string line = raw.substr(0, raw.find('#'));
        std::istringstream in(line);
        std::string cmd;
        if (!(in >> cmd)) return 0;
        std::vector<std::string> args;
        for (std::string a; in >> a;)
            args.push_back(a);
        auto need = [&](size_t n) { return args.size() == n; };
        if (cmd == "disc") {
            if (args.empty() || args.size() > 3)
                return malformed(raw, "use: disc S1,S2,...[/LEADOUT] [data=N] [pre=N1,N2,...]");
            std::string list = args[0], lead;
            if (const size_t slash = list.find('/'); slash != std::string::npos) {
                lead = list.substr(slash + 1);
                list.resize(slash);
            }
            std::vector<int32_t> starts;
            std::istringstream ls(list);
            for (std::string item; std::getline(ls, item, ',');) {
                if (item.empty()) continue;
                int32_t v;
                if (!parseInt(item, v) || v < 0)
                    return malformed(raw, "bad track start \"" + item + "\"");
                starts.push_back(v);
            }
            int32_t leadout = starts.empty() ? kLeadIn : starts.back() + 15000;
            if (!lead.empty() && !parseInt(lead, leadout)) return malformed(raw, "bad lead-out");
            std::vector<bool> data(starts.size(), false), pre(starts.size(), false);
            for (size_t a = 1; a < args.size(); ++a) {
                const bool isPre = args[a].rfind("pre=", 0) == 0;
                if (!isPre && args[a].rfind("data=", 0) != 0)
                    return malformed(raw, "bad option \"" + args[a] + "\"");
                std::istringstream items(args[a].substr(isPre ? 4 : 5));
                for (std::string item; std::getline(items, item, ',');) {
                    int32_t n = 0;
                    if (!parseInt(item, n) || n < 1 || n > static_cast<int32_t>(starts.size()))
                        return malformed(raw, "bad track \"" + args[a] + "\"");
                    (isPre ? pre : data)[static_cast<size_t>(n - 1)] = true;
                }
            }
            st.starts = starts;
            st.data = data;
            st.pre = pre;
            st.leadout = leadout;
            DiscLayout layout{starts, leadout, data, false};
            // A table of contents no real disc has (0 or 100 tracks) is kept
            // so that its reading can fail as it would on a drive.
            st.synth = layout.check().empty() ? std::make_shared<DiscSynth>(layout) : nullptr;
            st.hasDisc = true;
            st.trayOpen = false;
            st.playing = false;
            return 0;
        }
        if (cmd == "nodisc" && need(0)) {
            st.hasDisc = false;
            st.playing = false;
            return 0;
        }
        if (cmd == "open" && need(0)) {
            st.trayOpen = true;
            st.playing = false;
            return 0;
        }
        if (cmd == "close" && need(0)) {
            st.trayOpen = false;
            return 0;
        }
        if (cmd == "fail" && need(1)) {
            if (!parseInt(args[0], st.failFrom)) return malformed(raw, "bad frame");
            return 0;
        }
        if (cmd == "delay" && need(2)) {
            int32_t ms = 0;
            if (!parseInt(args[0], st.delayFrom) || !parseInt(args[1], ms) || ms < 0)
                return malformed(raw, "bad frame or milliseconds");
            st.delayMs = ms;
            return 0;
        }
        if (cmd == "scratch" && (need(2) || need(3))) {
            Scratch sc;
            if (!parseInt(args[0], sc.from) || !parseInt(args[1], sc.to) || sc.from < 0 ||
                sc.to < sc.from || (need(3) && (!parseInt(args[2], sc.tries) || sc.tries < 0)))
                return malformed(raw, "use: scratch FROM TO [N]");
            if (need(2)) sc.tries = -1;
            st.scratches.push_back(sc);
            return 0;
        }
        if (cmd == "jitter" && need(1)) {
            int32_t n = 0;
            if (!parseInt(args[0], n) || n < 0 || n > 64)
                return malformed(raw, "use: jitter 0..64");
            st.jitter = n;
            return 0;
        }
        if (cmd == "busy" && need(1) && (args[0] == "on" || args[0] == "off")) {
            st.busy = args[0] == "on";
            return 0;
        }
        if (cmd == "spinup" && need(1)) {
            int32_t ms = 0;
            if (!parseInt(args[0], ms) || ms < 0) return malformed(raw, "bad milliseconds");
            st.spinupMs = ms;
            return 0;
        }
        if (cmd == "maxspeed" && need(1)) {
            int32_t x = 0;
            if (!parseInt(args[0], x) || x < 0 || x > 65534) return malformed(raw, "bad speed");
            st.maxSpeed = x;
            return 0;
        }
        if (cmd == "clear" && need(0)) {
            st.failFrom = st.delayFrom = -1;
            st.delayMs = 0;
            st.busy = false;
            st.scratches.clear();
            st.jitter = 0;
            return 0;
        }
        return malformed(raw, "unknown command");
    }

    // The control file is applied whole to a fresh drive whenever it changes,
    // so that its last lines always describe the drive.
    void refresh() {
        if (control_.empty()) return;
        struct stat st {};
        if (::stat(control_.c_str(), &st) != 0) return;
        const auto stamp = std::make_pair(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                          static_cast<long long>(st.st_size));
        if (stamp == stamp_) return;
        stamp_ = stamp;
        std::ifstream in(control_);
        SimState fresh;
        for (std::string line; std::getline(in, line);)
            apply(fresh, line);
        const SimState before = state_;
        state_ = fresh;
        changed(before);
    }

    // Every change of the drive's state may be another medium; a disc that
    // came in (or a tray closed on one) spins up from now.
    void changed(const SimState& before) {
        ++changes_;
        if (!discIn(before) && discIn(state_)) {
            insertedAt_ = std::chrono::steady_clock::now();
            spinning_ = true;
        }
        if (!discIn(state_)) spinning_ = false;
        wake_.notify_all();
    }

    // Holds the caller while the disc spins up, as a drive becoming ready
    // holds every command. The control file is looked at as the wait goes
    // on, so that a test can end the spin-up early ("spinup 0").
    void waitSpunUp(std::unique_lock<std::mutex>& lock) {
        refresh();
        bool counted = false;
        while (spinning_) {
            const auto until = insertedAt_ + std::chrono::milliseconds(state_.spinupMs);
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                spinning_ = false;
                break;
            }
            if (!counted) {
                counted = true;
                ++blocked_;
            }
            wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                     until - now, std::chrono::milliseconds(20)));
            refresh();
        }
        if (counted) --blocked_;
    }

    // One line per request the drive was given, for a test to read.
    void log(const std::string& line) {
        if (log_.empty()) return;
        std::ofstream out(log_, std::ios::app);
        out << line << '\n';
    }

    std::string control_;
    std::pair<long long, long long> stamp_{-1, -1};
    std::mutex mutex_;
    SimState state_;
    int opens_ = 0;
    bool locked_ = false;
    std::atomic<int32_t> reads_{0};
    std::atomic<int32_t> blocked_{0};
    std::string log_;
    uint64_t changes_ = 0;
    bool spinning_ = false;
    std::chrono::steady_clock::time_point insertedAt_{};
    std::condition_variable wake_;
    int32_t lastEnd_ = -1; // frame after the last read, for the jitter
    uint32_t shifts_ = 0;
};

} // namespace

std::unique_ptr<Drive> makeSimDrive(const std::string& controlFile, SimDriveControl*& control) {
    auto d = std::make_unique<SimDrive>(controlFile);
    control = d.get();
    return d;
}

} // namespace libqpxdae
