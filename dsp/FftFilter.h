// SPDX-License-Identifier: MIT
// The FFT block filter: equalizes interleaved 16-bit PCM by fast convolution
// (overlap-add) with a response built from per-bin gains in dB.
//
// Threads: process and reset belong to the thread that moves buffers (the
// sound card's thread in the player); the band and window setters to any
// other thread (the user interface's). The two sides share no lock. A setter
// designs the new response on its own thread, into one of three response
// slots that only it writes, and hands the slot over with one atomic
// exchange; process takes the newest slot with another at the start of its
// next call, so a block is always filtered with one whole response, and
// nothing is allocated or freed on either side (the three slots live as long
// as the filter). Setters from several threads serialise on a lock of their
// own. The accessors of the design (gains, response, window) are for the
// setters' thread.
#pragma once

#include "dsp/Fft.h"
#include "dsp/Window.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace dsp {

// Which channels of an interleaved stream a stage works on, by number.
struct Channels {
    enum : int32_t { Both = 0, Left = 1, Right = 2 };
};

class FftFilter {
  public:
    // Longest transform; the per-bin arrays are sized for it.
    static constexpr int kMaxLength = 1024;

    // Edges in Hz and a gain in dB, as setBand takes them.
    struct Band {
        float f1 = 0.0f;
        float f2 = 0.0f;
        float gainDb = 0.0f;
    };

    // A new filter for a 16-bit format of at most two channels, transform
    // length min(fftLength, 1024) rounded down to a power of two, and caller
    // buffers of up to bufferSize bytes. Every bin starts at 0 dB and the
    // design window is Hamming. Null when memory runs out or the arguments
    // are unusable (other than 16 bits, channels outside 1..2, fftLength
    // below 2).
    static std::unique_ptr<FftFilter> create(int32_t sampleRate, int channels, int bitsPerSample,
                                             int fftLength, int bufferSize);
    FftFilter(const FftFilter&) = delete;
    FftFilter& operator=(const FftFilter&) = delete;

    int32_t sampleRate() const { return sampleRate_; } // Hz
    int channels() const { return channels_; }         // 1 or 2
    int length() const { return n_; }                  // transform length, 2..1024
    int log2Length() const { return log2n_; }
    // Largest caller length handled in one step, in bytes; longer buffers
    // go through in pieces.
    int32_t bufferSize() const { return bufferSize_; }

    // The design window's number (Window).
    int window() const { return window_; }
    // Linear gains of bins 0 .. n/2, each with the design's +6 dB.
    std::span<const float> gains() const { return {gains_.data(), size_t(half_) + 1}; }
    // Complex H[0 .. n-1], interleaved (2n floats).
    std::span<const float> response() const { return {response_.data(), 2 * size_t(n_)}; }
    // Bytes waiting in the input and output stores together. The processing
    // thread's (or any thread's while nothing processes).
    int32_t pendingBytes() const;

    // Gain in dB for the bins from f1 to f2 Hz; rebuilds the response. Edges
    // are cut to 0 .. sampleRate/2; NaN edges change nothing; the gain is
    // limited as in setGains.
    void setBand(float f1, float f2, float gainDb);
    // setBand for each band in order (later bands win where they share
    // bins), with one rebuild of the response, all under one hold of the
    // lock: process sees either none of the bands or all of them.
    void setBands(std::span<const Band> bands);
    // Gain in dB for bins first .. last (cut to 0 .. n/2); rebuilds the
    // response. Gains beyond +-200 dB count as +-200 dB; NaN or infinity
    // changes nothing.
    void setGains(int first, int last, float gainDb);
    // The design window (Window; other numbers mean rectangular); rebuilds
    // the response.
    void setWindow(int kind);
    // Empties both stores and the channel histories before the next block is
    // filtered; gains and response stay. Any thread; callback-safe, may not
    // block.
    void reset();

    // Filters `length` bytes of interleaved 16-bit PCM in place, channel
    // being a Channels number. Returns true when at least one output sample
    // had to be clipped. Until a whole block of n frames has arrived the
    // caller gets silence; afterwards output lags input by the bytes still
    // waiting in the stores (none when length is a multiple of one block)
    // plus the filter's own n/4 samples. Null buffer or length <= 0: no-op.
    // Takes up the newest response first. Callback-safe, may not block: no
    // lock, no allocation.
    bool process(int channel, void* buffer, int length);

  private:
    static constexpr int kCapacity = kMaxLength + 2; // bins 0 .. n/2 and the design's n + 2

    FftFilter(int32_t sampleRate, int channels, int log2n, int bufferSize);

    // The setters' side, under designLock_ (or before anyone else can see
    // the filter). The store functions write the gain table and say whether
    // they did; design rebuilds the response from it and publishes it.
    bool storeBand(float f1, float f2, float gainDb);
    bool storeGains(int first, int last, float gainDb);
    void applyWindow(int kind);
    void design();
    void publish();

    // The processing side.
    void takeNewestResponse();
    void clearStores();
    void convolveWork(const float* scaledResponse);
    template <int kChannels>
    bool filterBlocks(int16_t* pcm, int32_t blocks, int first, int last, const float* response);
    bool filterBlocks(int16_t* pcm, int32_t blocks, int first, int last);
    bool filterPiece(int channel, uint8_t* buf, int32_t length);

    int32_t sampleRate_;
    int32_t channels_;
    int32_t n_;
    int32_t half_;
    int32_t log2n_;
    // Transforms keep no state between calls, so both sides share the plan.
    ComplexFft plan_;

    // ---- The processing side's ----
    // Stores of caller bytes waiting for a whole block, and of filtered bytes
    // waiting to be handed back. Counts are in bytes.
    int32_t bufferSize_;
    int32_t storeCapacity_; // bytes in each store, even
    std::vector<int16_t> inStore_;
    int32_t inCount_ = 0;
    std::vector<int16_t> outStore_;
    int32_t outCount_ = 0;
    std::atomic<bool> resetRequested_{false};

    // What every block streams through starts on a cache line, so that the
    // kernels' 32-byte loads never straddle two lines.
    struct alignas(64) Tail {
        std::array<float, kCapacity> values{};
    };
    // Tail of each channel's previous block, n/2 used.
    std::array<Tail, 2> overlap_{};
    alignas(64) std::array<float, 2 * kCapacity> work_{}; // complex work area

    // ---- Handed over ----
    // response / n (the inverse transform of the filtering runs unscaled).
    // Three slots: the one process filters with (front_, its own), the one
    // a setter writes (back_, the setters'), and the one in between, whose
    // number sits in middle_ with kFresh set when a setter has put a newer
    // response there than process has taken.
    struct alignas(64) Slot {
        std::array<float, 2 * kCapacity> scaledResponse{};
    };
    static constexpr uint32_t kFresh = 4, kSlotMask = 3;
    std::array<Slot, 3> slots_{};
    std::atomic<uint32_t> middle_{1};
    uint32_t front_ = 0; // process's
    uint32_t back_ = 2;  // under designLock_

    // ---- The setters' side, under designLock_ ----
    int32_t window_ = Window::Hamming;
    std::array<float, kCapacity> gains_{};        // linear gain of bins 0 .. n/2
    std::array<float, 2 * kCapacity> response_{}; // complex H[0 .. n-1]
    alignas(64) std::array<float, 2 * kCapacity> designWork_{};
    // The design window (length n/2) at t = 0 .. n/2, kept with window_ so a
    // band change does not evaluate the window formula again.
    std::array<float, kCapacity> windowTable_{};
    mutable std::mutex designLock_;
};

} // namespace dsp
