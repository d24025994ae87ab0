// SPDX-License-Identifier: MIT
#include "dsp/Fft.h"

#include <atomic>
#include <cmath>
#include <cstring>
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

// One split-radix L-butterfly over a block of N >= 16 complex values.
template <bool Inverse> OPAL_INLINE void lButterfly(float* x, int64_t N, const float* tw) {
    const int64_t q2 = N / 2; // floats per quarter
    float* x0 = x;
    float* x1 = x + q2;
    float* x2 = x + 2 * q2;
    float* x3 = x + 3 * q2;
    const float* wr1 = tw;
    const float* wi1 = tw + q2;
    const float* wr3 = tw + 2 * q2;
    const float* wi3 = tw + 3 * q2;
    const v8sf sgn = {1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f};
    for (int64_t f = 0; f < q2; f += 8) {
        const v8sf a = load8(x0 + f), b = load8(x1 + f);
        const v8sf c = load8(x2 + f), d = load8(x3 + f);
        store8(x0 + f, a + c);
        store8(x1 + f, b + d);
        const v8sf t1 = a - c, t2 = b - d;
        const v8sf s = OPAL_SWAP_PAIRS(t2) * sgn; // -i * t2
        if (!Inverse) {
            store8(x2 + f, cmul(t1 + s, load8(wr1 + f), load8(wi1 + f)));
            store8(x3 + f, cmul(t1 - s, load8(wr3 + f), load8(wi3 + f)));
        } else {
            store8(x2 + f, cmul(t1 - s, load8(wr1 + f), -load8(wi1 + f)));
            store8(x3 + f, cmul(t1 + s, load8(wr3 + f), -load8(wi3 + f)));
        }
    }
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

// A 16-point block: one L-butterfly with the level's twiddles, then the
// 8-point and two 4-point children, all in registers.
template <bool Inverse> OPAL_INLINE void codelet16(float* x, const float* tw) {
    const v8sf a = load8(x), b = load8(x + 8), c = load8(x + 16), d = load8(x + 24);
    v8sf lo = a + c, hi = b + d;
    const v8sf t1 = a - c, t2 = b - d;
    const v8sf sgn = {1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f};
    const v8sf s = OPAL_SWAP_PAIRS(t2) * sgn; // -i * t2
    v8sf u, v;
    if (!Inverse) {
        u = cmul(t1 + s, load8(tw), load8(tw + 8));
        v = cmul(t1 - s, load8(tw + 16), load8(tw + 24));
    } else {
        u = cmul(t1 - s, load8(tw), -load8(tw + 8));
        v = cmul(t1 + s, load8(tw + 16), -load8(tw + 24));
    }
    dft8v<Inverse>(lo, hi);
    store8(x, lo);
    store8(x + 8, hi);
    store8(x + 16, dft4v<Inverse>(u));
    store8(x + 24, dft4v<Inverse>(v));
}

// The bit-reversal permutation. From 16 points on it moves 4x4 tiles of
// complex values: with i = (h, mid, l), h the top two bits and l the low two,
// rev(i) = (rev l, rev mid, rev h), so the tile of rows h at column block
// mid goes transposed (rows and columns in 2-bit reversed order) to the tile
// at rev mid. Smaller sizes use the swap list.
OPAL_INLINE void transposeTile(v8sf& r0, v8sf& r1, v8sf& r2, v8sf& r3) {
    // Rows 1 and 2 are exchanged on the way in and out (2-bit reversal).
    const v8sf a0 = r0, a1 = r2, a2 = r1, a3 = r3;
    const v8sf t0 = OPAL_SHUF2(a0, a1, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8sf t1 = OPAL_SHUF2(a0, a1, 2, 3, 10, 11, 6, 7, 14, 15);
    const v8sf t2 = OPAL_SHUF2(a2, a3, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8sf t3 = OPAL_SHUF2(a2, a3, 2, 3, 10, 11, 6, 7, 14, 15);
    r0 = OPAL_SHUF2(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11);
    r2 = OPAL_SHUF2(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11);
    r1 = OPAL_SHUF2(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15);
    r3 = OPAL_SHUF2(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15);
}

OPAL_INLINE void bitReverse(const detail::Kernel& k, float* data) {
    const size_t ntiles = k.tiles.size();
    if (ntiles > 0) {
        const int64_t row = 2 * (k.n / 4); // floats between the tile's rows
        const int32_t* tl = k.tiles.data();
        for (size_t t = 0; t < ntiles; t += 2) {
            float* p = data + 2 * static_cast<int64_t>(tl[t]);
            float* q = data + 2 * static_cast<int64_t>(tl[t + 1]);
            v8sf a0 = load8(p), a1 = load8(p + row), a2 = load8(p + 2 * row),
                 a3 = load8(p + 3 * row);
            transposeTile(a0, a1, a2, a3);
            if (p != q) {
                v8sf b0 = load8(q), b1 = load8(q + row), b2 = load8(q + 2 * row),
                     b3 = load8(q + 3 * row);
                transposeTile(b0, b1, b2, b3);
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
        return;
    }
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
    const size_t blocks = k.blockOffset.size();
    const int32_t* offs = k.blockOffset.data();
    const uint8_t* logs = k.blockLog2.data();
    const float* tw = k.levelTwiddles.data();
    const size_t* start = k.levelStart.data();
    for (size_t b = 0; b < blocks; ++b) {
        float* x = data + 2 * static_cast<int64_t>(offs[b]);
        switch (const int L = logs[b]) {
        case 1:
            leaf2(x);
            break;
        case 2:
            leaf4<Inverse>(x);
            break;
        case 3:
            codelet8<Inverse>(x);
            break;
        case 4:
            codelet16<Inverse>(x, tw + start[4]);
            break;
        default:
            lButterfly<Inverse>(x, int64_t(1) << L, tw + start[L]);
            break;
        }
    }
    bitReverse(k, data);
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

void addBlocks(detail::Kernel& k, int64_t off, int L) {
    if (L == 0) return;
    k.blockOffset.push_back(static_cast<int32_t>(off));
    k.blockLog2.push_back(static_cast<uint8_t>(L));
    if (L <= 4) return; // sizes up to 16 are done whole
    addBlocks(k, off, L - 1);
    addBlocks(k, off + (int64_t(1) << (L - 1)), L - 2);
    addBlocks(k, off + 3 * (int64_t(1) << (L - 2)), L - 2);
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
    addBlocks(*this, 0, mm);
    levelStart.assign(static_cast<size_t>(mm) + 1, 0);
    size_t total = 0;
    for (int L = 4; L <= mm; ++L) {
        levelStart[L] = total;
        total += size_t(2) << L;
    }
    levelTwiddles.assign(total, 0.0f);
    for (int L = 4; L <= mm; ++L) {
        const int64_t N = int64_t(1) << L, q = N / 4, stride = n / N;
        float* wr1 = levelTwiddles.data() + levelStart[L];
        float* wi1 = wr1 + 2 * q;
        float* wr3 = wr1 + 4 * q;
        float* wi3 = wr1 + 6 * q;
        for (int64_t j = 0; j < q; ++j) {
            float c1 = 1, s1 = 0, c3 = 1, s3 = 0;
            if (j > 0) {
                const float* rec = twiddleTable + 4 * (j * stride - 1);
                c1 = rec[0], s1 = rec[1], c3 = rec[2], s3 = rec[3];
            }
            wr1[2 * j] = wr1[2 * j + 1] = c1;
            wi1[2 * j] = -s1, wi1[2 * j + 1] = s1;
            wr3[2 * j] = wr3[2 * j + 1] = c3;
            wi3[2 * j] = -s3, wi3[2 * j + 1] = s3;
        }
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
