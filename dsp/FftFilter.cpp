// SPDX-License-Identifier: MIT
#include "dsp/FftFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace dsp {

namespace {

using Lock = std::lock_guard<platform::CriticalSection>;

constexpr float kMaxFilterGainDb = 200.0f;

void setWindow(FftFilter* f, int kind) {
    f->window = kind;
    for (int t = 0; t <= f->half; ++t)
        f->windowTable[t] = fftWindowValue(kind, t, f->half);
}

// Rebuilds the response from the gain table; caller holds the lock.
void designFFTFilter(FftFilter* f) {
    const int n = f->n, half = f->half;
    float L[kFftFilterCapacity]; // n + 2 <= 1026
    std::fill(L, L + n + 2, 0.0f);
    std::copy(f->gains, f->gains + half + 1, L);
    L[0] *= 0.5f;
    L[half] *= 0.5f;

    // The phase factor i^k centres the impulse response at n/4.
    float* w = f->work;
    std::fill(w, w + 2 * n, 0.0f);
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
    doComplexFft(f->plan, w, 1);

    // Only the taps t = 0 .. n/2 are kept, so the window is needed there only.
    for (int t = 0; t <= half && t < n; ++t)
        L[t] = f->windowTable[t] * w[2 * t];
    std::fill(w, w + 2 * n, 0.0f);
    for (int t = 0; t <= half && t < n; ++t)
        w[2 * t] = L[t];
    doComplexFft(f->plan, w, -2);

    std::copy(w, w + 2 * n, f->response);
    // n is a power of two, so this scaling is exact and filtering with an
    // unscaled inverse gives the same bits as scaling afterwards.
    const float inv = 1.0f / static_cast<float>(n);
    for (int i = 0; i < 2 * n; ++i)
        f->scaledResponse[i] = f->response[i] * inv;
}

// Steps shared by every block: forward transform of the packed half-blocks
// in the work area, multiply by the response, unscaled inverse (the scaled
// response carries the 1/n).
void convolveWork(FftFilter* f) {
    float* w = f->work;
    f->plan->kernel.run(w, false);
    detail::complexMultiply(w, f->scaledResponse, f->n);
    f->plan->kernel.run(w, true);
}

// The half-blocks of one channel into the work area: first half in the
// real parts, second half in the imaginary parts, the rest zero.
template <int stride>
void gatherPCM(const int16_t* __restrict src, float* __restrict w, int n, int half) {
    for (int t = 0; t < half; ++t) {
        w[2 * t] = static_cast<float>(src[stride * t]);
        w[2 * t + 1] = static_cast<float>(src[stride * (half + t)]);
    }
    std::fill(w + n, w + 2 * n, 0.0f);
}

// Overlap-add, truncation towards zero and saturation back into the
// channel's samples. Returns nonzero when a sample was clipped.
template <int stride>
int scatterPCM(int16_t* __restrict dst, const float* __restrict w, float* __restrict o, int half) {
    int clipped = 0;
    const auto pack = [&clipped](float y) {
        // trunc(y) stays in range exactly when -32769 < y < 32768; NaN
        // counts as clipped and never reaches the conversion.
        clipped |= !(y < 32768.0f) | !(y > -32769.0f);
        float c = y < 32767.0f ? y : 32767.0f;
        c = c > -32768.0f ? c : -32768.0f;
        return static_cast<int16_t>(static_cast<int32_t>(c));
    };
    for (int t = 0; t < half; ++t) {
        const float y0 = w[2 * t] + o[t];
        const float y1 = w[2 * (half + t)] + w[2 * t + 1];
        o[t] = w[2 * (half + t) + 1];
        dst[stride * t] = pack(y0);
        dst[stride * (half + t)] = pack(y1);
    }
    return clipped;
}

// Filters `blocks` whole blocks of interleaved samples in place, the chosen
// channels only; caller holds the lock.
template <int kChannels>
bool filterBlocks(FftFilter* f, int16_t* pcm, int32_t blocks, int first, int last) {
    const int n = f->n, half = f->half;
    int clipped = 0;
    for (int c = first; c <= last; ++c)
        for (int32_t j = 0; j < blocks; ++j) {
            int16_t* block = pcm + static_cast<int64_t>(j) * n * kChannels + c;
            gatherPCM<kChannels>(block, f->work, n, half);
            convolveWork(f);
            clipped |= scatterPCM<kChannels>(block, f->work, f->history[c].overlap, half);
        }
    return clipped != 0;
}

bool filterBlocks(FftFilter* f, int16_t* pcm, int32_t blocks, int first, int last) {
    return f->channels == 2 ? filterBlocks<2>(f, pcm, blocks, first, last)
                            : filterBlocks<1>(f, pcm, blocks, first, last);
}

// One caller piece of at most bufferSize bytes; caller holds the lock.
bool filterPiece(FftFilter* f, int channel, uint8_t* buf, int32_t length) {
    const int32_t channels = f->channels, n = f->n;
    const int32_t frameBytes = channels * 2, blockBytes = frameBytes * n;

    int first = 0, last = channels - 1;
    if (channel == Channels::Left) {
        last = 0;
    } else if (channel == Channels::Right) {
        first = last = channels == 2 ? 1 : 0;
    }
    const bool partial = channels == 2 && first == last;

    // Nothing waiting and whole blocks: what the stores would do amounts to
    // filtering the caller's samples where they are.
    if (f->inCount == 0 && f->outCount == 0 && length % blockBytes == 0 &&
        reinterpret_cast<uintptr_t>(buf) % alignof(int16_t) == 0)
        return filterBlocks(f, reinterpret_cast<int16_t*>(buf), length / blockBytes, first, last);

    uint8_t* in = reinterpret_cast<uint8_t*>(f->inStore.get());
    uint8_t* out = reinterpret_cast<uint8_t*>(f->outStore.get());
    std::memcpy(in + f->inCount, buf, static_cast<size_t>(length));
    f->inCount += length;

    const int32_t blocks = f->inCount / frameBytes / n;
    bool clipped = false;
    const int32_t consumed = blocks * blockBytes;
    if (consumed > 0) {
        // Blocks start at the front of the input store, so its samples are
        // aligned; filtered there, then appended to the output store.
        clipped = filterBlocks(f, f->inStore.get(), blocks, first, last);
        std::memcpy(out + f->outCount, in, static_cast<size_t>(consumed));
        f->outCount += consumed;
        f->inCount -= consumed;
        std::memmove(in, in + consumed, static_cast<size_t>(f->inCount));
    }

    const int32_t avail = std::min(length, f->outCount);
    std::memset(buf, 0, static_cast<size_t>(length - avail));
    uint8_t* dst = buf + (length - avail);
    if (!partial) {
        std::memcpy(dst, out, static_cast<size_t>(avail));
    } else {
        // The other channel keeps the caller's samples.
        for (int32_t s = first; 2 * s + 2 <= avail; s += 2)
            std::memcpy(dst + 2 * s, out + 2 * s, 2);
    }
    f->outCount -= avail;
    std::memmove(out, out + avail, static_cast<size_t>(f->outCount));
    return clipped;
}

} // namespace

