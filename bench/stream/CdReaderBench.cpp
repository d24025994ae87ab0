// SPDX-License-Identifier: MIT
// Reading a 74-minute disc image: plain sequential read() of the bin file
// beside the reader in normal, burst and sync mode, all in 65536-byte
// requests (the ring buffer's) with 26-frame chunks (the player's). Reports
// bytes per second and "xCD", the speed as a multiple of 1x CD (176400 B/s).
//
// The image is made once per run, silent and sparse (a second's work; with
// OPAL_BENCH_TONES set, the synthetic tunes written out in full instead), in
// $TMPDIR, and read once before timing starts. Sync mode goes through libcdio-paranoia's
// verification and is measured over the first ten minutes only, so the run stays short.
#include "bench/support/BenchImage.h"
#include "platform/cdda/qpxdae.h"
#include "stream/CdReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using benchimage::k74Minutes;
constexpr uint32_t kRequest = 65536;

benchimage::Image& TheImage() {
    static benchimage::Image image(20);
    return image;
}

void Report(benchmark::State& state, int64_t bytes) {
    state.SetBytesProcessed(bytes);
    state.counters["xCD"] =
        benchmark::Counter(static_cast<double>(bytes) / 176400.0, benchmark::Counter::kIsRate);
}

void BM_PlainRead(benchmark::State& state) {
    benchimage::Image& img = TheImage();
    std::vector<char> buf(kRequest);
    int64_t total = 0;
    for (auto _ : state) {
        const int fd = ::open(img.bin.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            return;
        }
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
    Report(state, total);
}

void BM_Reader(benchmark::State& state) {
    benchimage::Image& img = TheImage();
    const auto mode = static_cast<TMMCDCopyMode>(state.range(0));
    const int32_t frames = mode == cmSync ? 10 * 4500 : k74Minutes;
    TMMCDReader reader;
    reader.SetDeviceID(img.drive);
    reader.SetBlockCount(26);
    reader.SetCopyMode(mode);
    reader.SetFrameRange(0, frames);
    std::vector<char> buf(kRequest);
    WAVEHDR hdr{};
    hdr.lpData = buf.data();
    hdr.dwBufferLength = kRequest;
    int64_t total = 0;
    for (auto _ : state) {
        reader.Open();
        reader.Start();
        bool more = true;
        while (more) {
            reader.BufferLoad(&hdr, more);
            total += hdr.dwBytesRecorded;
        }
        reader.Stop();
        reader.Close();
    }
    if (total / state.iterations() != static_cast<int64_t>(frames) * 2352)
        state.SkipWithError("short read");
    Report(state, total);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reader)
    ->ArgName("mode")
    ->Arg(cmNormal)
    ->Arg(cmBurst)
    ->Arg(cmSync)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
