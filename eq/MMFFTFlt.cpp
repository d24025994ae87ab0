// SPDX-License-Identifier: MIT
#include "eq/MMFFTFlt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace {

using Lock = std::lock_guard<platform::CriticalSection>;

// Rebuilds the response from the gain table; caller holds the lock.
void designFFTFilter(TMMFFTFilter* f) {
    // Designs the response in three transforms: the gain table, shifted by a quarter length,
    // becomes a real impulse response, which is windowed, cut to half+1 taps and zero-padded. It
    // then goes back to a spectrum, so a half-block convolved with it fits within n samples
    // without wrapping.
    const int n = f->n, half = f->half;
    float L[kFFTFilterCapacity]; // n + 2 <= 1026
    std::fill(L, L + n + 2, 0.0f);
    std::copy(f->gains, f->gains + half + 1, L);
    L[0] *= 0.5f;
    L[half] *= 0.5f;

    // The phase factor i^k centres the impulse response at n/4.
    float* w = f->work;
    std::fill(w, w + 2 * n, 0.0f);
    // Multiplies bin k by i^k, one case per power. For example, k=1 puts L[1] into the imaginary
    // part and k=2 negates the real part.
    for (int k = 0; k <= half; ++k) {
        switch (k & 3) {
        case 0:
            w[2 * k] = L[k];
            break;
        case 1:
            w[2 * k + 1] = L[k];
            break;
        case 2:
            w[2 * k] = -L[k];
            break;
        default:
            w[2 * k + 1] = -L[k];
            break;
        }
    }
    DoComplexFFT(f->plan, w, 1);

    // Only the real part of the transformed result is kept, weighted by the window at each t. w is
    // cleared here for the second transform.
    for (int t = 0; t < n; ++t) {
        L[t] = FFTWindowValue(f->window, t, half) * w[2 * t];
        w[2 * t] = w[2 * t + 1] = 0.0f;
    }
    // Keeps the first half+1 taps and leaves the rest zero. A half-block of n/2 samples convolved
    // with them yields at most n samples, so the circular product in FilterFFTBlock equals the
    // linear one.
    for (int t = 0; t <= half && t < n; ++t)
        w[2 * t] = L[t];
    DoComplexFFT(f->plan, w, -2);

    std::copy(w, w + 2 * n, f->response);
    // n is a power of two, so this scaling is exact and filtering with an
    // unscaled inverse gives the same bits as scaling afterwards.
    const float inv = 1.0f / static_cast<float>(n);
    for (int i = 0; i < 2 * n; ++i)
        f->scaledResponse[i] = f->response[i] * inv;
}

// Clamps to the int16 range and raises clipped; for example, 40000 becomes 32767. clipped is only
// ever set, so one clipped sample marks the whole call.
inline int16_t saturate(int32_t x, bool& clipped) {
    if (x > 32767) {
        clipped = true;
        return 32767;
    }
    if (x < -32768) {
        clipped = true;
        return -32768;
    }
    return static_cast<int16_t>(x);
}

inline int16_t loadSample(const uint8_t* p) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
}

inline void storeSample(uint8_t* p, int16_t s) {
    std::memcpy(p, &s, 2);
}