FftFilter::~FftFilter() {
    freeComplexFft(plan);
}

void detail::filterFftBlock(FftFilter* f, int32_t* b, float* o) {
    Lock lock(f->lock);
    const int n = f->n, half = f->half;
    float* w = f->work;
    for (int t = 0; t < half; ++t) {
        w[2 * t] = static_cast<float>(b[t]);
        w[2 * t + 1] = static_cast<float>(b[half + t]);
    }
    std::fill(w + n, w + 2 * n, 0.0f);
    convolveWork(f);
    // Truncation towards zero. Values beyond int32 (or NaN) must not reach
    // the conversion.
    const auto toInt = [](float x) {
        if (!(x < 2147483520.0f)) return INT32_MAX;
        if (!(x > -2147483520.0f)) return INT32_MIN;
        return static_cast<int32_t>(x);
    };
    for (int t = 0; t < half; ++t) {
        b[t] = toInt(w[2 * t] + o[t]);
        b[half + t] = toInt(w[2 * (half + t)] + w[2 * t + 1]);
        o[t] = w[2 * (half + t) + 1];
    }
}

FftFilter* initFftFilter(int32_t sampleRate, int channels, int bitsPerSample, int fftLength,
                         int bufferSize) {
    if (channels < 1 || channels > 2 || bitsPerSample != 16 || fftLength < 2) return nullptr;
    int n = 2, log2n = 1;
    while (2 * n <= std::min(fftLength, kFftFilterMaxLength))
        n *= 2, ++log2n;

    FftFilter* f = new (std::nothrow) FftFilter();
    if (!f) return nullptr;
    f->sampleRate = sampleRate;
    f->channels = channels;
    f->n = n;
    f->half = n / 2;
    f->log2n = log2n;
    const int32_t blockBytes = f->channels * 2 * n;
    f->bufferSize = std::max(bufferSize, blockBytes);
    // Whatever waits in both stores together never exceeds one block plus
    // the bytes of the current call, so this is enough for any call pattern.
    f->storeCapacity = (std::max(2 * f->bufferSize, f->bufferSize + blockBytes) + 1) & ~1;
    try {
        f->plan = createComplexFft(log2n);
        const size_t samples = static_cast<size_t>(f->storeCapacity) / 2;
        f->inStore.reset(new int16_t[samples]());
        f->outStore.reset(new int16_t[samples]());
    } catch (const std::bad_alloc&) {
        delete f;
        return nullptr;
    }
    setWindow(f, Window::Hamming);
    resetFftFilter(f);
    setFftFilterBand(f, 0.0f, static_cast<float>(f->sampleRate / 2), 0.0f);
    return f;
}

