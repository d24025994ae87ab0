// SPDX-License-Identifier: MIT
// The complex and real-input FFT plans used by the FFT filter and the
// spectrum analyser, and the bit-reversal table.
//
// All transforms work in place on float32 arrays: a complex array of n values
// is 2n floats re0, im0, re1, im1, ...
//
// Threads: a plan is immutable once made, so one plan can be used by any
// number of threads at once; the data arrays are the caller's. Transforms
// allocate nothing and take no lock. Making a plan allocates its tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dsp {

// What a transform computes, on n points.
enum class FftDirection {
    Forward,       // kernel e^(-2 pi i kt/n), unscaled
    ForwardScaled, // the same kernel, the results scaled by 1/n
    InverseScaled, // kernel e^(+2 pi i kt/n), the results scaled by 1/n
};

// Fills 2^bits entries: entry i holds i with its low `bits` bits reversed.
void initBitReverseTable(int32_t* table, int bits);

namespace detail {
// What the butterfly passes of one complex size need. From 16 points on:
// decimation in frequency by radix-4 passes (a radix-2 pass first when m is
// odd) down to blocks of 16, then one pass that does the 4-point DFTs and
// the bit-reversal permutation together, in 4x4 tiles.
struct Kernel {
    int32_t m = 0;
    int64_t n = 0;
    // Per pass, in pass order, one group per four neighbouring butterflies:
    // for each twiddle power p (1 for radix 2; 1, 2, 3 for radix 4) 8 floats
    // re(w^pj) twice and 8 floats (-im, +im) of w^pj.
    std::vector<float> twiddles;
    // Tile pairs of the last pass: complex index of the first row of the
    // tile and of the tile its results go to.
    std::vector<int32_t> tiles;
    // Below 16 points: the pairs (i, rev(i)) with i < rev(i) the small block's
    // bit-reversed results are swapped by.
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

// Plan of a complex FFT of n = 2^m points, m = 1 .. 31.
class ComplexFft {
  public:
    // Throws std::invalid_argument for m outside 1..31 and std::bad_alloc
    // when a table cannot be made.
    explicit ComplexFft(int log2Size);
    ComplexFft(const ComplexFft&) = delete;
    ComplexFft& operator=(const ComplexFft&) = delete;
    // A moved-from plan may only be assigned to or destroyed.
    ComplexFft(ComplexFft&&) noexcept = default;
    ComplexFft& operator=(ComplexFft&&) noexcept = default;

    // n complex points; 64-bit so that m = 31 is representable.
    int64_t size() const { return n_; }
    int log2Size() const { return m_; }

    // Transforms n complex values in place. Null data: no-op.
    void transform(float* data, FftDirection direction) const;
    // The kernels without any scaling, for callers that fold the 1/n into
    // their own factors (the FFT filter's response). data must not be null.
    void forwardUnscaled(float* data) const { kernel_.run(data, false); }
    void inverseUnscaled(float* data) const { kernel_.run(data, true); }

    // n/4 records of cos phi, -sin phi, cos 3phi, -sin 3phi with
    // phi = 2 pi (j+1) / n: the kernel's pass twiddles are made from the
    // records' phi values.
    std::span<const float> twiddles() const { return twiddles_; }

  private:
    int32_t m_ = 0;
    int64_t n_ = 0;
    float invN_ = 0.0f;
    std::vector<float> twiddles_;
    detail::Kernel kernel_;
};

// Plan of a real-input FFT of n = 2^m points, m = 1 .. 31: an n/2-point
// complex transform plus a split pass.
class RealFft {
  public:
    // Throws std::invalid_argument for m outside 1..31 and std::bad_alloc
    // when a table cannot be made.
    explicit RealFft(int log2Size);
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;
    // A moved-from plan may only be assigned to or destroyed.
    RealFft(RealFft&&) noexcept = default;
    RealFft& operator=(RealFft&&) noexcept = default;

    // n real points.
    int64_t size() const { return n_; }
    int log2Size() const { return m_; }

    // Transforms n real values in place into bins 0 .. n/2-1: element 0 is
    // the DC sum, element 1 is 0 (the Nyquist bin is dropped), elements 2k
    // and 2k+1 hold Re and Im of X[k] = sum x[t] e^(-2 pi i kt/n). There is
    // no inverse: both scaled directions scale the n results by 1/n. Null
    // data: no-op.
    void transform(float* data, FftDirection direction) const;

  private:
    int32_t m_ = 0;
    int64_t n_ = 0;
    float invN_ = 0.0f;
    std::vector<float> twiddles_; // of the n/2-point transform, n/8 records
    // n/4 pairs: 0.5 cos theta, 0.5 (1 - sin theta), theta = 2 pi (j+1) / n.
    std::vector<float> split_;
    detail::Kernel kernel_;
};

// Which kernel the process uses ("avx2" or "generic"), for the benchmarks.
const char* fftKernelName();

} // namespace dsp
