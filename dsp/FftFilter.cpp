// SPDX-License-Identifier: MIT
#include "dsp/FftFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace dsp {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr float kMaxFilterGainDb = 200.0f;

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

} // namespace

std::unique_ptr<FftFilter> FftFilter::create(int32_t sampleRate, int channels, int bitsPerSample,
                                             int fftLength, int bufferSize) {
    if (channels < 1 || channels > 2 || bitsPerSample != 16 || fftLength < 2) return nullptr;
    int n = 2, log2n = 1;
    while (2 * n <= std::min(fftLength, kMaxLength))
        n *= 2, ++log2n;
    try {
        return std::unique_ptr<FftFilter>(new FftFilter(sampleRate, channels, log2n, bufferSize));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

FftFilter::FftFilter(int32_t sampleRate, int channels, int log2n, int bufferSize)
    : sampleRate_(sampleRate), channels_(channels), n_(int32_t(1) << log2n), half_(n_ / 2),
      log2n_(log2n), plan_(log2n), bufferSize_(std::max(bufferSize, channels * 2 * n_)),
      // Whatever waits in both stores together never exceeds one block plus
      // the bytes of the current call, so this is enough for any call pattern.
      storeCapacity_((std::max(2 * bufferSize_, bufferSize_ + channels * 2 * n_) + 1) & ~1),
      inStore_(static_cast<size_t>(storeCapacity_) / 2),
      outStore_(static_cast<size_t>(storeCapacity_) / 2) {
    applyWindow(Window::Hamming);
    storeBand(0.0f, static_cast<float>(sampleRate_) / 2, 0.0f);
    // Published fresh: the first process takes it up before its first block.
    design();
}

int32_t FftFilter::pendingBytes() const {
    return resetRequested_.load(std::memory_order_acquire) ? 0 : inCount_ + outCount_;
}

void FftFilter::setBand(float f1, float f2, float gainDb) {
    Lock lock(designLock_);
    if (storeBand(f1, f2, gainDb)) design();
}

void FftFilter::setBands(std::span<const Band> bands) {
    Lock lock(designLock_);
    bool stored = false;
    for (const Band& b : bands)
        stored |= storeBand(b.f1, b.f2, b.gainDb);
    // The response depends on the final gains only, so one design at the end
    // gives the same response as one after every band.
    if (stored) design();
}

void FftFilter::setGains(int first, int last, float gainDb) {
    Lock lock(designLock_);
    if (storeGains(first, last, gainDb)) design();
}

void FftFilter::setWindow(int kind) {
    Lock lock(designLock_);
    applyWindow(kind);
    design();
}

void FftFilter::reset() {
    resetRequested_.store(true, std::memory_order_release);
}

void FftFilter::clearStores() {
    inCount_ = 0;
    outCount_ = 0;
    for (int c = 0; c < channels_; ++c)
        overlap_[c].values.fill(0.0f);
}

// The setters' side: the slot just designed goes to the middle, marked
// fresh, and whatever was in the middle becomes the next slot to write. The
// slot process filters with is never in either place, so this never waits
// and never writes under process's feet.
void FftFilter::publish() {
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kSlotMask;
}

// The processing side, at a block boundary: a fresh middle slot becomes the
// front, and the old front goes to the middle for the setters to reuse.
void FftFilter::takeNewestResponse() {
    if (!(middle_.load(std::memory_order_relaxed) & kFresh)) return;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kSlotMask;
}

bool FftFilter::process(int channel, void* buffer, int length) {
    if (!buffer || length <= 0) return false;
    if (resetRequested_.exchange(false, std::memory_order_acq_rel)) clearStores();
    takeNewestResponse();
    auto* buf = static_cast<uint8_t*>(buffer);
    bool clipped = false;
    // Longer buffers than the stores were sized for go through in pieces of
    // whole frames.
    const int32_t frameBytes = channels_ * 2;
    const int32_t step = std::max(frameBytes, bufferSize_ - bufferSize_ % frameBytes);
    for (int32_t pos = 0; pos < length; pos += step)
        clipped |= filterPiece(channel, buf + pos, std::min(step, length - pos));
    return clipped;
}

bool FftFilter::storeBand(float f1, float f2, float gainDb) {
    if (std::isnan(f1) || std::isnan(f2)) return false;
    const int32_t h = sampleRate_ / 2;
    if (f1 >= static_cast<float>(h)) f1 = static_cast<float>(h - 1);
    if (f2 > static_cast<float>(h)) f2 = static_cast<float>(h);
    if (f1 > f2) std::swap(f1, f2);
    if (f1 == f2) f2 += 1.0f;
    const float bw = static_cast<float>(sampleRate_) / static_cast<float>(n_);
    // Bins are cut to 0 .. n/2 before conversion, so negative or infinite
    // edges cannot reach the integer conversion.
    const auto bin = [&](float hz) {
        const float b = std::trunc(hz / bw);
        return b < 0.0f ? 0 : (b > static_cast<float>(half_) ? half_ : static_cast<int>(b));
    };
    return storeGains(bin(f1), bin(f2), gainDb);
}

bool FftFilter::storeGains(int first, int last, float gainDb) {
    if (!std::isfinite(gainDb)) return false;
    first = std::max(first, 0);
    last = std::min(last, half_);
    // Beyond +-200 dB nothing changes audibly (16-bit samples span 96 dB),
    // but gains of some 730 dB would overflow the design's float sums and
    // leave a response of infinities and NaNs.
    gainDb = std::clamp(gainDb, -kMaxFilterGainDb, kMaxFilterGainDb);
    const float g = static_cast<float>(std::pow(10.0, (double(gainDb) + 6.0) / 20.0));
    for (int k = first; k <= last; ++k)
        gains_[k] = g;
    return true;
}

void FftFilter::applyWindow(int kind) {
    window_ = kind;
    for (int t = 0; t <= half_; ++t)
        windowTable_[t] = fftWindowValue(kind, t, half_);
}

void FftFilter::design() {
    const int n = n_, half = half_;
    float L[kCapacity]; // n + 2 <= 1026
    std::fill(L, L + n + 2, 0.0f);
    std::copy(gains_.begin(), gains_.begin() + half + 1, L);
    L[0] *= 0.5f;
    L[half] *= 0.5f;

    // The phase factor i^k centres the impulse response at n/4.
    float* w = designWork_.data();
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
    plan_.transform(w, FftDirection::Forward);

    // Only the taps t = 0 .. n/2 are kept, so the window is needed there only.
    for (int t = 0; t <= half && t < n; ++t)
        L[t] = windowTable_[t] * w[2 * t];
    std::fill(w, w + 2 * n, 0.0f);
    for (int t = 0; t <= half && t < n; ++t)
        w[2 * t] = L[t];
    plan_.transform(w, FftDirection::ForwardScaled);

    std::copy(w, w + 2 * n, response_.begin());
    // n is a power of two, so this scaling is exact and filtering with an
    // unscaled inverse gives the same bits as scaling afterwards.
    const float inv = 1.0f / static_cast<float>(n);
    float* scaled = slots_[back_].scaledResponse.data();
    for (int i = 0; i < 2 * n; ++i)
        scaled[i] = response_[i] * inv;
    publish();
}

// Steps shared by every block: forward transform of the packed half-blocks
// in the work area, multiply by the response, unscaled inverse (the scaled
// response carries the 1/n).
void FftFilter::convolveWork(const float* scaledResponse) {
    float* w = work_.data();
    plan_.forwardUnscaled(w);
    detail::complexMultiply(w, scaledResponse, n_);
    plan_.inverseUnscaled(w);
}

// Filters `blocks` whole blocks of interleaved samples in place, the chosen
// channels only.
template <int kChannels>
bool FftFilter::filterBlocks(int16_t* pcm, int32_t blocks, int first, int last,
                             const float* response) {
    const int n = n_, half = half_;
    int clipped = 0;
    for (int c = first; c <= last; ++c)
        for (int32_t j = 0; j < blocks; ++j) {
            int16_t* block = pcm + static_cast<int64_t>(j) * n * kChannels + c;
            gatherPCM<kChannels>(block, work_.data(), n, half);
            convolveWork(response);
            clipped |= scatterPCM<kChannels>(block, work_.data(), overlap_[c].values.data(), half);
        }
    return clipped != 0;
}

bool FftFilter::filterBlocks(int16_t* pcm, int32_t blocks, int first, int last) {
    const float* response = slots_[front_].scaledResponse.data();
    return channels_ == 2 ? filterBlocks<2>(pcm, blocks, first, last, response)
                          : filterBlocks<1>(pcm, blocks, first, last, response);
}

// One caller piece of at most bufferSize bytes.
bool FftFilter::filterPiece(int channel, uint8_t* buf, int32_t length) {
    const int32_t channels = channels_, n = n_;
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
    if (inCount_ == 0 && outCount_ == 0 && length % blockBytes == 0 &&
        reinterpret_cast<uintptr_t>(buf) % alignof(int16_t) == 0)
        return filterBlocks(reinterpret_cast<int16_t*>(buf), length / blockBytes, first, last);

    auto* in = reinterpret_cast<uint8_t*>(inStore_.data());
    auto* out = reinterpret_cast<uint8_t*>(outStore_.data());
    std::memcpy(in + inCount_, buf, static_cast<size_t>(length));
    inCount_ += length;

    const int32_t blocks = inCount_ / frameBytes / n;
    bool clipped = false;
    const int32_t consumed = blocks * blockBytes;
    if (consumed > 0) {
        // Blocks start at the front of the input store, so its samples are
        // aligned; filtered there, then appended to the output store.
        clipped = filterBlocks(inStore_.data(), blocks, first, last);
        std::memcpy(out + outCount_, in, static_cast<size_t>(consumed));
        outCount_ += consumed;
        inCount_ -= consumed;
        std::memmove(in, in + consumed, static_cast<size_t>(inCount_));
    }

    const int32_t avail = std::min(length, outCount_);
    std::memset(buf, 0, static_cast<size_t>(length - avail));
    uint8_t* dst = buf + (length - avail);
    if (!partial) {
        std::memcpy(dst, out, static_cast<size_t>(avail));
    } else {
        // The other channel keeps the caller's samples.
        for (int32_t s = first; 2 * s + 2 <= avail; s += 2)
            std::memcpy(dst + 2 * s, out + 2 * s, 2);
    }
    outCount_ -= avail;
    std::memmove(out, out + avail, static_cast<size_t>(outCount_));
    return clipped;
}

} // namespace dsp
