// SPDX-License-Identifier: MIT
#include "dsp/Fft.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace dsp {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// ---- Vector types -----------------------------------------------------------
// The kernels are written once, as templates over a vector of four complex
// values (eight floats), with the compiler's generic vectors so that one
// source serves every instruction set. The AVX2 entry points use one 256-bit
// vector (Wide); the others a pair of 128-bit ones (Pair), which SSE2, NEON
// or plain code all handle well: the compiler's shuffles of 32-byte vectors
// on a target without them would go element by element through memory.
// Only internal inline helpers pass Wide by value, so the calling convention
// note GCC gives for 32-byte vectors without AVX does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float Wide __attribute__((vector_size(32)));
typedef int WideIndex __attribute__((vector_size(32)));
typedef float Half __attribute__((vector_size(16)));
typedef int HalfIndex __attribute__((vector_size(16)));

#define OPAL_INLINE inline __attribute__((always_inline))

#if defined(__clang__)
#define OPAL_SHUF(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#define OPAL_SHUF2(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#define OPAL_HSHUF(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#define OPAL_HSHUF2(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define OPAL_SHUF(v, ...) __builtin_shuffle(v, (WideIndex){__VA_ARGS__})
#define OPAL_SHUF2(a, b, ...) __builtin_shuffle(a, b, (WideIndex){__VA_ARGS__})
#define OPAL_HSHUF(v, ...) __builtin_shuffle(v, (HalfIndex){__VA_ARGS__})
#define OPAL_HSHUF2(a, b, ...) __builtin_shuffle(a, b, (HalfIndex){__VA_ARGS__})
#endif

struct Pair {
    Half lo, hi;
};

