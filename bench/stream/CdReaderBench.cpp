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

using namespace libqpxdae;
using namespace platform::cdda;
using namespace stream;

namespace {

using benchimage::k74Minutes;
constexpr uint32_t kRequest = 65536;

benchimage::Image& theImage() {
    static benchimage::Image image(20);
    return image;
}

void report(benchmark::State& state, int64_t bytes) {
    state.SetBytesProcessed(bytes);
    state.counters["xCD"] =
        benchmark::Counter(static_cast<double>(bytes) / 176400.0, benchmark::Counter::kIsRate);
}

void BM_PlainRead(benchmark::State& state) {
    benchimage::Image& img = theImage();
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
    report(state, total);
}

void BM_Reader(benchmark::State& state) {
    benchimage::Image& img = theImage();
    const auto mode = static_cast<ReadMode>(state.range(0));
    const int32_t frames = mode == ReadMode::Sync ? 10 * 4500 : k74Minutes;
    CdReader reader;
    reader.setDeviceId(img.drive);
    reader.setBlockCount(26);
    reader.setReadMode(mode);
    reader.setFrameRange(0, frames);
    std::vector<char> buf(kRequest);
    AudioBlock hdr{};
    hdr.data = buf.data();
    hdr.capacity = kRequest;
    int64_t total = 0;
    for (auto _ : state) {
        reader.open();
        reader.start();
        bool more = true;
        while (more) {
            reader.pull(&hdr, more);
            total += hdr.length;
        }
        reader.stop();
        reader.close();
    }
    if (total / state.iterations() != static_cast<int64_t>(frames) * 2352)
        state.SkipWithError("short read");
    report(state, total);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reader)
    ->ArgName("mode")
    ->Arg(static_cast<int64_t>(ReadMode::Normal))
    ->Arg(static_cast<int64_t>(ReadMode::Burst))
    ->Arg(static_cast<int64_t>(ReadMode::Sync))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
