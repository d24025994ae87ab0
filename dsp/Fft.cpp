// SPDX-License-Identifier: MIT
#include "dsp/Fft.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace dsp {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// ---- Vector helpers -------------------------------------------------------
// Eight floats (four complex values). Written with the compiler's generic
// vectors so that one source serves every instruction set: the AVX2 entry
// points compile it to 256-bit code, the generic ones to pairs of SSE2 (or
// whatever the target has) registers.
// Only internal inline helpers pass these by value, so the calling convention
// note GCC gives for 32-byte vectors without AVX does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float v8sf __attribute__((vector_size(32)));
typedef int v8si __attribute__((vector_size(32)));

#define OPAL_INLINE inline __attribute__((always_inline))

#if defined(__clang__)
#define OPAL_SHUF(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#define OPAL_SHUF2(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define OPAL_SHUF(v, ...) __builtin_shuffle(v, (v8si){__VA_ARGS__})
#define OPAL_SHUF2(a, b, ...) __builtin_shuffle(a, b, (v8si){__VA_ARGS__})
#endif
#define OPAL_SWAP_PAIRS(v) OPAL_SHUF(v, 1, 0, 3, 2, 5, 4, 7, 6)

OPAL_INLINE v8sf load8(const float* p) {
    v8sf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

OPAL_INLINE void store8(float* p, v8sf v) {
    std::memcpy(p, &v, sizeof v);
}

// z * w with w given as (re, re) and (-im, +im) per complex lane.
OPAL_INLINE v8sf cmul(v8sf z, v8sf wr, v8sf wis) {
    return z * wr + OPAL_SWAP_PAIRS(z) * wis;
}

// ---- Scalar small transforms ---------------------------------------------
// Each leaves its block's DFT in bit-reversed order, as the split-radix
// passes above it expect.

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

// ---- Vector codelets ---------------------------------------------------------
// The last levels of the recursion done in registers: four complex values
// per vector, results in bit-reversed order like the scalar leaves.

// [a b c d] -> [a+b+c+d, a-b+c-d, (a-c) -+ i(b-d), (a-c) +- i(b-d)].
template <bool Inverse> OPAL_INLINE v8sf dft4v(v8sf v) {
    const v8sf y = OPAL_SHUF(v, 4, 5, 6, 7, 0, 1, 2, 3);
    const v8sf e = OPAL_SHUF2(v + y, v - y, 0, 1, 2, 3, 8, 9, 10, 11); // s0 s1 t1 t2
    const v8sf p = OPAL_SHUF(e, 0, 1, 0, 1, 4, 5, 4, 5);
    const v8sf q = OPAL_SHUF(e, 2, 3, 2, 3, 7, 6, 7, 6);
    const v8sf fwd = {1.f, 1.f, -1.f, -1.f, 1.f, -1.f, -1.f, 1.f};
    const v8sf bwd = {1.f, 1.f, -1.f, -1.f, -1.f, 1.f, 1.f, -1.f};
    return p + q * (Inverse ? bwd : fwd);
}

// An 8-point block held as lo = x0..x3, hi = x4..x7.
template <bool Inverse> OPAL_INLINE void dft8v(v8sf& lo, v8sf& hi) {
    constexpr float r = 0.70710678118654752440f;
    const v8sf p = lo + hi, q = lo - hi; // [a+c b+d], [t1 t2] for j = 0, 1
    const v8sf t1 = OPAL_SHUF(q, 0, 1, 2, 3, 0, 1, 2, 3);
    const v8sf t2x = OPAL_SHUF(q, 5, 4, 7, 6, 5, 4, 7, 6);
    const v8sf fsg = {1.f, -1.f, 1.f, -1.f, -1.f, 1.f, -1.f, 1.f};
    const v8sf m = t1 + t2x * (Inverse ? -fsg : fsg); // t1 -+ i t2, t1 +- i t2
    // Twiddles 1, w, 1, w^3 with w = e^(-i pi/4); conjugates for the inverse.
    const v8sf wr = {1.f, 1.f, r, r, 1.f, 1.f, -r, -r};
    const v8sf wis = {0.f, 0.f, r, -r, 0.f, 0.f, r, -r};
    const v8sf y = cmul(m, wr, Inverse ? -wis : wis);
    const v8sf u = OPAL_SHUF(y, 0, 1, 0, 1, 4, 5, 4, 5);
    const v8sf v = OPAL_SHUF(y, 2, 3, 2, 3, 6, 7, 6, 7);
    const v8sf pm = {1.f, 1.f, -1.f, -1.f, 1.f, 1.f, -1.f, -1.f};
    hi = u + v * pm;
    lo = dft4v<Inverse>(p);
}

template <bool Inverse> OPAL_INLINE void codelet8(float* x) {
    v8sf lo = load8(x), hi = load8(x + 8);
    dft8v<Inverse>(lo, hi);
    store8(x, lo);
    store8(x + 8, hi);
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
struct Twiddle {
    v8sf re, ims;
};

template <bool Inverse> OPAL_INLINE Twiddle loadTwiddle(const float* p) {
    return {load8(p), Inverse ? -load8(p + 8) : load8(p + 8)};
}

// -i z forward, +i z inverse.
template <bool Inverse> OPAL_INLINE v8sf rotate(v8sf z) {
    const v8sf fwd = {1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f};
    return OPAL_SWAP_PAIRS(z) * (Inverse ? -fwd : fwd);
}

// Blocks of n points at stride n/2: x + y, (x - y) w^j.
template <bool Inverse>
OPAL_INLINE void radix2Pass(float* data, int64_t stride, const float* tw) {
    float* x0 = data;
    float* x1 = data + 2 * stride;
    for (int64_t f = 0; f < 2 * stride; f += 8, tw += 16) {
        const Twiddle w = loadTwiddle<Inverse>(tw);
        const v8sf a = load8(x0 + f), b = load8(x1 + f);
        store8(x0 + f, a + b);
        store8(x1 + f, cmul(a - b, w.re, w.ims));
    }
}

// Blocks of 4 * stride points: the quarters a, b, c, d become
// (a + c) + (b + d), ((a + c) - (b + d)) w^2j, ((a - c) - i(b - d)) w^j and
// ((a - c) + i(b - d)) w^3j, in that order (the bit-reversed order of the
// frequencies 4k, 4k+2, 4k+1, 4k+3 the quarters then hold).
template <bool Inverse>
OPAL_INLINE void radix4Pass(float* data, int64_t n, int64_t stride, const float* tw) {
    const int64_t q = 2 * stride, block = 4 * q; // in floats
    for (int64_t f = 0; f < q; f += 8, tw += 48) {
        const Twiddle w1 = loadTwiddle<Inverse>(tw);
        const Twiddle w2 = loadTwiddle<Inverse>(tw + 16);
        const Twiddle w3 = loadTwiddle<Inverse>(tw + 32);
        for (float* x = data + f; x < data + 2 * n; x += block) {
            const v8sf a = load8(x), b = load8(x + q), c = load8(x + 2 * q), d = load8(x + 3 * q);
            const v8sf s0 = a + c, s1 = a - c, s2 = b + d, s3 = rotate<Inverse>(b - d);
            store8(x, s0 + s2);
            store8(x + q, cmul(s0 - s2, w2.re, w2.ims));
            store8(x + 2 * q, cmul(s1 + s3, w1.re, w1.ims));
            store8(x + 3 * q, cmul(s1 - s3, w3.re, w3.ims));
        }
    }
}

// The last two butterfly levels and the bit-reversal permutation, four rows
// of four points at a time. With i = (h, mid, l), h the top two bits and l
// the low two, the 4-point DFT over l of rows h at column block mid lands at
// (f, rev mid, rev h) for its frequencies f: loaded with rows 1 and 2
// exchanged and transposed, the tile has one l per vector, lanes in output
// order, so the DFT runs down the vectors and its results are whole rows of
// the tile at rev mid.
OPAL_INLINE void transposeTile(v8sf& r0, v8sf& r1, v8sf& r2, v8sf& r3) {
    const v8sf a0 = r0, a1 = r2, a2 = r1, a3 = r3;
    const v8sf t0 = OPAL_SHUF2(a0, a1, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8sf t1 = OPAL_SHUF2(a0, a1, 2, 3, 10, 11, 6, 7, 14, 15);
    const v8sf t2 = OPAL_SHUF2(a2, a3, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8sf t3 = OPAL_SHUF2(a2, a3, 2, 3, 10, 11, 6, 7, 14, 15);
    r0 = OPAL_SHUF2(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11);
    r1 = OPAL_SHUF2(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11);
    r2 = OPAL_SHUF2(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15);
    r3 = OPAL_SHUF2(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15);
}

template <bool Inverse> OPAL_INLINE void dft4Tile(v8sf& r0, v8sf& r1, v8sf& r2, v8sf& r3) {
    transposeTile(r0, r1, r2, r3);
    const v8sf s0 = r0 + r2, s1 = r0 - r2, s2 = r1 + r3, s3 = rotate<Inverse>(r1 - r3);
    r0 = s0 + s2;
    r2 = s0 - s2;
    r1 = s1 + s3;
    r3 = s1 - s3;
}

template <bool Inverse> OPAL_INLINE void lastPass(const detail::Kernel& k, float* data) {
    const int64_t row = 2 * (k.n / 4); // floats between the tile's rows
    const int32_t* tl = k.tiles.data();
    const size_t ntiles = k.tiles.size();
    for (size_t t = 0; t < ntiles; t += 2) {
        float* p = data + 2 * static_cast<int64_t>(tl[t]);
        float* q = data + 2 * static_cast<int64_t>(tl[t + 1]);
        v8sf a0 = load8(p), a1 = load8(p + row), a2 = load8(p + 2 * row), a3 = load8(p + 3 * row);
        dft4Tile<Inverse>(a0, a1, a2, a3);
        if (p != q) {
            v8sf b0 = load8(q), b1 = load8(q + row), b2 = load8(q + 2 * row),
                 b3 = load8(q + 3 * row);
            dft4Tile<Inverse>(b0, b1, b2, b3);
            store8(p, b0);
            store8(p + row, b1);
            store8(p + 2 * row, b2);
            store8(p + 3 * row, b3);
        }
        store8(q, a0);
        store8(q + row, a1);
        store8(q + 2 * row, a2);
        store8(q + 3 * row, a3);
    }
}

// Below 16 points: one small block (none for one point, the real
// transform's half of two), then the swaps of the bit reversal.
template <bool Inverse> OPAL_INLINE void runSmall(const detail::Kernel& k, float* data) {
    if (k.m == 1)
        leaf2(data);
    else if (k.m == 2)
        leaf4<Inverse>(data);
    else if (k.m == 3)
        codelet8<Inverse>(data);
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

template <bool Inverse> OPAL_INLINE void runBody(const detail::Kernel& k, float* data) {
    if (k.m < 4) {
        runSmall<Inverse>(k, data);
        return;
    }
    const float* tw = k.twiddles.data();
    int64_t stride = k.n / 2;
    if (k.m % 2) {
        radix2Pass<Inverse>(data, stride, tw);
        tw += 2 * 2 * stride; // two vectors per four points
        stride /= 2;
    }
    for (stride /= 2; stride >= 4; stride /= 4) {
        radix4Pass<Inverse>(data, k.n, stride, tw);
        tw += 6 * 2 * stride;
    }
    lastPass<Inverse>(k, data);
}

// a[i] *= b[i] for n complex values.
OPAL_INLINE void multiplyBody(float* a, const float* b, int64_t n) {
    const v8sf sgn = {-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const v8sf w = load8(b + 2 * i);
        const v8sf wr = OPAL_SHUF(w, 0, 0, 2, 2, 4, 4, 6, 6);
        const v8sf wis = OPAL_SHUF(w, 1, 1, 3, 3, 5, 5, 7, 7) * sgn;
        store8(a + 2 * i, cmul(load8(a + 2 * i), wr, wis));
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

OPAL_INLINE void splitBody(float* data, const float* sp, int64_t n) {
    const int64_t half = n / 2, quarter = n / 4;
    const v8sf conj = {1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f};
    const v8sf hcs = {-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f};
    const v8sf halfv = {.5f, .5f, .5f, .5f, .5f, .5f, .5f, .5f};
    int64_t k = 1;
    // Four bins from k up, and their mirrors n/2-k-3 .. n/2-k in reverse.
    for (; k + 3 < quarter; k += 4) {
        float* pa = data + 2 * k;
        float* pc = data + 2 * (half - k - 3);
        const v8sf a = load8(pa);
        const v8sf c = OPAL_SHUF(load8(pc), 6, 7, 4, 5, 2, 3, 0, 1) * conj; // conj Z[n/2-k]
        const v8sf t = load8(sp + 2 * (k - 1));
        const v8sf hs = halfv - OPAL_SHUF(t, 1, 1, 3, 3, 5, 5, 7, 7);
        const v8sf hc = OPAL_SHUF(t, 0, 0, 2, 2, 4, 4, 6, 6) * hcs;
        const v8sf e = halfv * (a + c);
        const v8sf d = a - c;
        const v8sf o = d * hs + OPAL_SWAP_PAIRS(d) * hc;
        store8(pa, e - o);
        store8(pc, OPAL_SHUF((e + o) * conj, 6, 7, 4, 5, 2, 3, 0, 1));
    }
    for (; k < quarter; ++k)
        splitScalar(data, sp, half, k);
}

void runGenericFwd(const detail::Kernel& k, float* d) {
    runBody<false>(k, d);
}
void runGenericInv(const detail::Kernel& k, float* d) {
    runBody<true>(k, d);
}
void multiplyGeneric(float* a, const float* b, int64_t n) {
    multiplyBody(a, b, n);
}
void splitGeneric(float* d, const float* sp, int64_t n) {
    splitBody(d, sp, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OPAL_HAVE_AVX2_KERNEL 1
__attribute__((target("avx2,fma"))) void runAvx2Fwd(const detail::Kernel& k, float* d) {
    runBody<false>(k, d);
}
__attribute__((target("avx2,fma"))) void runAvx2Inv(const detail::Kernel& k, float* d) {
    runBody<true>(k, d);
}
__attribute__((target("avx2,fma"))) void multiplyAvx2(float* a, const float* b, int64_t n) {
    multiplyBody(a, b, n);
}
__attribute__((target("avx2,fma"))) void splitAvx2(float* d, const float* sp, int64_t n) {
    splitBody(d, sp, n);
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

void ComplexFft::transform(float* data, int direction) const {
    if (!data) return;
    kernel_.run(data, direction == -1);
    if (direction < 0) scale(data, 2 * n_, invN_);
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

void RealFft::transform(float* data, int direction) const {
    if (!data) return;
    direction = direction < -1 ? -1 : (direction > 1 ? 1 : direction);
    const int64_t n = n_, quarter = n / 4;
    kernel_.run(data, false);
    const float z0r = data[0], z0i = data[1];
    data[0] = z0r + z0i;
    data[1] = 0.0f;
    entryPoints().split(data, split_.data(), n);
    if (quarter >= 1) data[2 * quarter + 1] = -data[2 * quarter + 1];
    if (direction < 0) scale(data, n, invN_);
}

} // namespace dsp
