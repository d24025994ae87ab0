// SPDX-License-Identifier: MIT
// The simulated drive: a disc, a tray and faults chosen by the test.
#include "libqpxdae/DiscSynth.h"
#include "libqpxdae/Drive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace libqpxdae {

namespace {

struct SimState {
    bool hasDisc = false;
    bool trayOpen = false;
    bool busy = false;
    int32_t failFrom = -1;
    int32_t delayFrom = -1;
    int delayMs = 0;
    std::vector<int32_t> starts; // lead-in included
    std::vector<bool> data;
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
        bool audio[100];
        for (size_t i = 0; i < n; ++i) {
            starts[i] = state_.starts[i] - kLeadIn;
            audio[i] = !(i < state_.data.size() && state_.data[i]);
        }
        return fillToc(toc, static_cast<int32_t>(n), starts, audio, state_.leadout - kLeadIn);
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
        std::shared_ptr<const DiscSynth> synth;
        {
            std::lock_guard lock(mutex_);
            ++reads_;
            refresh();
            if (opens_ == 0) return CDDA_ERR_NOT_OPEN;
            if (int32_t rc = discLocked()) return rc;
            if (!state_.synth) return makeError("read error at " + frameTime(lsn));
            if (lsn < 0 || lsn + count > state_.leadout - kLeadIn)
                return makeError("read error at " + frameTime(lsn) +
                                 ": beyond the end of the disc");
            if (state_.failFrom >= 0 && lsn + count > state_.failFrom)
                return makeError("read error at " + frameTime(std::max(lsn, state_.failFrom)));
            synth = state_.synth;
        }
        for (int32_t i = 0; i < count; ++i)
            synth->renderFrame(lsn + i, dest + static_cast<size_t>(i) * kFrameBytes);
        return 0;
    }

    int32_t beginSync(int32_t first, int32_t, std::unique_ptr<SyncReader>& out) override {
        {
            std::lock_guard lock(mutex_);
            if (opens_ == 0) return CDDA_ERR_NOT_OPEN;
        }
        out = std::make_unique<Sequential>(*this, first);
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

  private:
    // The sector-synchronised copy of a drive that answers every read alike:
    // a failed read is tried twice more before it counts.
    class Sequential : public SyncReader {
      public:
        Sequential(SimDrive& d, int32_t first) : drive_(d), next_(first) {}
        int32_t read(uint8_t* dest, int32_t count) override {
            int32_t rc = 0;
            for (int attempt = 0; attempt < 3; ++attempt)
                if ((rc = drive_.readAudio(next_, count, dest)) == 0) break;
            if (rc == 0) next_ += count;
            return rc;
        }

      private:
        SimDrive& drive_;
        int32_t next_;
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
            if (args.empty() || args.size() > 2)
                return malformed(raw, "use: disc S1,S2,...[/LEADOUT] [data=N]");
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
            std::vector<bool> data(starts.size(), false);
            if (args.size() == 2) {
                int32_t n = 0;
                if (args[1].rfind("data=", 0) != 0 || !parseInt(args[1].substr(5), n) || n < 1 ||
                    n > static_cast<int32_t>(starts.size()))
                    return malformed(raw, "bad data track \"" + args[1] + "\"");
                data[static_cast<size_t>(n - 1)] = true;
            }
            st.starts = starts;
            st.data = data;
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
};

} // namespace

std::unique_ptr<Drive> makeSimDrive(const std::string& controlFile, SimDriveControl*& control) {
    auto d = std::make_unique<SimDrive>(controlFile);
    control = d.get();
    return d;
}

} // namespace libqpxdae
