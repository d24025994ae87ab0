// SPDX-License-Identifier: MIT
// The FFT plans against a direct DFT in double precision, plus the
// bit-reversal table.
#include "dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

using namespace dsp;

namespace {

using cd = std::complex<double>;

// Direct DFT with kernel e^(sign 2 pi i kt/n).
std::vector<cd> directDft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    // Precomputes the n roots once; index (k*t) % n picks the same root as e^(sign 2 pi i kt/n)
    // because the exponential repeats every n, so the angle never grows with k*t. For n = 8, k =
    // 3, t = 5: 15 % 8 = 7, the root at angle sign 2 pi 7/8.
    std::vector<cd> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] = std::polar(1.0, sign * 2.0 * M_PI * double(i) / double(n));
    std::vector<cd> X(n);
    for (size_t k = 0; k < n; ++k) {
        cd s = 0;
        for (size_t t = 0; t < n; ++t)
            s += x[t] * w[(k * t) % n];
        X[k] = s;
    }
    return X;
}

// Seeded, so each size gets the same input on every run and a failure reproduces; values lie in
// [-1, 1).
std::vector<float> randomFloats(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (auto& f : v)
        f = d(rng);
    return v;
}

// Relative L2 error of got (interleaved complex) against want.
double relError(const float* got, const std::vector<cd>& want) {
    // Sums the squared error against the squared reference; when the reference is all zero, den
    // falls back to 1 so the result is the absolute error rather than a division by zero.
    double num = 0, den = 0;
    for (size_t k = 0; k < want.size(); ++k) {
        num += std::norm(cd(got[2 * k], got[2 * k + 1]) - want[k]);
        den += std::norm(want[k]);
    }
    return std::sqrt(num / (den > 0 ? den : 1));
}

// float32 rounding through log2(n) stages stays well below this.
constexpr double kTol = 2e-6;

// Runs each accuracy test with every kernel this CPU has (the vector one and
// the plain fallback that other CPUs get).
class FftKernels : public ::testing::TestWithParam<const char*> {
  protected:
    // Remembers the kernel in force before switching, so TearDown restores it and tests run later
    // keep the kernel they started with; a kernel this CPU lacks skips the test.
    void SetUp() override {
        initial_ = fftKernelName();
        if (!detail::selectKernel(GetParam())) GTEST_SKIP() << GetParam() << " not available here";
    }
    void TearDown() override { detail::selectKernel(initial_); }

  private:
    std::string initial_;
};

// Both kernels are named for every CPU; "avx2" is skipped in SetUp where it cannot be selected.
INSTANTIATE_TEST_SUITE_P(Kernels, FftKernels, ::testing::Values("avx2", "generic"));

} // namespace

// Every size 2..4096 in all three directions equals the direct DFT.
TEST_P(FftKernels, ComplexMatchesDirectDftInEveryDirection) {
    // m = 1..12 covers n = 2..4096; the seed changes with m so each size gets its own input.
    for (int m = 1; m <= 12; ++m) {
        SCOPED_TRACE("m = " + std::to_string(m));
        const ComplexFft plan(m);
        const size_t n = size_t(1) << m;
        ASSERT_EQ(plan.size(), int64_t(n));
        ASSERT_EQ(plan.log2Size(), m);
        const std::vector<float> in = randomFloats(2 * n, 1234 + m);
        std::vector<cd> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = cd(in[2 * i], in[2 * i + 1]);
        const std::vector<cd> fwd = directDft(x, -1);
        const std::vector<cd> inv = directDft(x, +1);

        // Both forward directions compare with the sign -1 DFT, the inverse with sign +1; the
        // scaled ones also divide by n, so for n = 4 each ForwardScaled bin is the direct sum over
        // 4.
        struct Case {
            FftDirection direction;
            const std::vector<cd>* want;
            double scale;
        } cases[] = {{FftDirection::Forward, &fwd, 1.0},
                     {FftDirection::ForwardScaled, &fwd, 1.0 / n},
                     {FftDirection::InverseScaled, &inv, 1.0 / n}};
        for (const Case& c : cases) {
            SCOPED_TRACE("direction " + std::to_string(int(c.direction)));
            std::vector<float> data = in;
            plan.transform(data.data(), c.direction);
            std::vector<cd> want = *c.want;
            for (auto& v : want)
                v *= c.scale;
            EXPECT_LT(relError(data.data(), want), kTol);
        }
    }
}

