// SPDX-License-Identifier: MIT
// Our transforms and the equalizer's block filter against FFTW (single
// precision, FFTW_MEASURE) and KissFFT, in one run. After the runs a table
// gives ns per transform, the ratio to FFTW, and the equalizer's real-time
// factor next to the same overlap-add built on FFTW. The table uses CPU
// time, which a loaded machine disturbs less than wall time, and the median
// of the repetitions (--benchmark_repetitions=N). Built without FFTW and
// KissFFT (OPAL_BENCH_YARDSTICKS unset), it measures ours alone.
#include "dsp/Fft.h"
#include "dsp/FftFilter.h"

#include "bench/support/MedianReporter.h"

#include <benchmark/benchmark.h>
#ifdef OPAL_BENCH_YARDSTICKS
#include <fftw3.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace dsp;

namespace {

std::vector<float> noise(size_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(count);
    for (auto& f : v)
        f = d(rng);
    return v;
}

// ---- Complex 1024 forward ---------------------------------------------------

void BM_Complex1024_Ours(benchmark::State& st) {
    // The argument is the log2 of the size: 10 gives 1024 points, held as 2048 interleaved real
    // and imaginary floats, hence noise(2048).
    const ComplexFft plan(10);
    std::vector<float> data = noise(2048);
    for (auto _ : st) {
        // The transform runs in place, so each iteration takes the previous iteration's output as
        // its input rather than the original noise.
        plan.transform(data.data(), dsp::FftDirection::Forward);
        // DoNotOptimize and ClobberMemory make the result count as used and written to memory, so
        // the compiler cannot drop the transform whose output nothing reads.
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

#ifdef OPAL_BENCH_YARDSTICKS
void BM_Complex1024_FFTW(benchmark::State& st) {
    // fftwf_malloc gives the SIMD alignment FFTW's fastest plans need.
    auto* buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 1024));
    // FFTW_MEASURE runs trial transforms on buf while planning and overwrites it, so the noise is
    // copied in only after the plan exists.
    fftwf_plan p = fftwf_plan_dft_1d(1024, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    std::vector<float> data = noise(2048);
    // fftwf_complex is a pair of floats, so 2048 interleaved floats fill the 1024 complex slots
    // exactly.
    std::memcpy(buf, data.data(), 2048 * sizeof(float));
    for (auto _ : st) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(buf);
}

void BM_Complex1024_Kiss(benchmark::State& st) {
    // The second argument 0 asks for a forward transform; with null memory arguments KissFFT
    // allocates the config itself, which kiss_fft_free releases.
    kiss_fft_cfg cfg = kiss_fft_alloc(1024, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> in(1024), out(1024);
    std::vector<float> data = noise(2048);
    std::memcpy(in.data(), data.data(), 2048 * sizeof(float));
    for (auto _ : st) {
        // Unlike ours and FFTW's, this runs out of place, so every iteration transforms the same
        // unchanged input.
        kiss_fft(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
}
#endif

// ---- Real 2048 forward --------------------------------------------------------

void BM_Real2048_Ours(benchmark::State& st) {
    // 11 is the log2 of 2048 real samples, transformed in place in the same buffer.
    const RealFft plan(11);
    std::vector<float> data = noise(2048);
    for (auto _ : st) {
        plan.transform(data.data(), dsp::FftDirection::Forward);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

#ifdef OPAL_BENCH_YARDSTICKS
void BM_Real2048_FFTW(benchmark::State& st) {
    auto* in = static_cast<float*>(fftwf_malloc(sizeof(float) * 2048));
    // A real-to-complex transform of 2048 samples yields n/2+1 = 1025 bins, DC through Nyquist.
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 1025));
    fftwf_plan p = fftwf_plan_dft_r2c_1d(2048, in, out, FFTW_MEASURE);
    std::vector<float> data = noise(2048);
    // Copied after planning because FFTW_MEASURE overwrites the input array while it plans.
    std::memcpy(in, data.data(), 2048 * sizeof(float));
    for (auto _ : st) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}

void BM_Real2048_Kiss(benchmark::State& st) {
    // kiss_fftr needs an even size; 2048 is even, and out again holds 1025 bins.
    kiss_fftr_cfg cfg = kiss_fftr_alloc(2048, 0, nullptr, nullptr);
    std::vector<float> in = noise(2048);
    std::vector<kiss_fft_cpx> out(1025);
    for (auto _ : st) {
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(cfg);
}
#endif

// ---- Equalizer: 60 s of CD audio in 8192-byte buffers ---------------------------

constexpr int kRate = 44100;
// 60 s of stereo at 44100 Hz is 5,292,000 int16 samples, 10,584,000 bytes.
constexpr size_t kSeconds = 60;
// 8192 bytes are 4096 int16 samples, that is 2048 stereo frames per call.
constexpr size_t kBufferBytes = 8192;

// Built once on first call and shared; each equalizer benchmark copies it, because the FFTW
// version writes its filtered samples back into its copy.
const std::vector<int16_t>& cdAudio() {
    static const std::vector<int16_t> audio = [] {
        std::vector<int16_t> a(kRate * kSeconds * 2);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> d(-6000, 6000);
        for (size_t t = 0; t < a.size() / 2; ++t) {
            // A 440 Hz tone of amplitude 9000, inverted on the right channel, plus independent
            // noise up to 6000 per channel; the peak of 15000 stays inside int16.
            const double s = 9000 * std::sin(2 * M_PI * 440 * double(t) / kRate);
            a[2 * t] = int16_t(s + d(rng));
            a[2 * t + 1] = int16_t(-s + d(rng));
        }
        return a;
    }();
    return audio;
}

// Ten contiguous bands in Hz that cover 0 to 22050, half the 44100 Hz rate.
const float kBands[10][2] = {{0, 120},       {120, 250},    {250, 460},   {460, 800},
                             {800, 2000},    {2000, 4500},  {4500, 9000}, {9000, 13000},
                             {13000, 18025}, {18025, 22050}};

// The level (b*7)%13-6 scatters the bands over -6 to 5: b=0 gives -6, b=1 gives 1, b=2 gives -5,
// b=3 gives 2, up to b=9 giving 5.
void setEqualizerCurve(FftFilter& f) {
    for (int b = 0; b < 10; ++b)
        f.setBand(kBands[b][0], kBands[b][1], float((b * 7) % 13 - 6));
}

void BM_Equalizer60s_Ours(benchmark::State& st) {
    // The fourth argument, 1024, matches the block size n that the FFTW version uses.
    const std::unique_ptr<FftFilter> f = FftFilter::create(kRate, 2, 16, 1024, 65536);
    setEqualizerCurve(*f);
    std::vector<int16_t> audio = cdAudio();
    auto* bytes = reinterpret_cast<uint8_t*>(audio.data());
    for (auto _ : st) {
        // Only whole buffers are processed: 10,584,000 bytes give 1291 buffers, and the last 8128
        // bytes are skipped, as in the FFTW loop.
        for (size_t pos = 0; pos + kBufferBytes <= audio.size() * 2; pos += kBufferBytes)
            benchmark::DoNotOptimize(f->process(Channels::Both, bytes + pos, kBufferBytes));
        benchmark::ClobberMemory();
    }
}

#ifdef OPAL_BENCH_YARDSTICKS
// The same overlap-add (two half-blocks packed into one complex transform,
// response multiply, inverse, overlap, truncate and saturate) with FFTW
// doing the transforms. The response is taken from our filter and scaled
// by 1/n as ours is, so both do the same arithmetic around the transforms.
void BM_Equalizer60s_FFTW(benchmark::State& st) {
    constexpr int n = 1024, half = n / 2;
    const std::unique_ptr<FftFilter> design = FftFilter::create(kRate, 2, 16, n, 65536);
    setEqualizerCurve(*design);
    // The response is interleaved real and imaginary per bin. Prescaling by 1/n makes up for
    // FFTW's unnormalised backward transform, which returns n times the input.
    std::vector<float> resp(design->response().begin(), design->response().end());
    for (float& r : resp)
        r *= 1.0f / float(n);

    auto* work = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    fftwf_plan fwd = fftwf_plan_dft_1d(n, work, work, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_1d(n, work, work, FFTW_BACKWARD, FFTW_MEASURE);
    std::vector<int16_t> audio = cdAudio();
    // One tail of 512 samples per channel, carried from block to block and across iterations; it
    // starts at zero.
    float overlap[2][half] = {};
    int32_t block[n];
    for (auto _ : st) {
        bool clipped = false;
        // pos counts int16 samples, so it steps by 4096, one 8192-byte buffer.
        for (size_t pos = 0; pos + kBufferBytes / 2 <= audio.size(); pos += kBufferBytes / 2) {
            int16_t* buf = audio.data() + pos;
            // 8192/4/1024 = 2 blocks of 1024 frames per channel in each buffer.
            for (size_t j = 0; j < kBufferBytes / 4 / n; ++j)
                for (int c = 0; c < 2; ++c) {
                    // s starts at channel c of block j, and stride 2 walks that one channel of the
                    // interleaved pairs.
                    int16_t* s = buf + 2 * n * j + c;
                    for (int t = 0; t < n; ++t)
                        block[t] = s[2 * t];
                    // The first half-block goes to the real parts and the second to the imaginary
                    // parts, each zero-padded to n so its 1024-sample linear convolution fits
                    // without wrapping.
                    for (int t = 0; t < half; ++t) {
                        work[t][0] = float(block[t]);
                        work[t][1] = float(block[half + t]);
                        work[half + t][0] = work[half + t][1] = 0;
                    }
                    fftwf_execute(fwd);
                    for (int k = 0; k < n; ++k) {
                        const float wr = work[k][0], wi = work[k][1];
                        // Complex product of bin k with response bin k: (wr + i·wi)(rr + i·ri).
                        work[k][0] = wr * resp[2 * k] - wi * resp[2 * k + 1];
                        work[k][1] = wr * resp[2 * k + 1] + wi * resp[2 * k];
                    }
                    fftwf_execute(inv);
                    float* o = overlap[c];
                    // Overlap-add: output t is the real part's head plus the stored tail, output
                    // half+t is the real part's tail plus the imaginary part's head, and the
                    // imaginary part's tail becomes the next stored tail.
                    for (int t = 0; t < half; ++t) {
                        // The int32_t conversion truncates toward zero before saturation.
                        block[t] = int32_t(work[t][0] + o[t]);
                        block[half + t] = int32_t(work[half + t][0] + work[t][1]);
                        o[t] = work[half + t][1];
                    }
                    for (int t = 0; t < n; ++t) {
                        const int32_t v = block[t];
                        clipped |= v > 32767 || v < -32768;
                        // The saturated sample replaces the input in place, as the filter's
                        // output.
                        s[2 * t] = int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
                    }
                }
        }
        // Keeps the clip tests from being optimised away, since nothing else reads clipped.
        benchmark::DoNotOptimize(clipped);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(work);
}
#endif

BENCHMARK(BM_Complex1024_Ours);
BENCHMARK(BM_Real2048_Ours);
BENCHMARK(BM_Equalizer60s_Ours)->Unit(benchmark::kMillisecond);
#ifdef OPAL_BENCH_YARDSTICKS
BENCHMARK(BM_Complex1024_FFTW);
BENCHMARK(BM_Complex1024_Kiss);
BENCHMARK(BM_Real2048_FFTW);
BENCHMARK(BM_Real2048_Kiss);
BENCHMARK(BM_Equalizer60s_FFTW)->Unit(benchmark::kMillisecond);
#endif

using SummaryReporter = benchreport::MedianReporter;

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it recognises; anything left over is an error, and the run
    // stops.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    // The table treats a result that is not above zero as absent, as happens for the FFTW and Kiss
    // names in a build without them.
    const auto get = [&](const std::string& k) { return rep.ns(k); };
    std::printf("\nkernel: %s\n", fftKernelName());
    std::printf("%-16s %12s %12s %12s %10s %10s\n", "transform", "ours ns", "FFTW ns", "Kiss ns",
                "ours/FFTW", "Kiss/ours");
    for (const char* t : {"Complex1024", "Real2048"}) {
        const double o = get(std::string("BM_") + t + "_Ours");
        const double w = get(std::string("BM_") + t + "_FFTW");
        const double k = get(std::string("BM_") + t + "_Kiss");
        // ours/FFTW above 1 means ours is slower; Kiss/ours above 1 means KissFFT is slower than
        // ours.
        if (o > 0 && w > 0 && k > 0)
            std::printf("%-16s %12.1f %12.1f %12.1f %10.2f %10.2f\n", t, o, w, k, o / w, k / o);
        else if (o > 0)
            std::printf("%-16s %12.1f\n", t, o);
    }
    const double eo = get("BM_Equalizer60s_Ours"), ew = get("BM_Equalizer60s_FFTW");
    if (eo > 0 && ew > 0) {
        // Real-time factor: 60 s of audio divided by the time per pass, so 300 ms (3e8 ns) gives
        // 200x; rto/rtw reduces to ew/eo.
        const double rto = kSeconds * 1e9 / eo, rtw = kSeconds * 1e9 / ew;
        std::printf(
            "equalizer 60 s: ours %.0fx real time, FFTW overlap-add %.0fx, ours/FFTW speed %.2f\n",
            rto, rtw, rto / rtw);
    } else if (eo > 0) {
        std::printf("equalizer 60 s: ours %.0fx real time\n", kSeconds * 1e9 / eo);
    }
    benchmark::Shutdown();
    return 0;
}