// One caller piece of at most bufferSize bytes; caller holds the lock.
bool filterPiece(TMMFFTFilter* f, int channel, uint8_t* buf, int32_t length) {
    // Appends the piece to the unfiltered bytes left by earlier calls. storeCapacity covers that
    // leftover, which is less than one block, plus this piece.
    std::memcpy(f->inStore.get() + f->inCount, buf, static_cast<size_t>(length));
    f->inCount += length;

    const int32_t channels = f->channels, n = f->n;
    const int32_t frameBytes = channels * 2, blockBytes = frameBytes * n;
    // Only whole blocks of n frames are filtered. With stereo and n 1024, for example, a block is
    // 4096 bytes, so 6000 buffered bytes make one block and 1904 bytes wait.
    const int32_t blocks = f->inCount / frameBytes / n;

    // chLeft processes channel 0 only. chRight processes channel 1, or channel 0 of mono input.
    // Any other value processes all channels.
    int first = 0, last = channels - 1;
    if (channel == chLeft) {
        last = 0;
    } else if (channel == chRight) {
        first = last = channels == 2 ? 1 : 0;
    }
    const bool partial = channels == 2 && first == last;

    bool clipped = false;
    const int32_t consumed = blocks * blockBytes;
    if (consumed > 0) {
        uint8_t* out = f->outStore.get() + f->outCount;
        const uint8_t* in = f->inStore.get();
        // The channel that is not processed keeps its input samples.
        if (partial) std::memcpy(out, in, static_cast<size_t>(consumed));
        for (int c = first; c <= last; ++c) {
            TMMFFTFilter::ChannelHistory& h = f->history[c];
            // Each channel is gathered into its own history block and filtered with its own
            // overlap, so channels never mix.
            for (int32_t j = 0; j < blocks; ++j) {
                const uint8_t* src = in + j * blockBytes + 2 * c;
                for (int32_t t = 0; t < n; ++t)
                    h.block[t] = loadSample(src + t * frameBytes);
                fftdetail::FilterFFTBlock(f, h.block, h.overlap);
                uint8_t* dst = out + j * blockBytes + 2 * c;
                for (int32_t t = 0; t < n; ++t)
                    storeSample(dst + t * frameBytes, saturate(h.block[t], clipped));
            }
        }
        f->outCount += consumed;
        f->inCount -= consumed;
        std::memmove(f->inStore.get(), f->inStore.get() + consumed,
                     static_cast<size_t>(f->inCount));
    }

    // Output lags the input. Until blocks are ready, the front length-avail bytes of buf are
    // zeroed and whatever is ready goes at its end, so the call's length never changes. For
    // example, a first 1000-byte call with 4096-byte blocks returns 1000 zero bytes.
    const int32_t avail = std::min(length, f->outCount);
    std::memset(buf, 0, static_cast<size_t>(length - avail));
    uint8_t* dst = buf + (length - avail);
    if (!partial) {
        std::memcpy(dst, f->outStore.get(), static_cast<size_t>(avail));
    } else {
        // Copies only the processed channel's sample of each frame. The other channel's bytes
        // after the zeroed front stay as the caller passed them.
        for (int32_t s = first; 2 * s + 2 <= avail; s += 2)
            std::memcpy(dst + 2 * s, f->outStore.get() + 2 * s, 2);
    }
    f->outCount -= avail;
    std::memmove(f->outStore.get(), f->outStore.get() + avail, static_cast<size_t>(f->outCount));
    return clipped;
}

} // namespace

TMMFFTFilter::~TMMFFTFilter() {
    FreeComplexFFT(plan);
}

// Overlap-add of one n-sample block. Its two halves travel as the real and imaginary parts of one
// complex transform, zero-padded to n. Because the taps are real, each half's convolution returns
// in its own part.
void fftdetail::FilterFFTBlock(TMMFFTFilter* f, int32_t* b, float* o) {
    // Reached from filterPiece while DoFFTFilter already holds f->lock, so the lock has to be one
    // the same thread can take twice.
    Lock lock(f->lock);
    const int n = f->n, half = f->half;
    float* w = f->work;
    for (int t = 0; t < half; ++t) {
        w[2 * t] = static_cast<float>(b[t]);
        w[2 * t + 1] = static_cast<float>(b[half + t]);
    }
    std::fill(w + n, w + 2 * n, 0.0f);
    f->plan->kernel.Run(w, false);
    const float* r = f->scaledResponse;
    // Complex multiplication of each bin by the response already scaled by 1/n.
    for (int k = 0; k < n; ++k) {
        const float wr = w[2 * k], wi = w[2 * k + 1];
        w[2 * k] = wr * r[2 * k] - wi * r[2 * k + 1];
        w[2 * k + 1] = wr * r[2 * k + 1] + wi * r[2 * k];
    }
    f->plan->kernel.Run(w, true);
    // Truncation towards zero. Values beyond int32 (or NaN) must not reach
    // the conversion; they end up clipped when the block is packed.
    const auto toInt = [](float x) {
        // 2147483520 is the largest float below 2^31. NaN fails both comparisons and becomes
        // INT32_MAX.
        if (!(x < 2147483520.0f)) return INT32_MAX;
        if (!(x > -2147483520.0f)) return INT32_MIN;
        return static_cast<int32_t>(x);
    };
    // The first half's convolution plus the tail carried in o gives b[0..half). The real part's
    // second half is that convolution's tail, overlapping the start of the imaginary (second-half)
    // convolution. The imaginary tail is carried in o to the next block.
    for (int t = 0; t < half; ++t) {
        b[t] = toInt(w[2 * t] + o[t]);
        b[half + t] = toInt(w[2 * (half + t)] + w[2 * t + 1]);
        o[t] = w[2 * (half + t) + 1];
    }
}