TEST_P(FftKernels, ComplexForwardThenInverseReturnsInput) {
    // Reaches past the accuracy sizes up to 16384 points; Forward is unscaled and InverseScaled
    // divides by n, so the pair must return the input within 1e-5.
    for (int m : {1, 3, 4, 5, 10, 12, 14}) {
        const ComplexFft plan(m);
        const size_t n = size_t(1) << m;
        const std::vector<float> in = randomFloats(2 * n, 99);
        std::vector<float> data = in;
        plan.transform(data.data(), FftDirection::Forward);
        plan.transform(data.data(), FftDirection::InverseScaled);
        for (size_t i = 0; i < 2 * n; ++i)
            ASSERT_NEAR(data[i], in[i], 1e-5) << "m = " << m << " at " << i;
    }
}

TEST(ComplexFft, UnitImpulseGivesAllOnes) {
    const ComplexFft plan(6);
    std::vector<float> data(128, 0.0f);
    // A unit impulse at t = 0 makes every bin x[0] times 1, with no sum to round, so exact float
    // equality holds.
    data[0] = 1.0f;
    plan.transform(data.data(), FftDirection::Forward);
    for (int k = 0; k < 64; ++k) {
        EXPECT_FLOAT_EQ(data[2 * k], 1.0f);
        EXPECT_FLOAT_EQ(data[2 * k + 1], 0.0f);
    }
}

// Rotation drift would show first in the last records of a large table.
TEST(ComplexFft, TwiddleTableHoldsExactFactors) {
    const ComplexFft plan(16);
    const int64_t n = plan.size();
    const std::span<const float> twiddles = plan.twiddles();
    ASSERT_EQ(twiddles.size(), size_t(n));
    // Each record j holds four floats, cos phi, -sin phi, cos 3 phi, -sin 3 phi with phi = 2 pi
    // (j+1)/n, so n floats give n/4 records; the stride of 97 samples the table out to its last
    // records.
    for (int64_t j = 0; j < n / 4; j += 97) {
        const double phi = 2 * M_PI * double(j + 1) / double(n);
        EXPECT_NEAR(twiddles[4 * j], std::cos(phi), 1e-7);
        EXPECT_NEAR(twiddles[4 * j + 1], -std::sin(phi), 1e-7);
        EXPECT_NEAR(twiddles[4 * j + 2], std::cos(3 * phi), 1e-7);
        EXPECT_NEAR(twiddles[4 * j + 3], -std::sin(3 * phi), 1e-7);
    }
}

TEST(FftPlans, OutOfRangeSizesGiveNoPlanAndNullDataIsIgnored) {
    // Both plan types throw invalid_argument for these exponents, and a transform given null data
    // must return without touching memory.
    for (int m : {0, 32, -3}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        EXPECT_THROW(ComplexFft{m}, std::invalid_argument);
        EXPECT_THROW(RealFft{m}, std::invalid_argument);
    }
    ComplexFft(1).transform(nullptr, FftDirection::Forward);
    RealFft(1).transform(nullptr, FftDirection::InverseScaled);
}

// A plan moved elsewhere transforms as the one it was made as.
TEST(FftPlans, MovedPlansKeepTheirSizeAndResults) {
    ComplexFft c(5);
    RealFft r(6);
    std::vector<ComplexFft> complexPlans;
    // Moving into a vector and moving by construction must both keep size and tables, checked
    // against freshly built plans below.
    complexPlans.push_back(std::move(c));
    RealFft realPlan = std::move(r);
    EXPECT_EQ(complexPlans[0].size(), 32);
    EXPECT_EQ(complexPlans[0].log2Size(), 5);
    EXPECT_EQ(realPlan.size(), 64);
    EXPECT_EQ(realPlan.log2Size(), 6);

    const std::vector<float> in = randomFloats(64, 17);
    std::vector<float> moved = in, fresh = in;
    complexPlans[0].transform(moved.data(), FftDirection::Forward);
    ComplexFft(5).transform(fresh.data(), FftDirection::Forward);
    EXPECT_EQ(moved, fresh);
    moved = fresh = in;
    realPlan.transform(moved.data(), FftDirection::Forward);
    RealFft(6).transform(fresh.data(), FftDirection::Forward);
    EXPECT_EQ(moved, fresh);
}

