// SPDX-License-Identifier: MIT
// The simulated drive: a disc, a tray and faults chosen by the test.
#include "libqpxdae/DiscSynth.h"
#include "libqpxdae/Drive.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace cdda {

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
    std::shared_ptr<const DiscSynth> synth; // null when the TOC is one no real disc can have
    bool playing = false, paused = false;
    int32_t playFrom = 0;
};

int32_t Malformed(const std::string& line, const std::string& why) {
    return MakeError("simulated drive: cannot apply \"" + line + "\": " + why);
}

class SimDrive : public Drive, public SimDriveControl {
  public:
    explicit SimDrive(std::string controlFile) : FControl(std::move(controlFile)) {}

    std::string Name() const override { return "Simulated drive"; }
    std::string Path() const override {
        return FControl.empty() ? "simulated" : "simulated:" + FControl;
    }
    uint32_t Caps() const override { return 1u | 2u | 4u | 8u; }

    int32_t Command(const std::string& line) override {
        std::lock_guard lock(FMutex);
        return Apply(FState, line);
    }

    int32_t Open() override {
        std::lock_guard lock(FMutex);
        Refresh();
        if (FState.busy) return CDDA_ERR_BUSY;
        ++FOpens;
        return 0;
    }
    void Close() override {
        std::lock_guard lock(FMutex);
        if (FOpens > 0) --FOpens;
        if (FOpens == 0) FLocked = false;
    }

    int32_t Ready() override {
        std::lock_guard lock(FMutex);
        Refresh();
        return DiscLocked();
    }

    int32_t Status() override {
        std::lock_guard lock(FMutex);
        Refresh();
        if (FState.busy) return CDDA_STATUS_UNKNOWN;
        if (FState.trayOpen) return CDDA_STATUS_TRAY_OPEN;
        if (!FState.hasDisc) return CDDA_STATUS_NO_DISC;
        if (FState.playing) return FState.paused ? CDDA_STATUS_PAUSED : CDDA_STATUS_PLAYING;
        return CDDA_STATUS_READY;
    }

    int32_t LoadMedia(bool load) override {
        std::lock_guard lock(FMutex);
        Refresh();
        if (FState.busy) return CDDA_ERR_BUSY;
        if (!load && FLocked)
            return MakeError("the tray of the simulated drive is locked while it plays");
        FState.trayOpen = !load;
        FState.playing = false;
        return 0;
    }

    int32_t ReadToc(TMMCDTOC& toc) override {
        std::lock_guard lock(FMutex);
        Refresh();
        if (int32_t rc = DiscLocked()) return rc;
        const size_t n = std::min<size_t>(FState.starts.size(), 100);
        int32_t starts[100];
        bool audio[100];
        for (size_t i = 0; i < n; ++i) {
            starts[i] = FState.starts[i] - kLeadIn;
            audio[i] = !(i < FState.data.size() && FState.data[i]);
        }
        return FillToc(toc, static_cast<int32_t>(n), starts, audio, FState.leadout - kLeadIn);
    }

    int DelayBefore(int32_t lsn, int32_t count) override {
        std::lock_guard lock(FMutex);
        Refresh();
        return FState.delayFrom >= 0 && lsn + count > FState.delayFrom ? FState.delayMs : 0;
    }

    int32_t ReadCount() const override { return FReads.load(); }

    int32_t ReadAudio(int32_t lsn, int32_t count, uint8_t* dest) override {
        std::shared_ptr<const DiscSynth> synth;
        {
            std::lock_guard lock(FMutex);
            ++FReads;
            Refresh();
            if (FOpens == 0) return CDDA_ERR_NOT_OPEN;
            if (int32_t rc = DiscLocked()) return rc;
            if (!FState.synth) return MakeError("read error at " + FrameTime(lsn));
            if (lsn < 0 || lsn + count > FState.leadout - kLeadIn)
                return MakeError("read error at " + FrameTime(lsn) +
                                 ": beyond the end of the disc");
            if (FState.failFrom >= 0 && lsn + count > FState.failFrom)
                return MakeError("read error at " + FrameTime(std::max(lsn, FState.failFrom)));
            synth = FState.synth;
        }
        for (int32_t i = 0; i < count; ++i)
            synth->RenderFrame(lsn + i, dest + static_cast<size_t>(i) * kFrameBytes);
        return 0;
    }

    int32_t BeginSync(int32_t first, int32_t, std::unique_ptr<SyncReader>& out) override {
        {
            std::lock_guard lock(FMutex);
            if (FOpens == 0) return CDDA_ERR_NOT_OPEN;
        }
        out = std::make_unique<Sequential>(*this, first);
        return 0;
    }