TMMFFTFilter* InitFFTFilter(const WAVEFORMATEX* format, int fftLength, int bufferSize) {
    if (!format || format->nChannels < 1 || format->nChannels > 2 || format->wBitsPerSample != 16 ||
        fftLength < 2)
        return nullptr;
    // n is the largest power of two not above fftLength or kFFTFilterMaxLength, and at least 2.
    // For example, 1000 gives n 512 and log2n 9.
    int n = 2, log2n = 1;
    while (2 * n <= std::min(fftLength, kFFTFilterMaxLength))
        n *= 2, ++log2n;

    TMMFFTFilter* f = new (std::nothrow) TMMFFTFilter();
    if (!f) return nullptr;
    f->sampleRate = static_cast<int32_t>(format->nSamplesPerSec);
    f->channels = format->nChannels;
    f->n = n;
    f->half = n / 2;
    f->log2n = log2n;
    const int32_t blockBytes = f->channels * 2 * n;
    // The working piece size is at least one block.
    f->bufferSize = std::max(bufferSize, blockBytes);
    // Whatever waits in both stores together never exceeds one block plus
    // the bytes of the current call, so this is enough for any call pattern.
    f->storeCapacity = std::max(2 * f->bufferSize, f->bufferSize + blockBytes);
    try {
        f->plan = CreateComplexFFT(log2n);
        f->inStore.reset(new uint8_t[static_cast<size_t>(f->storeCapacity)]());
        f->outStore.reset(new uint8_t[static_cast<size_t>(f->storeCapacity)]());
    } catch (const std::bad_alloc&) {
        delete f;
        return nullptr;
    }
    f->window = fwHamming;
    ResetFFTFilter(f);
    // One band over 0..sampleRate/2 at 0 dB reaches bin half, so it sets every gain and designs
    // the first response.
    SetFFTFilterBand(f, 0.0f, static_cast<float>(f->sampleRate / 2), 0.0f);
    return f;
}

void DoneFFTFilter(TMMFFTFilter*& filter) {
    // Nulls the caller's pointer, so a repeated call deletes null.
    delete filter;
    filter = nullptr;
}

void SetFFTFilterBand(TMMFFTFilter* f, float f1, float f2, float gainDb) {
    // NaN edges leave the filter unchanged. A bin is sampleRate/n Hz wide: at 44100 Hz with n 1024
    // that is about 43.07 Hz, so 120..250 Hz truncates to bins 2..5.
    if (!f || std::isnan(f1) || std::isnan(f2)) return;
    const int32_t h = f->sampleRate / 2;
    if (f1 >= static_cast<float>(h)) f1 = static_cast<float>(h - 1);
    if (f2 > static_cast<float>(h)) f2 = static_cast<float>(h);
    if (f1 > f2) std::swap(f1, f2);
    if (f1 == f2) f2 += 1.0f;
    const float bw = static_cast<float>(f->sampleRate) / static_cast<float>(f->n);
    // Bins are cut to 0 .. n/2 before conversion, so negative or infinite
    // edges cannot reach the integer conversion.
    const auto bin = [&](float hz) {
        const float b = std::trunc(hz / bw);
        return b < 0.0f ? 0 : (b > static_cast<float>(f->half) ? f->half : static_cast<int>(b));
    };
    SetFFTFilterGains(f, bin(f1), bin(f2), gainDb);
}

void SetFFTFilterGains(TMMFFTFilter* f, int first, int last, float gainDb) {
    if (!f || !std::isfinite(gainDb)) return;
    Lock lock(f->lock);
    first = std::max(first, 0);
    last = std::min(last, f->half);
    // The stored gain carries 6 dB more than gainDb, so 0 dB gives about 1.995. A gain too large
    // for a float is stored as 0.
    const float g = static_cast<float>(std::pow(10.0, (double(gainDb) + 6.0) / 20.0));
    for (int k = first; k <= last; ++k)
        f->gains[k] = std::isfinite(g) ? g : 0.0f;
    // Each change redesigns the whole response under the lock, which FilterFFTBlock also takes, so
    // a block never sees a half-built response.
    designFFTFilter(f);
}

void SetFFTFilterWindow(TMMFFTFilter* f, int kind) {
    if (!f) return;
    Lock lock(f->lock);
    f->window = kind;
    designFFTFilter(f);
}

void ResetFFTFilter(TMMFFTFilter* f) {
    if (!f) return;
    Lock lock(f->lock);
    // Drops buffered bytes and each channel's history but keeps the gains, window and response.
    f->inCount = 0;
    f->outCount = 0;
    for (int c = 0; c < f->channels; ++c) {
        std::fill(std::begin(f->history[c].block), std::end(f->history[c].block), 0);
        std::fill(std::begin(f->history[c].overlap), std::end(f->history[c].overlap), 0.0f);
    }
}

bool DoFFTFilter(TMMFFTFilter* f, int channel, void* buffer, int length) {
    if (!f || !buffer || length <= 0) return false;
    Lock lock(f->lock);
    auto* buf = static_cast<uint8_t*>(buffer);
    bool clipped = false;
    // Longer buffers than the stores were sized for go through in pieces of
    // whole frames.
    const int32_t frameBytes = f->channels * 2;
    // For example, stereo with bufferSize 8192 gives steps of 8192 bytes, so 20000 bytes go
    // through as 8192, 8192 and 3616.
    const int32_t step = std::max(frameBytes, f->bufferSize - f->bufferSize % frameBytes);
    for (int32_t pos = 0; pos < length; pos += step)
        clipped |= filterPiece(f, channel, buf + pos, std::min(step, length - pos));
    return clipped;
}