// Bins 1 .. n/2-1 exactly as the DFT of the real signal; element 0 the DC
// sum, element 1 zero.
TEST_P(FftKernels, RealMatchesDirectDft) {
    // The real plan packs n/2 complex bins into n floats: element 0 holds the DC sum, element 1 is
    // expected to be zero, and bins 1..n/2-1 follow as interleaved pairs.
    for (int m = 1; m <= 12; ++m) {
        SCOPED_TRACE("m = " + std::to_string(m));
        const RealFft plan(m);
        const size_t n = size_t(1) << m;
        ASSERT_EQ(plan.size(), int64_t(n));
        const std::vector<float> in = randomFloats(n, 555 + m);
        std::vector<cd> x(in.begin(), in.end());
        std::vector<cd> want = directDft(x, -1);
        want.resize(n / 2);
        for (double scale : {1.0, 1.0 / n}) {
            std::vector<float> data = in;
            plan.transform(data.data(),
                           scale == 1.0 ? FftDirection::Forward : FftDirection::ForwardScaled);
            EXPECT_EQ(data[1], 0.0f);
            std::vector<cd> w = want;
            for (auto& v : w)
                v *= scale;
            // The DC tolerance grows as sqrt(n) because it is the sum of n random values whose
            // rounding errors add up.
            EXPECT_NEAR(data[0], w[0].real(), 1e-5 * std::sqrt(double(n)));
            // Puts the DC imaginary part (zero for real input) in element 1 so relError can read
            // the buffer as n/2 ordinary complex bins.
            data[1] = float(w[0].imag());
            EXPECT_LT(relError(data.data(), w), kTol);
        }
    }
}

// The filter's spectrum multiply, including the tail beyond whole vectors.
TEST_P(FftKernels, ComplexMultiplyIsElementwise) {
    // 13 is odd and prime, so it is no multiple of any vector width and the leftover elements are
    // multiplied too.
    const int n = 13;
    std::vector<float> a = randomFloats(2 * n, 5), b = randomFloats(2 * n, 6), got = a;
    detail::complexMultiply(got.data(), b.data(), n);
    for (int i = 0; i < n; ++i) {
        const std::complex<float> want = std::complex<float>(a[2 * i], a[2 * i + 1]) *
                                         std::complex<float>(b[2 * i], b[2 * i + 1]);
        EXPECT_NEAR(got[2 * i], want.real(), 1e-6) << i;
        EXPECT_NEAR(got[2 * i + 1], want.imag(), 1e-6) << i;
    }
}

TEST(RealFft, ConstantSignalGivesOnlyTheDcSum) {
    const RealFft plan(9);
    std::vector<float> data(512, 1.0f);
    plan.transform(data.data(), FftDirection::Forward);
    // 512 ones sum to exactly 512; every other bin of a constant is zero up to rounding.
    EXPECT_FLOAT_EQ(data[0], 512.0f);
    for (size_t i = 1; i < data.size(); ++i)
        ASSERT_NEAR(data[i], 0.0f, 1e-4) << i;
}

TEST(FftTables, BitReverseTable) {
    std::vector<int32_t> t(8);
    initBitReverseTable(t.data(), 3);
    // Entry i is i with its 3 bits reversed: 1 = 001 becomes 100 = 4, 3 = 011 becomes 110 = 6.
    EXPECT_EQ(t, (std::vector<int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    std::vector<int32_t> big(1024);
    initBitReverseTable(big.data(), 10);
    // Reversing bits twice gives the index back, so the table must be its own inverse.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(big[big[i]], i);
    // 1 reversed over 10 bits sets only the top bit, 2^9 = 512.
    EXPECT_EQ(big[1], 512);
}
