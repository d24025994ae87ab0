// SPDX-License-Identifier: MIT
// Our complex and real transforms against FFTW's single-precision plans made
// with FFTW_MEASURE (in-place complex, out-of-place real-to-complex), for the
// sizes the equalizer and the spectrum analyser use, in one run. Ours runs
// twice: with the kernel the process chose for this CPU and with the plain
// one other CPUs get. After the runs a table gives ns per transform and the
// ratios to FFTW: the median of the repetitions (--benchmark_repetitions=N)
// of the CPU time, which a loaded machine disturbs less than wall time.
// Built without FFTW (OPAL_BENCH_FFTW unset), it measures ours alone.
#include "dsp/Fft.h"

#include "bench/support/MedianReporter.h"

#include <benchmark/benchmark.h>
#ifdef OPAL_BENCH_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace dsp;

namespace {

constexpr int kMinLog2 = 8, kMaxLog2 = 12;

std::vector<float> noise(size_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(count);
    for (auto& f : v)
        f = d(rng);
    return v;
}

std::string name(const char* kind, int m, const char* who) {
    return std::string(kind) + "/" + std::to_string(1 << m) + "/" + who;
}

// Runs `body` with the named kernel in force; the kernel the process chose
// comes back afterwards. Skips when this CPU lacks it.
template <typename Body> void withKernel(benchmark::State& st, const char* kernel, Body body) {
    const std::string initial = fftKernelName();
    if (kernel && !detail::selectKernel(kernel)) {
        st.SkipWithError("kernel not available on this CPU");
        return;
    }
    body();
    detail::selectKernel(initial);
}

// Repeated in-place forward transforms overflow to infinities and then NaNs
// after a few dozen rounds; neither costs extra time on x86, and FFTW's
// loops below see the same values.
void complexOurs(benchmark::State& st, int m, const char* kernel) {
    withKernel(st, kernel, [&] {
        const ComplexFft plan(m);
        std::vector<float> data = noise(size_t(2) << m);
        for (auto _ : st) {
            plan.transform(data.data(), dsp::FftDirection::Forward);
            benchmark::DoNotOptimize(data.data());
            benchmark::ClobberMemory();
        }
    });
}

void realOurs(benchmark::State& st, int m, const char* kernel) {
    withKernel(st, kernel, [&] {
        const RealFft plan(m);
        std::vector<float> data = noise(size_t(1) << m);
        for (auto _ : st) {
            plan.transform(data.data(), dsp::FftDirection::Forward);
            benchmark::DoNotOptimize(data.data());
            benchmark::ClobberMemory();
        }
    });
}

#ifdef OPAL_BENCH_FFTW
void complexFftw(benchmark::State& st, int m) {
    const int n = 1 << m;
    auto* buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size_t(n)));
    fftwf_plan p = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    const std::vector<float> data = noise(size_t(2) * n);
    std::memcpy(buf, data.data(), data.size() * sizeof(float));
    for (auto _ : st) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(buf);
}

void realFftw(benchmark::State& st, int m) {
    const int n = 1 << m;
    auto* in = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n)));
    auto* out =
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size_t(n / 2 + 1)));
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> data = noise(size_t(n));
    std::memcpy(in, data.data(), data.size() * sizeof(float));
    for (auto _ : st) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}
#endif

using SummaryReporter = benchreport::MedianReporter;

} // namespace

int main(int argc, char** argv) {
    // Ours and FFTW's of one size are registered next to each other so that
    // a change in the machine's load hits both alike.
    for (const char* kind : {"Complex", "Real"})
        for (int m = kMinLog2; m <= kMaxLog2; ++m) {
            const bool complex = kind[0] == 'C';
            benchmark::RegisterBenchmark(name(kind, m, "ours").c_str(),
                                         complex ? complexOurs : realOurs, m, nullptr);
#ifdef OPAL_BENCH_FFTW
            benchmark::RegisterBenchmark(name(kind, m, "FFTW").c_str(),
                                         complex ? complexFftw : realFftw, m);
#endif
            benchmark::RegisterBenchmark(name(kind, m, "generic").c_str(),
                                         complex ? complexOurs : realOurs, m, "generic");
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    std::printf("\nkernel: %s; median CPU time per transform\n", fftKernelName());
    std::printf("%-8s %6s %10s %10s %10s %10s %12s\n", "kind", "n", "ours ns", "FFTW ns",
                "ours/FFTW", "generic ns", "generic/FFTW");
    for (const char* kind : {"Complex", "Real"})
        for (int m = kMinLog2; m <= kMaxLog2; ++m) {
            const double o = rep.ns(name(kind, m, "ours"));
            const double w = rep.ns(name(kind, m, "FFTW"));
            const double g = rep.ns(name(kind, m, "generic"));
            if (o <= 0) continue;
            std::printf("%-8s %6d %10.1f", kind, 1 << m, o);
            if (w > 0)
                std::printf(" %10.1f %10.2f", w, o / w);
            else
                std::printf(" %10s %10s", "-", "-");
            if (g > 0 && w > 0)
                std::printf(" %10.1f %12.2f\n", g, g / w);
            else if (g > 0)
                std::printf(" %10.1f\n", g);
            else
                std::printf("\n");
        }
    benchmark::Shutdown();
    return 0;
}
