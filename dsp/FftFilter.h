// SPDX-License-Identifier: MIT
// The FFT block filter: equalizes interleaved 16-bit PCM by fast convolution
// (overlap-add) with a response built from per-bin gains in dB.
//
// Threads: doFftFilter runs on the thread that moves buffers; the band and
// window setters and resetFftFilter come from the user-interface thread. All
// of them take the filter's own lock, so a block is never filtered with a
// half-written response and a reset never tears the stores. doFftFilter
// allocates nothing.
#pragma once

#include "dsp/Fft.h"
#include "platform/Sync.h"

#include <cstdint>
#include <memory>

namespace dsp {

// Which channels of an interleaved stream a stage works on, by number.
struct Channels {
    enum : int32_t { Both = 0, Left = 1, Right = 2 };
};

// Capacity of the per-bin arrays; it is what bounds the transform to 1024.
inline constexpr int kFftFilterCapacity = 1026;
inline constexpr int kFftFilterMaxLength = 1024;

struct FftFilter {
    int32_t sampleRate = 0; // Hz
    int32_t channels = 0;   // 1 or 2
    int32_t n = 0;          // transform length, power of two, 2..1024
    int32_t half = 0;       // n/2
    int32_t log2n = 0;
    ComplexFft* plan = nullptr; // owned

    // Stores of caller bytes waiting for a whole block, and of filtered bytes
    // waiting to be handed back; owned. Counts are in bytes.
    std::unique_ptr<int16_t[]> inStore;
    int32_t inCount = 0;
    std::unique_ptr<int16_t[]> outStore;
    int32_t outCount = 0;
    int32_t storeCapacity = 0; // bytes in each store, even
    int32_t bufferSize = 0;    // largest caller length handled in one step

    int32_t window = Window::Hamming; // Window of the design

    struct ChannelHistory {
        int32_t block[kFftFilterCapacity];
        float overlap[kFftFilterCapacity]; // tail of the previous block, n/2 used
    } history[2];

    float gains[kFftFilterCapacity];        // linear gain of bins 0 .. n/2
    float response[2 * kFftFilterCapacity]; // complex H[0 .. n-1]
    float work[2 * kFftFilterCapacity];     // complex work area
    // response / n: the inverse transform of the filtering runs unscaled.
    float scaledResponse[2 * kFftFilterCapacity];
    // The design window (length n/2) at t = 0 .. n/2, kept with `window` so a
    // band change does not evaluate the window formula again.
    float windowTable[kFftFilterCapacity];

    platform::CriticalSection lock;

    ~FftFilter();
};

// A new filter for a 16-bit format of at most two channels, transform length
// min(fftLength, 1024) rounded down to a power of two, and caller buffers of
// up to bufferSize bytes. Every bin starts at 0 dB and the design window is
// Hamming. Null when memory runs out or the arguments are unusable.
FftFilter* initFftFilter(int32_t sampleRate, int channels, int bitsPerSample, int fftLength,
                         int bufferSize);
// Releases everything the filter owns and clears the reference.
void doneFftFilter(FftFilter*& filter);

// Gain in dB for the bins from f1 to f2 Hz; rebuilds the response. Edges are
// cut to 0 .. sampleRate/2; the gain is limited as in setFftFilterGains.
void setFftFilterBand(FftFilter* filter, float f1, float f2, float gainDb);
// Gain in dB for bins first .. last (cut to 0 .. n/2); rebuilds the response.
// Gains beyond +-200 dB count as +-200 dB; NaN or infinity changes nothing.
void setFftFilterGains(FftFilter* filter, int first, int last, float gainDb);
void setFftFilterWindow(FftFilter* filter, int kind);
// Empties both stores and the channel histories; gains and response stay.
void resetFftFilter(FftFilter* filter);

// Filters `length` bytes of interleaved 16-bit PCM in place. Returns true
// when at least one output sample had to be clipped. Until a whole block of
// n frames has arrived the caller gets silence; afterwards output lags input
// by the bytes still waiting in the stores (none when length is a multiple of
// one block) plus the filter's own n/4 samples.
bool doFftFilter(FftFilter* filter, int channel, void* buffer, int length);

namespace detail {
// One block of one channel through the filter (held lock, for tests).
void filterFftBlock(FftFilter* filter, int32_t* block, float* overlap);
} // namespace detail

} // namespace dsp
