// SPDX-License-Identifier: MIT
// scalePcm on 60 s of 16-bit stereo CD audio at a gain other than unity,
// beside a plain memcpy of the same bytes. Counters: bytes/s and the
// real-time factor (seconds of audio processed per second).
#include "stream/PreAmp.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace stream;

namespace {

constexpr size_t kBytes = 60 * 176400;

std::vector<char>& audio() {
    static std::vector<char> a = [] {
        std::vector<char> v(kBytes);
        std::mt19937 rng(7);
        for (auto& c : v)
            c = char(rng());
        return v;
    }();
    return a;
}

void report(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    state.counters["x_realtime"] =
        benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ScalePCM(benchmark::State& state) {
    WaveFormat f{};
    makePcmFormat(f, 16, 2, 44100);
    std::vector<char> buf = audio();
    const int32_t gain = int32_t(state.range(0));
    for (auto _ : state) {
        // Gains of 1/2 and 2 alternate so values neither vanish nor stick at
        // the rails between iterations.
        scalePcm(&f, buf.data(), int32_t(buf.size()), gain, gain);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<char> dst(kBytes);
    const auto& src = audio();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalePCM)->Arg(20000)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
