// SPDX-License-Identifier: MIT
// The player's whole chain (CD reader -> ring buffer -> pre-amp -> equalizer
// -> wave output -> connector, the main window's settings) playing a
// 74-minute disc image, twenty tracks each in its own run, into the virtual
// card as fast as the ring buffer keeps ahead of it:
//   core_pct   CPU time of every thread of the process (getrusage, user +
//              system) per second of audio, in percent of one core;
//   harness    the part of that the card's pacing thread used (test harness,
//              not the chain), and chain_pct without it;
//   rt_x       seconds of audio per second of wall time.
// Beside it, in the same run, a plain read() of the same bin file into one
// 65536-byte buffer, with the same counters. And the start latency: from the
// call of startDevice to onStart on the image, on the wall clock and on the
// card's sample clock.
//
// The image is silent and sparse unless OPAL_BENCH_TONES is set (then the
// synthetic tunes, 783 MB written out), in $TMPDIR, read once before timing.
#include "bench/support/BenchImage.h"
#include "eq/Equalizer.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "platform/cdda/qpxdae.h"
#include "player/Transport.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

using namespace eq;
using namespace libqpxdae;
using namespace platform;
using namespace platform::audio;
using namespace platform::cdda;
using namespace stream;

namespace {

using platform::audio::VirtualCard;
using Clock = std::chrono::steady_clock;

using benchimage::k74Minutes;
constexpr int kTracks = 20;
constexpr double kAudioSeconds = k74Minutes / 75.0;

benchimage::Image& theImage() {
    static benchimage::Image image(kTracks);
    return image;
}

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// A transport on card with the image's disc read, errors of its threads
// collected.
struct Bench {
    Bench(VirtualCard& card, bool eq) : transport(&card) {
        platform::setExceptionHandler([this](const std::string& m) { transport.fail(m); });
        player::PlayerChain& chain = transport.chain();
        chain.preAmp().setVolume(16384);
        chain.equalizer().setEnabled(eq);
        chain.cdReader().setDeviceId(theImage().drive);
        chain.cdReader().openDevice();
        if (!chain.cdReader().readToc()) throw std::runtime_error("no table of contents");
    }
    ~Bench() { platform::setExceptionHandler(nullptr); }
    void finish() {
        while (transport.active())
            platform::mainDispatcher().waitAndProcess(20);
        transport.waitClosed(5000);
    }
    player::Transport transport;
};

VirtualCard::Config manualCard() {
    VirtualCard::Config c;
    c.speed = VirtualCard::Speed::Manual;
    c.recordToMemory = false;
    return c;
}

void BM_Chain(benchmark::State& state) {
    const bool eq = state.range(0) != 0;
    theImage();
    for (auto _ : state) {
        VirtualCard card(manualCard());
        Bench b(card, eq);
        b.transport.paceCard(card);

        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        b.transport.play();
        b.finish();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpuSeconds() - cpu0;
        const double harness = b.transport.pacerCpuSeconds();

        if (!b.transport.errors().empty()) {
            state.SkipWithError(b.transport.errors().front().c_str());
            return;
        }
        if (b.transport.completedTracks() != kTracks ||
            card.playedFrames() != uint64_t(k74Minutes) * 588) {
            state.SkipWithError("the card did not play the whole disc");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["core_pct"] = cpu / kAudioSeconds * 100;
        state.counters["harness_pct"] = harness / kAudioSeconds * 100;
        state.counters["chain_pct"] = (cpu - harness) / kAudioSeconds * 100;
        state.counters["rt_x"] = kAudioSeconds / wall;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k74Minutes * 2352);
}
BENCHMARK(BM_Chain)->ArgName("eq")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
    benchimage::Image& img = theImage();
    std::vector<char> buf(65536);
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        const int fd = ::open(img.bin.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(buf.data());
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpuSeconds() - cpu0;
        if (total != int64_t(k74Minutes) * 2352) {
            state.SkipWithError("short read");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["core_pct"] = cpu / kAudioSeconds * 100;
        state.counters["rt_x"] = kAudioSeconds / wall;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k74Minutes * 2352);
}
BENCHMARK(BM_PlainCopy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Play to the first frame of the first track heard: the ring buffer's
// priming (50 entries from the image), on its own thread while the main
// thread runs its loop, and the 40 device buffers. The card's clock is read
// then as well.
void BM_StartLatency(benchmark::State& state) {
    theImage();
    VirtualCard card(manualCard());
    Bench b(card, true);
    double wallSum = 0, virtualSum = 0;
    for (auto _ : state) {
        Clock::time_point started{};
        uint64_t framesAtStart = 0;
        const uint64_t frames0 = card.playedFrames();
        b.transport.onTrackStarted = [&](int) {
            started = Clock::now();
            framesAtStart = card.playedFrames() - frames0;
        };
        const auto t0 = Clock::now();
        b.transport.setLastTrack(0);
        b.transport.play();
        const auto limit = t0 + std::chrono::seconds(10);
        while (started == Clock::time_point{} && Clock::now() < limit)
            platform::mainDispatcher().waitAndProcess(1);
        if (started == Clock::time_point{}) {
            state.SkipWithError("no OnStart");
            return;
        }
        const double wall = std::chrono::duration<double>(started - t0).count();
        state.SetIterationTime(wall);
        wallSum += wall * 1000;
        virtualSum += double(framesAtStart) * 1000 / 44100;
        b.transport.stop();
        b.finish();
    }
    const double n = double(state.iterations());
    state.counters["wall_ms"] = wallSum / n;
    state.counters["virtual_ms"] = virtualSum / n;
}
BENCHMARK(BM_StartLatency)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
