// SPDX-License-Identifier: MIT
#include "stream/PreAmp.h"

#include <algorithm>
#include <cmath>

namespace stream {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are little-endian in memory");

namespace {

constexpr int32_t kUnity = 16384;

// Stream data need not be 2-byte aligned: read it through an alias that
// says so, which the compiler still vectorises.
typedef int16_t unaligned_i16 __attribute__((aligned(1), may_alias));

// The loops are written branch-free (clamp plus an OR-ed flag) so that the
// compiler turns them into vector code; results are those of the plain
// multiply, arithmetic shift and compare. Baseline x86-64 (SSE2) has no
// 32-bit min/max, so x86 builds also carry SSE4.1 and AVX2 versions, chosen
// once at load time for the processor at hand. Not under ThreadSanitizer:
// the load-time chooser would run instrumented before its runtime is up.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define OPAL_PCM_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define OPAL_PCM_CLONES
#endif

OPAL_PCM_CLONES bool scale16Mono(unaligned_i16* p, int32_t n, int32_t g) {
    int clipped = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = (static_cast<int32_t>(p[i]) * g) >> 14;
        const int32_t c = std::clamp(v, -32768, 32767);
        clipped |= (v != c);
        p[i] = static_cast<int16_t>(c);
    }
    return clipped != 0;
}

OPAL_PCM_CLONES bool scale16Stereo(unaligned_i16* p, int32_t frames, int32_t gl, int32_t gr) {
    int clipped = 0;
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t l = (static_cast<int32_t>(p[2 * i]) * gl) >> 14;
        const int32_t r = (static_cast<int32_t>(p[2 * i + 1]) * gr) >> 14;
        const int32_t cl = std::clamp(l, -32768, 32767);
        const int32_t cr = std::clamp(r, -32768, 32767);
        clipped |= (l != cl) | (r != cr);
        p[2 * i] = static_cast<int16_t>(cl);
        p[2 * i + 1] = static_cast<int16_t>(cr);
    }
    return clipped != 0;
}

inline int scale8(uint8_t& b, int32_t g) {
    const int32_t v = ((static_cast<int32_t>(b) - 128) * g) >> 14;
    const int32_t c = std::clamp(v, -128, 127);
    b = static_cast<uint8_t>(c + 128);
    return v != c;
}

bool scale8Mono(uint8_t* p, int32_t n, int32_t g) {
    int clipped = 0;
    for (int32_t i = 0; i < n; ++i)
        clipped |= scale8(p[i], g);
    return clipped != 0;
}

bool scale8Stereo(uint8_t* p, int32_t frames, int32_t gl, int32_t gr) {
    int clipped = 0;
    for (int32_t i = 0; i < frames; ++i) {
        clipped |= scale8(p[2 * i], gl);
        clipped |= scale8(p[2 * i + 1], gr);
    }
    return clipped != 0;
}

// The platform's mulDiv: 64-bit product, rounded to nearest (halves away from zero).
int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const double q = static_cast<double>(static_cast<int64_t>(a) * b) / c;
    return static_cast<int32_t>(std::llround(q));
}

} // namespace

bool scalePcm(const WaveFormat* format, void* data, int32_t bytes, int32_t leftGain,
              int32_t rightGain) {
    if (!format || format->formatTag != kPcmFormatTag || !data || bytes <= 0) return false;
    const bool eight = format->bitsPerSample == 8;
    const bool mono = format->channels == 1;
    if (eight) {
        auto* p = static_cast<uint8_t*>(data);
        if (mono) return leftGain != kUnity && scale8Mono(p, bytes, leftGain);
        return (leftGain != kUnity || rightGain != kUnity) &&
               scale8Stereo(p, bytes / 2, leftGain, rightGain);
    }
    auto* p = static_cast<unaligned_i16*>(data);
    if (mono) return leftGain != kUnity && scale16Mono(p, bytes / 2, leftGain);
    // One gain for both channels: the frames scale as one run, no shuffling.
    if (leftGain == rightGain)
        return leftGain != kUnity && scale16Mono(p, (bytes / 4) * 2, leftGain);
    return scale16Stereo(p, bytes / 4, leftGain, rightGain);
}

PreAmp::PreAmp() = default;

PreAmp::~PreAmp() {
    canProcess_ = false;
    destroyLinks();
}

void PreAmp::calcGains() {
    constexpr int32_t M = kUnity;
    if (panning_ > 0) {
        leftGain_ = mulDiv(volume_, M - panning_, M);
        rightGain_ = volume_;
    } else {
        leftGain_ = volume_;
        rightGain_ = mulDiv(volume_, M + panning_, M);
    }
}

void PreAmp::setVolume(int32_t v) {
    if (v == volume_) return;
    volume_ = v;
    calcGains();
}

void PreAmp::setPanning(int32_t v) {
    if (v == panning_) return;
    panning_ = v;
    calcGains();
}

void PreAmp::changeFormat(const WaveFormat* format) {
    if (format && !isValidPcmFormat(format)) throw PreAmpError(StreamError::InvalidWaveFormat);
    StreamComponent::changeFormat(format);
}

void PreAmp::open() {
    if (!canProcess_ && isValidPcmFormat(format())) canProcess_ = true;
    StreamComponent::open();
}

void PreAmp::close() {
    canProcess_ = false;
    StreamComponent::close();
}

void PreAmp::pull(AudioBlock* hdr, bool& moreBuffers) {
    StreamComponent::pull(hdr, moreBuffers);
    if (enabled() && canProcess())
        scalePcm(format(), hdr->data, static_cast<int32_t>(hdr->length), leftGain(), rightGain());
}

void PreAmp::push(AudioBlock* hdr) {
    if (enabled() && canProcess())
        scalePcm(format(), hdr->data, static_cast<int32_t>(hdr->length), leftGain(), rightGain());
    StreamComponent::push(hdr);
}

} // namespace stream
