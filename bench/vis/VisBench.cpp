// SPDX-License-Identifier: MIT
// The cost of one frame of the visualisation as the player window runs it
// 33 times a second: a level meter measuring 50 stereo frames and drawing,
// and the analyser transforming 2048 frames and drawing, per display kind.
// Blocks of changing music-like signal, so that every frame draws.
#include "platform/ManualClock.h"
#include "vis/LevelMeter.h"
#include "vis/SpectrumAnalyser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

// Eight blocks of 16-bit stereo, each a chord of a different loudness.
std::vector<std::vector<int16_t>> blocks(int frames) {
    std::vector<std::vector<int16_t>> out;
    for (int b = 0; b < 8; ++b) {
        std::vector<int16_t> v(size_t(frames) * 2);
        const double gain = 0.2 + 0.1 * b;
        for (int i = 0; i < frames; ++i) {
            const double t = 2 * std::numbers::pi * i / 44100.0;
            const double s = gain * (9000 * std::sin(220 * t) + 5000 * std::sin(1375 * t + b) +
                                     2000 * std::sin(7040 * t));
            v[size_t(2 * i)] = static_cast<int16_t>(s);
            v[size_t(2 * i) + 1] = static_cast<int16_t>(0.7 * s);
        }
        out.push_back(std::move(v));
    }
    return out;
}

void meterFrame(benchmark::State& state) {
    platform::ManualClock clock;
    vis::PeakTimer timer(clock);
    vis::LevelMeter m(timer);
    m.setSize(112, 6);
    m.setSpotWidth(3);
    m.setInactiveDotted(true);
    m.setPoint2(70);
    m.setBitLength(vis::SampleBits::Bits16);
    m.setMode(vis::SampleMode::Stereo);
    m.setChannel(vis::Channel::Left);
    m.setSensitivity(-25);
    m.setDecayMode(vis::DecayMode::Exponential);
    m.setDecay(3);
    const auto data = blocks(m.samples());
    size_t i = 0;
    for (auto _ : state) {
        m.processLevelData(data[i++ % data.size()].data());
        benchmark::DoNotOptimize(m.takeDirty());
    }
}
BENCHMARK(meterFrame);

void analyserFrame(benchmark::State& state) {
    platform::ManualClock clock;
    vis::PeakTimer timer(clock);
    vis::SpectrumAnalyser a(timer);
    a.setSize(331, 73);
    a.setMode(vis::SampleMode::Stereo);
    a.setBitLength(vis::SampleBits::Bits16);
    a.setSampleRate(44100);
    a.setFftLength(2048);
    a.setRefFreq(500);
    a.setGain(vis::SpectrumAnalyser::Gain::Db9);
    a.setLogFreq(true);
    a.setLogAmp(true);
    a.setWindow(0);
    a.setDecayMode(vis::DecayMode::StepUp);
    a.setDecay(6);
    a.setSpace(0);
    a.setSpotSpace(0);
    a.setDrawInactive(false);
    a.setInactiveDotted(true);
    a.setKindNumber(int(state.range(0)));
    const auto data = blocks(2048);
    size_t i = 0;
    for (auto _ : state) {
        a.processSpectrumData(data[i++ % data.size()].data());
        benchmark::DoNotOptimize(a.takeDirty());
    }
    state.SetLabel(state.range(0) == 3 ? "bars (the window's default)" : "");
}
BENCHMARK(analyserFrame)->DenseRange(0, 6);

} // namespace

BENCHMARK_MAIN();