    int32_t Lock(bool lock) override {
        std::lock_guard g(FMutex);
        FLocked = lock;
        return 0;
    }
    int32_t StopAudio() override {
        std::lock_guard g(FMutex);
        FState.playing = FState.paused = false;
        return 0;
    }
    int32_t PlayAudio(int32_t lsn, int32_t) override {
        std::lock_guard g(FMutex);
        if (int32_t rc = DiscLocked()) return rc;
        FState.playing = true;
        FState.paused = false;
        FState.playFrom = lsn;
        return 0;
    }
    int32_t PauseAudio(bool pause) override {
        std::lock_guard g(FMutex);
        if (!FState.playing) return CDDA_ERR_NOT_SUPPORTED;
        FState.paused = pause;
        return 0;
    }
    int32_t Position(uint32_t& msf, int32_t& track) override {
        std::lock_guard g(FMutex);
        const int32_t frames = FState.playFrom + kLeadIn;
        msf = static_cast<uint32_t>(frames / 4500) | static_cast<uint32_t>(frames / 75 % 60) << 8 |
              static_cast<uint32_t>(frames % 75) << 16;
        track = 0;
        for (size_t i = 0; i < FState.starts.size(); ++i)
            if (FState.starts[i] <= frames) track = static_cast<int32_t>(i + 1);
        return 0;
    }

  private:
    // The sector-synchronised copy of a drive that answers every read alike:
    // a failed read is tried twice more before it counts.
    class Sequential : public SyncReader {
      public:
        Sequential(SimDrive& d, int32_t first) : FDrive(d), FNext(first) {}
        int32_t Read(uint8_t* dest, int32_t count) override {
            int32_t rc = 0;
            for (int attempt = 0; attempt < 3; ++attempt)
                if ((rc = FDrive.ReadAudio(FNext, count, dest)) == 0) break;
            if (rc == 0) FNext += count;
            return rc;
        }

      private:
        SimDrive& FDrive;
        int32_t FNext;
    };

    int32_t DiscLocked() const {
        if (FState.busy) return CDDA_ERR_BUSY;
        if (FState.trayOpen) return CDDA_ERR_TRAY_OPEN;
        if (!FState.hasDisc) return CDDA_ERR_NO_DISC;
        return 0;
    }

    static bool ParseInt(const std::string& s, int32_t& v) {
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

    static int32_t Apply(SimState& st, const std::string& raw) {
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
                return Malformed(raw, "use: disc S1,S2,...[/LEADOUT] [data=N]");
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
                if (!ParseInt(item, v) || v < 0)
                    return Malformed(raw, "bad track start \"" + item + "\"");
                starts.push_back(v);
            }
            int32_t leadout = starts.empty() ? kLeadIn : starts.back() + 15000;
            if (!lead.empty() && !ParseInt(lead, leadout)) return Malformed(raw, "bad lead-out");
            std::vector<bool> data(starts.size(), false);
            if (args.size() == 2) {
                int32_t n = 0;
                if (args[1].rfind("data=", 0) != 0 || !ParseInt(args[1].substr(5), n) || n < 1 ||
                    n > static_cast<int32_t>(starts.size()))
                    return Malformed(raw, "bad data track \"" + args[1] + "\"");
                data[static_cast<size_t>(n - 1)] = true;
            }
            st.starts = starts;
            st.data = data;
            st.leadout = leadout;
            DiscLayout layout{starts, leadout, data, false};
            // A table of contents no real disc has (0 or 100 tracks) is kept
            // so that its reading can fail as it would on a drive.
            st.synth = layout.Check().empty() ? std::make_shared<DiscSynth>(layout) : nullptr;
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
            if (!ParseInt(args[0], st.failFrom)) return Malformed(raw, "bad frame");
            return 0;
        }
        if (cmd == "delay" && need(2)) {
            int32_t ms = 0;
            if (!ParseInt(args[0], st.delayFrom) || !ParseInt(args[1], ms) || ms < 0)
                return Malformed(raw, "bad frame or milliseconds");
            st.delayMs = ms;
            return 0;
        }
        if (cmd == "busy" && need(1) && (args[0] == "on" || args[0] == "off")) {
            st.busy = args[0] == "on";
            return 0;
        }
        if (cmd == "clear" && need(0)) {
            st.failFrom = st.delayFrom = -1;
            st.delayMs = 0;
            st.busy = false;
            return 0;
        }
        return Malformed(raw, "unknown command");
    }

    // The control file is applied whole to a fresh drive whenever it changes,
    // so that its last lines always describe the drive.
    void Refresh() {
        if (FControl.empty()) return;
        struct stat st {};
        if (::stat(FControl.c_str(), &st) != 0) return;
        const auto stamp = std::make_pair(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                          static_cast<long long>(st.st_size));
        if (stamp == FStamp) return;
        FStamp = stamp;
        std::ifstream in(FControl);
        SimState fresh;
        for (std::string line; std::getline(in, line);)
            Apply(fresh, line);
        FState = fresh;
    }

    std::string FControl;
    std::pair<long long, long long> FStamp{-1, -1};
    std::mutex FMutex;
    SimState FState;
    int FOpens = 0;
    bool FLocked = false;
    std::atomic<int32_t> FReads{0};
};

} // namespace

std::unique_ptr<Drive> MakeSimDrive(const std::string& controlFile, SimDriveControl*& control) {
    auto d = std::make_unique<SimDrive>(controlFile);
    control = d.get();
    return d;
}

} // namespace cdda
