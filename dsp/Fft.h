// SPDX-License-Identifier: MIT
// Window functions, the Q15 window table, bit-reversal tables and the complex
// and real-input FFT plans used by the FFT filter and the spectrum analyser.
//
// All transforms work in place on float32 arrays: a complex array of n values
// is 2n floats re0, im0, re1, im1, ...
//
// Threads: a plan is immutable after creation, so one plan can be used by any
// number of threads at once; the data arrays are the caller's. Transforms
// allocate nothing and take no lock. Creation allocates and may throw
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dsp {

// Window functions by their number, as presets and settings store it.
struct Window {
    enum : int32_t {
        Rectangular = 0,
        Hamming = 1,
        Hanning = 2,
        Blackman = 3,
        Gaussian = 4,
        Welch = 5,
        Parzen = 6,
    };
};

// Window value of sample i (0 .. n-1) of a window of length n. The cosine
// windows are periodic (n in the denominator). A kind outside 0..6 gives 1.0.
float fftWindowValue(int kind, int i, int n);

// Fills 2^bits entries with the window in Q15 (1.0 = 32767), rounded.
void initFftWindowTable(int32_t* table, int kind, int bits);

// Fills 2^bits entries: entry i holds i with its low `bits` bits reversed.
void initBitReverseTable(int32_t* table, int bits);

namespace detail {
// What the butterfly passes of one complex size need: the order in which the
// split-radix blocks are visited, the twiddles of every block size laid out
// for vector loads, and the swap pairs of the bit-reversal permutation.
struct Kernel {
    int32_t m = 0;
    int64_t n = 0;
    // Blocks in depth-first order, parents before children: offset (complex
    // index) and log2 of the block size. Blocks of up to 16 points are
    // transformed whole, larger ones get one split-radix pass.
    std::vector<int32_t> blockOffset;
    std::vector<uint8_t> blockLog2;
    // Per block size N = 2^L (L >= 4), at levelStart[L]: four arrays of N/2
    // floats each: re(w^j) twice, im(w^j) as (-im, +im), the same for w^3j,
    // for j = 0 .. N/4-1, w = e^(-2 pi i / N).
    std::vector<float> levelTwiddles;
    std::vector<size_t> levelStart;
    // Bit reversal: from 16 points on, pairs of 4x4 tiles (complex index of
    // the first row of each); below, pairs (i, rev(i)) with i < rev(i).
    std::vector<int32_t> tiles;
    std::vector<int32_t> swaps;

    void build(int m, const float* twiddleTable);
    // Unscaled transform in natural order; inverse selects the e^(+...) kernel.
    void run(float* data, bool inverse) const;
};

// a[i] *= b[i] for n complex values (interleaved).
void complexMultiply(float* a, const float* b, int64_t n);

// Switches every transform of the process to the named kernel ("avx2",
// "generic"); false when this CPU or build lacks it. For tests and
// benchmarks: not to be called while transforms run.
bool selectKernel(const std::string& name);
} // namespace detail

// Plan of a complex FFT of n = 2^m points.
struct ComplexFft {
    int32_t m = 0;
    int64_t n = 0;                   // 2^m; 64-bit so that m = 31 is representable
    float invN = 0.0f;               // 1/n
    std::vector<int32_t> bitReverse; // n entries
    // n/4 records of cos phi, -sin phi, cos 3phi, -sin 3phi, phi = 2 pi (j+1) / n.
    std::vector<float> twiddles;
    detail::Kernel kernel;
};

// Plan of a real-input FFT of n = 2^m points: an n/2-point complex transform
// plus a split pass.
struct RealFft {
    int32_t m = 0;
    int64_t n = 0;
    float invN = 0.0f;
    std::vector<int32_t> bitReverse; // n/2 entries (m-1 bits)
    std::vector<float> twiddles;     // of the n/2-point transform, n/8 records
    // n/4 pairs: 0.5 cos theta, 0.5 (1 - sin theta), theta = 2 pi (j+1) / n.
    std::vector<float> split;
    detail::Kernel kernel;
};

// Null for m outside 1..31. Throws std::bad_alloc when a table cannot be made.
ComplexFft* createComplexFft(int m);
// Frees the plan and clears the reference; a null reference is ignored.
void freeComplexFft(ComplexFft*& plan);
// Transforms plan->n complex values in place. direction -1: inverse kernel,
// scaled by 1/n; other negative values: forward kernel scaled by 1/n; zero or
// positive: forward kernel e^(-2 pi i kt/n), unscaled. Null plan or data: no-op.
void doComplexFft(const ComplexFft* plan, float* data, int direction);

RealFft* createRealFft(int m);
void freeRealFft(RealFft*& plan);
// Transforms n real values in place into bins 0 .. n/2-1: element 0 is the
// DC sum, element 1 is 0 (the Nyquist bin is dropped), elements 2k and 2k+1
// hold Re and Im of X[k] = sum x[t] e^(-2 pi i kt/n). A negative direction
// scales the n results by 1/n.
void doRealFft(const RealFft* plan, float* data, int direction);

// Which kernel the process uses ("avx2" or "generic"), for the benchmarks.
const char* fftKernelName();

} // namespace dsp
