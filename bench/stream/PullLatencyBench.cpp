// SPDX-License-Identifier: MIT
// How long one buffer's pull through the player's chain takes on the thread
// that feeds the sound card: a tireless source -> ring buffer (50 x 8192
// bytes, its own fill thread) -> pre-amp -> equalizer (44100 Hz, FFT length
// 1024, the ten bands), pulled 8192 bytes at a time as the wave output pulls,
// a pull every kPacingUs so that the ring buffer keeps ahead. Reported per
// case: the longest pull, the 99.99th and 99th percentiles and the median,
// in microseconds, over kPulls pulls, and the pulls that found the ring
// buffer empty (and played silence).
//   Quiet          nothing else happens;
//   BandsChanging  another thread moves the ten bands' gains all the time,
//                  one band after another, as fast as it can (a slider
//                  dragged without pause, and faster).
// The program uses only what every version of the chain offers, so the same
// source measures an older build beside a newer one.
#include "eq/Equalizer.h"
#include "stream/PreAmp.h"
#include "stream/RingBuffer.h"
#include "stream/StreamComponent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace stream;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPulls = 40000;
constexpr int kPacingUs = 500;
constexpr uint32_t kBufferBytes = 8192;

// A source that never waits: a quiet two-tone signal, so that no boost of
// the bands makes it clip.
class ToneSource : public StreamComponent {
  public:
    ToneSource() {
        WaveFormat f;
        makePcmFormat(f, 16, 2, 44100);
        setFormat(&f);
    }
    ~ToneSource() override { destroyLinks(); }
    bool publishesOutput() const override { return true; }
    void pull(AudioBlock* hdr, bool& more) override {
        auto* s = reinterpret_cast<int16_t*>(hdr->data);
        const uint32_t frames = hdr->capacity / 4;
        for (uint32_t i = 0; i < frames; ++i, ++t_) {
            const double x = 600.0 * std::sin(0.0712 * double(t_)) +
                             400.0 * std::sin(0.9143 * double(t_ % 100000));
            s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(x);
        }
        hdr->length = frames * 4;
        more = true;
    }

  private:
    uint64_t t_ = 0;
};

struct Chain {
    ToneSource source;
    RingBuffer ring;
    PreAmp preAmp;
    eq::Equalizer equalizer;

    Chain() {
        ring.setQueueMode(QueueMode::Read);
        ring.setBufferSize(int32_t(kBufferBytes));
        ring.setNumBuffers(50);
        ring.setInput(&source);
        preAmp.setInput(&ring);
        preAmp.setVolume(12000);
        equalizer.setInput(&preAmp);
        equalizer.setSampleRate(44100);
        equalizer.setFftLength(1024);
        eq::setDefaultBands(equalizer);
        for (StreamComponent* c : order())
            c->setBufferSize(int32_t(kBufferBytes));
        for (StreamComponent* c : order())
            c->open();
        for (StreamComponent* c : order())
            c->start();
    }
    ~Chain() {
        for (StreamComponent* c : order())
            c->stop();
        for (StreamComponent* c : order())
            c->close();
    }
    std::vector<StreamComponent*> order() { return {&source, &ring, &preAmp, &equalizer}; }
};

double percentile(const std::vector<double>& sorted, double p) {
    const auto i = static_cast<size_t>(std::ceil(p * double(sorted.size()))) - 1;
    return sorted[std::min(i, sorted.size() - 1)];
}

void pullLatency(benchmark::State& state, bool changeBands) {
    Chain chain;
    std::vector<char> buffer(kBufferBytes);
    AudioBlock hdr{};
    const auto pullOnce = [&] {
        hdr.data = buffer.data();
        hdr.capacity = kBufferBytes;
        hdr.length = 0;
        bool more = false;
        chain.equalizer.pull(&hdr, more);
    };
    pullOnce();      // primes the ring buffer: the first pull waits for a full queue
    int empties = 0; // the pulling thread's alone
    chain.ring.onEmpty = [&](void*) { ++empties; };

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> changes{0};
    std::thread changer;
    if (changeBands)
        changer = std::thread([&] {
            eq::EqBandList& bands = chain.equalizer.filters();
            for (int step = 0; !stop.load(std::memory_order_relaxed); ++step) {
                const int i = step % bands.count();
                bands.items(i)->setValue(2, float((step / bands.count()) % 13 - 6));
                changes.fetch_add(1, std::memory_order_relaxed);
            }
        });

    std::vector<double> us;
    us.reserve(kPulls);
    for (auto _ : state) {
        auto next = Clock::now();
        for (int i = 0; i < kPulls; ++i) {
            next += std::chrono::microseconds(kPacingUs);
            const auto t0 = Clock::now();
            pullOnce();
            const auto t1 = Clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            benchmark::DoNotOptimize(buffer.data());
            std::this_thread::sleep_until(next);
        }
    }
    stop = true;
    if (changer.joinable()) changer.join();

    std::sort(us.begin(), us.end());
    state.counters["max_us"] = us.back();
    state.counters["p9999_us"] = percentile(us, 0.9999);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["median_us"] = percentile(us, 0.5);
    state.counters["band_changes"] = double(changes.load());
    state.counters["empty_pulls"] = empties;
}

void BM_PullQuiet(benchmark::State& state) {
    pullLatency(state, false);
}
void BM_PullBandsChanging(benchmark::State& state) {
    pullLatency(state, true);
}

} // namespace

BENCHMARK(BM_PullQuiet)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullBandsChanging)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