void doneFftFilter(FftFilter*& filter) {
    delete filter;
    filter = nullptr;
}

void setFftFilterBand(FftFilter* f, float f1, float f2, float gainDb) {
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
    setFftFilterGains(f, bin(f1), bin(f2), gainDb);
}

void setFftFilterGains(FftFilter* f, int first, int last, float gainDb) {
    if (!f || !std::isfinite(gainDb)) return;
    Lock lock(f->lock);
    first = std::max(first, 0);
    last = std::min(last, f->half);
    // Beyond +-200 dB nothing changes audibly (16-bit samples span 96 dB),
    // but gains of some 730 dB would overflow the design's float sums and
    // leave a response of infinities and NaNs.
    gainDb = std::clamp(gainDb, -kMaxFilterGainDb, kMaxFilterGainDb);
    const float g = static_cast<float>(std::pow(10.0, (double(gainDb) + 6.0) / 20.0));
    for (int k = first; k <= last; ++k)
        f->gains[k] = g;
    designFFTFilter(f);
}

void setFftFilterWindow(FftFilter* f, int kind) {
    if (!f) return;
    Lock lock(f->lock);
    setWindow(f, kind);
    designFFTFilter(f);
}

void resetFftFilter(FftFilter* f) {
    if (!f) return;
    Lock lock(f->lock);
    f->inCount = 0;
    f->outCount = 0;
    for (int c = 0; c < f->channels; ++c) {
        std::fill(std::begin(f->history[c].block), std::end(f->history[c].block), 0);
        std::fill(std::begin(f->history[c].overlap), std::end(f->history[c].overlap), 0.0f);
    }
}

bool doFftFilter(FftFilter* f, int channel, void* buffer, int length) {
    if (!f || !buffer || length <= 0) return false;
    Lock lock(f->lock);
    auto* buf = static_cast<uint8_t*>(buffer);
    bool clipped = false;
    // Longer buffers than the stores were sized for go through in pieces of
    // whole frames.
    const int32_t frameBytes = f->channels * 2;
    const int32_t step = std::max(frameBytes, f->bufferSize - f->bufferSize % frameBytes);
    for (int32_t pos = 0; pos < length; pos += step)
        clipped |= filterPiece(f, channel, buf + pos, std::min(step, length - pos));
    return clipped;
}

} // namespace dsp