OPAL_INLINE Pair operator+(Pair a, Pair b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
OPAL_INLINE Pair operator-(Pair a, Pair b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
OPAL_INLINE Pair operator*(Pair a, Pair b) {
    return {a.lo * b.lo, a.hi * b.hi};
}
OPAL_INLINE Pair operator-(Pair a) {
    return {-a.lo, -a.hi};
}

template <typename V> OPAL_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V> OPAL_INLINE void store(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Eight floats as a Wide or a Pair; a Half takes the first four.
template <typename V>
OPAL_INLINE V vec(float a, float b, float c, float d, float e, float f, float g, float h) {
    if constexpr (std::is_same_v<V, Wide>)
        return Wide{a, b, c, d, e, f, g, h};
    else if constexpr (std::is_same_v<V, Half>)
        return Half{a, b, c, d};
    else
        return Pair{Half{a, b, c, d}, Half{e, f, g, h}};
}

// (re, im) -> (im, re) in every complex lane.
OPAL_INLINE Wide swapParts(Wide v) {
    return OPAL_SHUF(v, 1, 0, 3, 2, 5, 4, 7, 6);
}
OPAL_INLINE Half swapParts(Half v) {
    return OPAL_HSHUF(v, 1, 0, 3, 2);
}
OPAL_INLINE Pair swapParts(Pair v) {
    return {OPAL_HSHUF(v.lo, 1, 0, 3, 2), OPAL_HSHUF(v.hi, 1, 0, 3, 2)};
}

// (re, re) and (im, im) of every complex lane.
OPAL_INLINE Wide dupRe(Wide v) {
    return OPAL_SHUF(v, 0, 0, 2, 2, 4, 4, 6, 6);
}
OPAL_INLINE Pair dupRe(Pair v) {
    return {OPAL_HSHUF(v.lo, 0, 0, 2, 2), OPAL_HSHUF(v.hi, 0, 0, 2, 2)};
}
OPAL_INLINE Wide dupIm(Wide v) {
    return OPAL_SHUF(v, 1, 1, 3, 3, 5, 5, 7, 7);
}
OPAL_INLINE Pair dupIm(Pair v) {
    return {OPAL_HSHUF(v.lo, 1, 1, 3, 3), OPAL_HSHUF(v.hi, 1, 1, 3, 3)};
}

// The four complex lanes in reverse order.
OPAL_INLINE Wide reverseLanes(Wide v) {
    return OPAL_SHUF(v, 6, 7, 4, 5, 2, 3, 0, 1);
}
OPAL_INLINE Pair reverseLanes(Pair v) {
    return {OPAL_HSHUF(v.hi, 2, 3, 0, 1), OPAL_HSHUF(v.lo, 2, 3, 0, 1)};
}

// Transposes the 4x4 complex matrix of rows r0 .. r3.
OPAL_INLINE void transpose(Wide& r0, Wide& r1, Wide& r2, Wide& r3) {
    const Wide t0 = OPAL_SHUF2(r0, r1, 0, 1, 8, 9, 4, 5, 12, 13);
    const Wide t1 = OPAL_SHUF2(r0, r1, 2, 3, 10, 11, 6, 7, 14, 15);
    const Wide t2 = OPAL_SHUF2(r2, r3, 0, 1, 8, 9, 4, 5, 12, 13);
    const Wide t3 = OPAL_SHUF2(r2, r3, 2, 3, 10, 11, 6, 7, 14, 15);
    r0 = OPAL_SHUF2(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11);
    r1 = OPAL_SHUF2(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11);
    r2 = OPAL_SHUF2(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15);
    r3 = OPAL_SHUF2(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15);
}
OPAL_INLINE void transpose(Pair& r0, Pair& r1, Pair& r2, Pair& r3) {
    // Each half holds two complex values: the 2x2 blocks trade places and
    // are transposed themselves.
    const Pair a0 = r0, a1 = r1, a2 = r2, a3 = r3;
    r0 = {OPAL_HSHUF2(a0.lo, a1.lo, 0, 1, 4, 5), OPAL_HSHUF2(a2.lo, a3.lo, 0, 1, 4, 5)};
    r1 = {OPAL_HSHUF2(a0.lo, a1.lo, 2, 3, 6, 7), OPAL_HSHUF2(a2.lo, a3.lo, 2, 3, 6, 7)};
    r2 = {OPAL_HSHUF2(a0.hi, a1.hi, 0, 1, 4, 5), OPAL_HSHUF2(a2.hi, a3.hi, 0, 1, 4, 5)};
    r3 = {OPAL_HSHUF2(a0.hi, a1.hi, 2, 3, 6, 7), OPAL_HSHUF2(a2.hi, a3.hi, 2, 3, 6, 7)};
}

// z * w with w given as (re, re) and (-im, +im) per complex lane.
template <typename V> OPAL_INLINE V cmul(V z, V wr, V wis) {
    return z * wr + swapParts(z) * wis;
}

// -i z forward, +i z inverse.
template <typename V, bool Inverse> OPAL_INLINE V rotate(V z) {
    const V fwd = vec<V>(1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f);
    return swapParts(z) * (Inverse ? -fwd : fwd);
}

// ---- Below 16 points ----------------------------------------------------------
// Scalar blocks that leave their DFT in bit-reversed order; the swaps of
// the bit reversal follow.

OPAL_INLINE void leaf2(float* x) {
    const float ar = x[0], ai = x[1], br = x[2], bi = x[3];
    x[0] = ar + br;
    x[1] = ai + bi;
    x[2] = ar - br;
    x[3] = ai - bi;
}

template <bool Inverse> OPAL_INLINE void leaf4(float* x) {
    const float t1r = x[0] - x[4], t1i = x[1] - x[5];
    const float t2r = x[2] - x[6], t2i = x[3] - x[7];
    const float y0r = x[0] + x[4], y0i = x[1] + x[5];
    const float y1r = x[2] + x[6], y1i = x[3] + x[7];
    x[0] = y0r + y1r;
    x[1] = y0i + y1i;
    x[2] = y0r - y1r;
    x[3] = y0i - y1i;
    // -i*t2 = (t2i, -t2r); the inverse kernel uses +i.
    const float sr = Inverse ? -t2i : t2i, si = Inverse ? t2r : -t2r;
    x[4] = t1r + sr;
    x[5] = t1i + si;
    x[6] = t1r - sr;
    x[7] = t1i - si;
}

// x + y into the first half, (x - y) w^j into the second, w = e^(-i pi/4),
// then a 4-point block on each half.
template <bool Inverse> OPAL_INLINE void leaf8(float* x) {
    constexpr float r = 0.70710678118654752440f;
    const float wr[4] = {1.f, r, 0.f, -r};
    const float wi[4] = {0.f, Inverse ? r : -r, Inverse ? 1.f : -1.f, Inverse ? r : -r};
    for (int j = 0; j < 4; ++j) {
        const float ar = x[2 * j], ai = x[2 * j + 1], br = x[2 * j + 8], bi = x[2 * j + 9];
        const float dr = ar - br, di = ai - bi;
        x[2 * j] = ar + br;
        x[2 * j + 1] = ai + bi;
        x[2 * j + 8] = dr * wr[j] - di * wi[j];
        x[2 * j + 9] = dr * wi[j] + di * wr[j];
    }
    leaf4<Inverse>(x);
    leaf4<Inverse>(x + 8);
}

template <bool Inverse> OPAL_INLINE void runSmall(const detail::Kernel& k, float* data) {
    // One point (the real transform's half of two) needs nothing.
    if (k.m == 1)
        leaf2(data);
    else if (k.m == 2)
        leaf4<Inverse>(data);
    else if (k.m == 3)
        leaf8<Inverse>(data);
    const size_t nswaps = k.swaps.size();
    const int32_t* sw = k.swaps.data();
    for (size_t s = 0; s < nswaps; s += 2) {
        uint64_t a, b;
        float* pa = data + 2 * static_cast<int64_t>(sw[s]);
        float* pb = data + 2 * static_cast<int64_t>(sw[s + 1]);
        std::memcpy(&a, pa, 8);
        std::memcpy(&b, pb, 8);
        std::memcpy(pa, &b, 8);
        std::memcpy(pb, &a, 8);
    }
}

// ---- Passes of 16 points and up --------------------------------------------
// Decimation in frequency over the interleaved array: radix-4 passes (one
// radix-2 pass first when log2 n is odd) take the butterflies of every
// stride from n/2 down to 4 points, four neighbouring butterflies per
// vector; a last pass does the 4-point DFTs of neighbouring points together
// with the bit-reversal permutation. Each pass walks its twiddles once, in
// the outer loop, and keeps them in registers over the blocks that share
// them.

// One group of four neighbouring twiddles of a pass: re(w) twice and
// (-im w, +im w) per complex lane, as cmul takes them; conjugates for the
// inverse kernel.
template <typename V> struct Twiddle { V re, ims; };

template <typename V, bool Inverse> OPAL_INLINE Twiddle<V> loadTwiddle(const float* p) {
    return {load<V>(p), Inverse ? -load<V>(p + 8) : load<V>(p + 8)};
}

// The passes take a group of four twiddles as one Wide vector or as two
// Half ones, the Pair's registers being too few to keep three groups and a
// butterfly's data.
template <typename V> constexpr int64_t kFloats = sizeof(V) / sizeof(float);

// Blocks of n points at stride n/2: x + y, (x - y) w^j.
template <typename V, bool Inverse>
OPAL_INLINE void radix2Pass(float* data, int64_t stride, const float* tw) {
    float* x0 = data;
    float* x1 = data + 2 * stride;
    for (int64_t f = 0; f < 2 * stride; f += 8, tw += 16)
        for (int64_t p = 0; p < 8; p += kFloats<V>) {
            const Twiddle<V> w = loadTwiddle<V, Inverse>(tw + p);
            const V a = load<V>(x0 + f + p), b = load<V>(x1 + f + p);
            store(x0 + f + p, a + b);
            store(x1 + f + p, cmul(a - b, w.re, w.ims));
        }
}

// Blocks of 4 * stride points: the quarters a, b, c, d become
// (a + c) + (b + d), ((a + c) - (b + d)) w^2j, ((a - c) - i(b - d)) w^j and
// ((a - c) + i(b - d)) w^3j, in that order (the bit-reversed order of the
// frequencies 4k, 4k+2, 4k+1, 4k+3 the quarters then hold).
template <typename V, bool Inverse>
OPAL_INLINE void radix4Pass(float* data, int64_t n, int64_t stride, const float* tw) {
    const int64_t q = 2 * stride, block = 4 * q; // in floats
    for (int64_t f = 0; f < q; f += 8, tw += 48)
        for (int64_t p = 0; p < 8; p += kFloats<V>) {
            const Twiddle<V> w1 = loadTwiddle<V, Inverse>(tw + p);
            const Twiddle<V> w2 = loadTwiddle<V, Inverse>(tw + 16 + p);
            const Twiddle<V> w3 = loadTwiddle<V, Inverse>(tw + 32 + p);
            for (float* x = data + f + p; x < data + 2 * n; x += block) {
                const V a = load<V>(x), b = load<V>(x + q);
                const V c = load<V>(x + 2 * q), d = load<V>(x + 3 * q);
                const V s0 = a + c, s1 = a - c, s2 = b + d, s3 = rotate<V, Inverse>(b - d);
                store(x, s0 + s2);
                store(x + q, cmul(s0 - s2, w2.re, w2.ims));
                store(x + 2 * q, cmul(s1 + s3, w1.re, w1.ims));
                store(x + 3 * q, cmul(s1 - s3, w3.re, w3.ims));
            }
        }
}

// The last two butterfly levels and the bit-reversal permutation, four rows
// of four points at a time. With i = (h, mid, l), h the top two bits and l
// the low two, the 4-point DFT over l of rows h at column block mid lands at
// (f, rev mid, rev h) for its frequencies f: with rows 1 and 2 exchanged and
// transposed, the tile has one l per vector and its lanes in output order,
// so the DFT runs down the vectors and its results are whole rows of the
// tile at rev mid.
template <typename V, bool Inverse> OPAL_INLINE void dft4Tile(V& r0, V& r1, V& r2, V& r3) {
    transpose(r0, r2, r1, r3);
    const V s0 = r0 + r1, s1 = r0 - r1, s2 = r2 + r3, s3 = rotate<V, Inverse>(r2 - r3);
    r0 = s0 + s2;
    r2 = s0 - s2;
    r1 = s1 + s3;
    r3 = s1 - s3;
}

template <typename V, bool Inverse>
OPAL_INLINE void lastPass(const detail::Kernel& k, float* data) {
    const int64_t row = 2 * (k.n / 4); // floats between the tile's rows
    const int32_t* tl = k.tiles.data();
    const size_t ntiles = k.tiles.size();
    for (size_t t = 0; t < ntiles; t += 2) {
        float* p = data + 2 * static_cast<int64_t>(tl[t]);
        float* q = data + 2 * static_cast<int64_t>(tl[t + 1]);
        V a0 = load<V>(p), a1 = load<V>(p + row), a2 = load<V>(p + 2 * row);
        V a3 = load<V>(p + 3 * row);
        dft4Tile<V, Inverse>(a0, a1, a2, a3);
        if (p != q) {
            V b0 = load<V>(q), b1 = load<V>(q + row), b2 = load<V>(q + 2 * row);
            V b3 = load<V>(q + 3 * row);
            dft4Tile<V, Inverse>(b0, b1, b2, b3);
            store(p, b0);
            store(p + row, b1);
            store(p + 2 * row, b2);
            store(p + 3 * row, b3);
        }
        store(q, a0);
        store(q + row, a1);
        store(q + 2 * row, a2);
        store(q + 3 * row, a3);
    }
}

// Complex points of a block that stays in the first level cache through its
// passes together with their twiddles (8 KB of data, 16 KB of twiddles).
constexpr int64_t kCachedPoints = 1024;

template <typename V, bool Inverse> OPAL_INLINE void runBody(const detail::Kernel& k, float* data) {
    if (k.m < 4) {
        runSmall<Inverse>(k, data);
        return;
    }
    const float* tw = k.twiddles.data();
    int64_t stride = k.n / 2;
    using PassV = std::conditional_t<std::is_same_v<V, Wide>, Wide, Half>;
    if (k.m % 2) {
        radix2Pass<PassV, Inverse>(data, stride, tw);
        tw += 2 * 2 * stride; // two vectors per four points
        stride /= 2;
    }
    // Passes over blocks larger than the first level cache holds walk the
    // whole array; from the first pass whose blocks fit, each block is taken
    // through all the remaining passes while it is in the cache. The
    // butterflies are the same, so are the results, bit for bit.
    for (stride /= 2; stride >= 4 && 4 * stride > kCachedPoints; stride /= 4) {
        radix4Pass<PassV, Inverse>(data, k.n, stride, tw);
        tw += 6 * 2 * stride;
    }
    if (stride >= 4) {
        const int64_t block = 4 * stride;
        for (int64_t b = 0; b < k.n; b += block) {
            const float* t = tw;
            for (int64_t s = stride; s >= 4; s /= 4) {
                radix4Pass<PassV, Inverse>(data + 2 * b, block, s, t);
                t += 6 * 2 * s;
            }
        }
    }
    lastPass<V, Inverse>(k, data);
}

// a[i] *= b[i] for n complex values.
template <typename V> OPAL_INLINE void multiplyBody(float* a, const float* b, int64_t n) {
    const V sgn = vec<V>(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const V w = load<V>(b + 2 * i);
        store(a + 2 * i, cmul(load<V>(a + 2 * i), dupRe(w), dupIm(w) * sgn));
    }
    for (; i < n; ++i) {
        const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        a[2 * i] = ar * br - ai * bi;
        a[2 * i + 1] = ar * bi + ai * br;
    }
}

// The real transform's split pass over bins k and n/2 - k, k = 1 .. n/4 - 1:
// X[k] = E - O, X[n/2-k] = conj(E + O) with E = (Z[k] + conj Z[n/2-k]) / 2
// and O = (i/2) w^k (Z[k] - conj Z[n/2-k]).
OPAL_INLINE void splitScalar(float* data, const float* sp, int64_t half, int64_t k) {
    float* a = data + 2 * k;
    float* c = data + 2 * (half - k);
    const float hc = sp[2 * (k - 1)];
    const float hs = 0.5f - sp[2 * (k - 1) + 1];
    const float er = 0.5f * (a[0] + c[0]), ei = 0.5f * (a[1] - c[1]);
    const float dr = a[0] - c[0], di = a[1] + c[1];
    const float orr = hs * dr - hc * di, oi = hs * di + hc * dr;
    a[0] = er - orr;
    a[1] = ei - oi;
    c[0] = er + orr;
    c[1] = -(ei + oi);
}

template <typename V> OPAL_INLINE void splitBody(float* data, const float* sp, int64_t n) {
    const int64_t half = n / 2, quarter = n / 4;
    const V conj = vec<V>(1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f);
    const V hcs = vec<V>(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    const V halfv = vec<V>(.5f, .5f, .5f, .5f, .5f, .5f, .5f, .5f);
    int64_t k = 1;
    // Four bins from k up, and their mirrors n/2-k-3 .. n/2-k in reverse.
    for (; k + 3 < quarter; k += 4) {
        float* pa = data + 2 * k;
        float* pc = data + 2 * (half - k - 3);
        const V a = load<V>(pa);
        const V c = reverseLanes(load<V>(pc)) * conj; // conj Z[n/2-k]
        const V t = load<V>(sp + 2 * (k - 1));
        const V hs = halfv - dupIm(t);
        const V hc = dupRe(t) * hcs;
        const V e = halfv * (a + c);
        const V d = a - c;
        const V o = d * hs + swapParts(d) * hc;
        store(pa, e - o);
        store(pc, reverseLanes((e + o) * conj));
    }
    for (; k < quarter; ++k)
        splitScalar(data, sp, half, k);
}

void runGenericFwd(const detail::Kernel& k, float* d) {
    runBody<Pair, false>(k, d);
}
void runGenericInv(const detail::Kernel& k, float* d) {
    runBody<Pair, true>(k, d);
}
void multiplyGeneric(float* a, const float* b, int64_t n) {
    multiplyBody<Pair>(a, b, n);
}
void splitGeneric(float* d, const float* sp, int64_t n) {
    splitBody<Pair>(d, sp, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OPAL_HAVE_AVX2_KERNEL 1
__attribute__((target("avx2,fma"))) void runAvx2Fwd(const detail::Kernel& k, float* d) {
    runBody<Wide, false>(k, d);
}
__attribute__((target("avx2,fma"))) void runAvx2Inv(const detail::Kernel& k, float* d) {
    runBody<Wide, true>(k, d);
}
__attribute__((target("avx2,fma"))) void multiplyAvx2(float* a, const float* b, int64_t n) {
    multiplyBody<Wide>(a, b, n);
}
__attribute__((target("avx2,fma"))) void splitAvx2(float* d, const float* sp, int64_t n) {
    splitBody<Wide>(d, sp, n);
}
#endif

// The unit's table of entry points, filled once on first use.
struct EntryPoints {
    void (*fwd)(const detail::Kernel&, float*);
    void (*inv)(const detail::Kernel&, float*);
    void (*multiply)(float*, const float*, int64_t);
    void (*split)(float*, const float*, int64_t);
    const char* name;
};

#ifdef OPAL_HAVE_AVX2_KERNEL
const EntryPoints kAvx2 = {runAvx2Fwd, runAvx2Inv, multiplyAvx2, splitAvx2, "avx2"};
#endif
const EntryPoints kGeneric = {runGenericFwd, runGenericInv, multiplyGeneric, splitGeneric,
                              "generic"};

bool avx2Available() {
#ifdef OPAL_HAVE_AVX2_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

const EntryPoints* chooseEntryPoints() {
#ifdef OPAL_HAVE_AVX2_KERNEL
    if (avx2Available()) return &kAvx2;
#endif
    return &kGeneric;
}

std::atomic<const EntryPoints*>& entryPointSlot() {
    static std::atomic<const EntryPoints*> slot{chooseEntryPoints()};
    return slot;
}

const EntryPoints& entryPoints() {
    return *entryPointSlot().load(std::memory_order_relaxed);
}

void scale(float* data, int64_t count, float factor) {
    for (int64_t i = 0; i < count; ++i)
        data[i] *= factor;
}

// n/4 records (cos, -sin) of phi and 3 phi, phi = 2 pi (j+1) / n, by rotation
// in extended precision so that the error does not grow with n.
std::vector<float> buildTwiddleTable(int64_t n) {
    std::vector<float> t(static_cast<size_t>(n / 4) * 4);
    const long double a = 2 * kPi / static_cast<long double>(n);
    const long double w1r = cosl(a), w1i = -sinl(a);
    const long double w3r = cosl(3 * a), w3i = -sinl(3 * a);
    long double c1r = w1r, c1i = w1i, c3r = w3r, c3i = w3i;
    for (int64_t j = 0; j < n / 4; ++j) {
        t[4 * j] = static_cast<float>(c1r);
        t[4 * j + 1] = static_cast<float>(c1i);
        t[4 * j + 2] = static_cast<float>(c3r);
        t[4 * j + 3] = static_cast<float>(c3i);
        const long double r1 = c1r * w1r - c1i * w1i, i1 = c1r * w1i + c1i * w1r;
        const long double r3 = c3r * w3r - c3i * w3i, i3 = c3r * w3i + c3i * w3r;
        c1r = r1, c1i = i1, c3r = r3, c3i = i3;
    }
    return t;
}

std::vector<float> buildSplitTable(int64_t n) {
    std::vector<float> t(static_cast<size_t>(n / 4) * 2);
    const long double a = 2 * kPi / static_cast<long double>(n);
    const long double wr = cosl(a), wi = sinl(a);
    long double cr = wr, ci = wi;
    for (int64_t j = 0; j < n / 4; ++j) {
        t[2 * j] = static_cast<float>(0.5L * cr);
        t[2 * j + 1] = static_cast<float>(0.5L * (1 - ci));
        const long double r = cr * wr - ci * wi, i = cr * wi + ci * wr;
        cr = r, ci = i;
    }
    return t;
}

// e^(-2 pi i t / n) for 0 <= t < n from the records of the first quarter,
// turned by whole quarters exactly: (-i)^q e^(-2 pi i r / n), t = q n/4 + r.
void twiddleAt(const float* table, int64_t n, int64_t t, float& re, float& im) {
    const int64_t r = t % (n / 4);
    float c = 1.0f, s = 0.0f;
    if (r > 0) c = table[4 * (r - 1)], s = table[4 * (r - 1) + 1];
    for (int64_t q = t / (n / 4); q > 0; --q) {
        const float c0 = c;
        c = s, s = -c0;
    }
    re = c, im = s;
}

// Appends the twiddles of a radix-r pass over blocks of r * stride points,
// one vector group per four neighbouring j: re(w^(p j)) twice and (-im, +im)
// for each power p = 1 .. r-1, w = e^(-2 pi i / block).
void appendPassTwiddles(std::vector<float>& out, const float* table, int64_t n, int64_t stride,
                        std::initializer_list<int> powers) {
    const int64_t radix = static_cast<int64_t>(powers.size()) + 1;
    const int64_t step = n / (radix * stride);
    for (int64_t j0 = 0; j0 < stride; j0 += 4)
        for (const int p : powers) {
            float re[4], im[4];
            for (int64_t l = 0; l < 4; ++l)
                twiddleAt(table, n, p * (j0 + l) * step, re[l], im[l]);
            for (int64_t l = 0; l < 4; ++l)
                out.insert(out.end(), {re[l], re[l]});
            for (int64_t l = 0; l < 4; ++l)
                out.insert(out.end(), {-im[l], im[l]});
        }
}

} // namespace

// ---- Tables ---------------------------------------------------------------

void initBitReverseTable(int32_t* table, int bits) {
    if (!table || bits < 0 || bits > 30) return;
    const int32_t n = int32_t(1) << bits;
    const int32_t top = bits > 0 ? int32_t(1) << (bits - 1) : 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t r = 0;
        for (int32_t d = top; d > 0; d >>= 1) {
            r >>= 1;
            if (i & d) r += top;
        }
        table[i] = r;
    }
}

// ---- Kernel ---------------------------------------------------------------

void detail::Kernel::build(int mm, const float* twiddleTable) {
    m = mm;
    n = int64_t(1) << mm;
    if (mm >= 4) {
        int64_t stride = n / 2;
        if (mm % 2) {
            appendPassTwiddles(twiddles, twiddleTable, n, stride, {1});
            stride /= 2;
        }
        for (stride /= 2; stride >= 4; stride /= 4)
            appendPassTwiddles(twiddles, twiddleTable, n, stride, {1, 2, 3});
    }
    if (mm >= 4) {
        // Column blocks mid and rev(mid) of the (m-4)-bit middle field.
        const int32_t mids = int32_t(1) << (mm - 4);
        std::vector<int32_t> rev(static_cast<size_t>(mids));
        initBitReverseTable(rev.data(), mm - 4);
        for (int32_t mid = 0; mid < mids; ++mid)
            if (mid <= rev[mid]) {
                tiles.push_back(4 * mid);
                tiles.push_back(4 * rev[mid]);
            }
    } else if (mm >= 1) {
        std::vector<int32_t> rev(static_cast<size_t>(n));
        initBitReverseTable(rev.data(), mm);
        for (int32_t i = 0; i < n; ++i)
            if (i < rev[i]) {
                swaps.push_back(i);
                swaps.push_back(rev[i]);
            }
    }
}

void detail::Kernel::run(float* data, bool inverse) const {
    if (inverse)
        entryPoints().inv(*this, data);
    else
        entryPoints().fwd(*this, data);
}

void detail::complexMultiply(float* a, const float* b, int64_t n) {
    entryPoints().multiply(a, b, n);
}

const char* fftKernelName() {
    return entryPoints().name;
}

bool detail::selectKernel(const std::string& name) {
#ifdef OPAL_HAVE_AVX2_KERNEL
    if (name == kAvx2.name) {
        if (!avx2Available()) return false;
        entryPointSlot().store(&kAvx2, std::memory_order_relaxed);
        return true;
    }
#endif
    if (name == kGeneric.name) {
        entryPointSlot().store(&kGeneric, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// ---- Plans ------------------------------------------------------------------

ComplexFft::ComplexFft(int log2Size) {
    if (log2Size < 1 || log2Size > 31)
        throw std::invalid_argument("ComplexFft: log2 size " + std::to_string(log2Size) +
                                    " outside 1..31");
    m_ = log2Size;
    n_ = int64_t(1) << m_;
    invN_ = static_cast<float>(1.0L / static_cast<long double>(n_));
    twiddles_ = buildTwiddleTable(n_);
    kernel_.build(m_, twiddles_.data());
}

void ComplexFft::transform(float* data, FftDirection direction) const {
    if (!data) return;
    kernel_.run(data, direction == FftDirection::InverseScaled);
    if (direction != FftDirection::Forward) scale(data, 2 * n_, invN_);
}

RealFft::RealFft(int log2Size) {
    if (log2Size < 1 || log2Size > 31)
        throw std::invalid_argument("RealFft: log2 size " + std::to_string(log2Size) +
                                    " outside 1..31");
    m_ = log2Size;
    n_ = int64_t(1) << m_;
    invN_ = static_cast<float>(1.0L / static_cast<long double>(n_));
    twiddles_ = buildTwiddleTable(n_ / 2);
    split_ = buildSplitTable(n_);
    kernel_.build(m_ - 1, twiddles_.data());
}

void RealFft::transform(float* data, FftDirection direction) const {
    if (!data) return;
    const int64_t n = n_, quarter = n / 4;
    kernel_.run(data, false);
    const float z0r = data[0], z0i = data[1];
    data[0] = z0r + z0i;
    data[1] = 0.0f;
    entryPoints().split(data, split_.data(), n);
    if (quarter >= 1) data[2 * quarter + 1] = -data[2 * quarter + 1];
    if (direction != FftDirection::Forward) scale(data, n, invN_);
}

} // namespace dsp
