// SPDX-License-Identifier: MIT
// The FFT engine against a direct DFT in double precision, plus the window
// and bit-reversal tables.
#include "dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace dsp;

namespace {

using cd = std::complex<double>;

// Direct DFT with kernel e^(sign 2 pi i kt/n).
std::vector<cd> directDft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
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
    double num = 0, den = 0;
    for (size_t k = 0; k < want.size(); ++k) {
        num += std::norm(cd(got[2 * k], got[2 * k + 1]) - want[k]);
        den += std::norm(want[k]);
    }
    return std::sqrt(num / (den > 0 ? den : 1));
}

// float32 rounding through log2(n) stages stays well below this.
constexpr double kTol = 2e-6;

struct PlanDeleter {
    void operator()(ComplexFft* p) const { freeComplexFft(p); }
    void operator()(RealFft* p) const { freeRealFft(p); }
};

// Runs each accuracy test with every kernel this CPU has (the vector one and
// the plain fallback that other CPUs get).
class FFTKernels : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        initial_ = fftKernelName();
        if (!detail::selectKernel(GetParam())) GTEST_SKIP() << GetParam() << " not available here";
    }
    void TearDown() override { detail::selectKernel(initial_); }

  private:
    std::string initial_;
};

INSTANTIATE_TEST_SUITE_P(Kernels, FFTKernels, ::testing::Values("avx2", "generic"));

} // namespace

// Every size 2..4096 in all three directions equals the direct DFT.
TEST_P(FFTKernels, ComplexMatchesDirectDftInEveryDirection) {
    for (int m = 1; m <= 12; ++m) {
        SCOPED_TRACE("m = " + std::to_string(m));
        std::unique_ptr<ComplexFft, PlanDeleter> plan(createComplexFft(m));
        ASSERT_TRUE(plan);
        const size_t n = size_t(1) << m;
        ASSERT_EQ(plan->n, int64_t(n));
        const std::vector<float> in = randomFloats(2 * n, 1234 + m);
        std::vector<cd> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = cd(in[2 * i], in[2 * i + 1]);
        const std::vector<cd> fwd = directDft(x, -1);
        const std::vector<cd> inv = directDft(x, +1);

        struct Case {
            int direction;
            const std::vector<cd>* want;
            double scale;
        } cases[] = {{1, &fwd, 1.0}, {-2, &fwd, 1.0 / n}, {-1, &inv, 1.0 / n}, {0, &fwd, 1.0}};
        for (const Case& c : cases) {
            SCOPED_TRACE("direction " + std::to_string(c.direction));
            std::vector<float> data = in;
            doComplexFft(plan.get(), data.data(), c.direction);
            std::vector<cd> want = *c.want;
            for (auto& v : want)
                v *= c.scale;
            EXPECT_LT(relError(data.data(), want), kTol);
        }
    }
}

TEST_P(FFTKernels, ComplexForwardThenInverseReturnsInput) {
    for (int m : {1, 3, 4, 5, 10, 12, 14}) {
        std::unique_ptr<ComplexFft, PlanDeleter> plan(createComplexFft(m));
        const size_t n = size_t(1) << m;
        const std::vector<float> in = randomFloats(2 * n, 99);
        std::vector<float> data = in;
        doComplexFft(plan.get(), data.data(), 1);
        doComplexFft(plan.get(), data.data(), -1);
        for (size_t i = 0; i < 2 * n; ++i)
            ASSERT_NEAR(data[i], in[i], 1e-5) << "m = " << m << " at " << i;
    }
}

TEST(ComplexFFT, UnitImpulseGivesAllOnes) {
    std::unique_ptr<ComplexFft, PlanDeleter> plan(createComplexFft(6));
    std::vector<float> data(128, 0.0f);
    data[0] = 1.0f;
    doComplexFft(plan.get(), data.data(), 1);
    for (int k = 0; k < 64; ++k) {
        EXPECT_FLOAT_EQ(data[2 * k], 1.0f);
        EXPECT_FLOAT_EQ(data[2 * k + 1], 0.0f);
    }
}

// Rotation drift would show first in the last records of a large table.
TEST(ComplexFFT, TwiddleTableHoldsExactFactors) {
    std::unique_ptr<ComplexFft, PlanDeleter> plan(createComplexFft(16));
    const int64_t n = plan->n;
    ASSERT_EQ(plan->twiddles.size(), size_t(n));
    for (int64_t j = 0; j < n / 4; j += 97) {
        const double phi = 2 * M_PI * double(j + 1) / double(n);
        EXPECT_NEAR(plan->twiddles[4 * j], std::cos(phi), 1e-7);
        EXPECT_NEAR(plan->twiddles[4 * j + 1], -std::sin(phi), 1e-7);
        EXPECT_NEAR(plan->twiddles[4 * j + 2], std::cos(3 * phi), 1e-7);
        EXPECT_NEAR(plan->twiddles[4 * j + 3], -std::sin(3 * phi), 1e-7);
    }
}

TEST(FFTPlans, OutOfRangeSizesGiveNoPlanAndNullArgumentsAreIgnored) {
    EXPECT_EQ(createComplexFft(0), nullptr);
    EXPECT_EQ(createComplexFft(32), nullptr);
    EXPECT_EQ(createRealFft(0), nullptr);
    EXPECT_EQ(createRealFft(-3), nullptr);
    ComplexFft* c = nullptr;
    RealFft* r = nullptr;
    freeComplexFft(c);
    freeRealFft(r);
    float data[4] = {1, 2, 3, 4};
    doComplexFft(nullptr, data, 1);
    doRealFft(nullptr, data, 1);
    EXPECT_EQ(data[0], 1.0f);
    c = createComplexFft(1);
    doComplexFft(c, nullptr, 1);
    freeComplexFft(c);
    EXPECT_EQ(c, nullptr);
}

// Bins 1 .. n/2-1 exactly as the DFT of the real signal; element 0 the DC
// sum, element 1 zero.
TEST_P(FFTKernels, RealMatchesDirectDft) {
    for (int m = 1; m <= 12; ++m) {
        SCOPED_TRACE("m = " + std::to_string(m));
        std::unique_ptr<RealFft, PlanDeleter> plan(createRealFft(m));
        ASSERT_TRUE(plan);
        const size_t n = size_t(1) << m;
        const std::vector<float> in = randomFloats(n, 555 + m);
        std::vector<cd> x(in.begin(), in.end());
        std::vector<cd> want = directDft(x, -1);
        want.resize(n / 2);
        for (double scale : {1.0, 1.0 / n}) {
            std::vector<float> data = in;
            doRealFft(plan.get(), data.data(), scale == 1.0 ? 1 : -5);
            EXPECT_EQ(data[1], 0.0f);
            std::vector<cd> w = want;
            for (auto& v : w)
                v *= scale;
            EXPECT_NEAR(data[0], w[0].real(), 1e-5 * std::sqrt(double(n)));
            data[1] = float(w[0].imag());
            EXPECT_LT(relError(data.data(), w), kTol);
        }
    }
}

// The filter's spectrum multiply, including the tail beyond whole vectors.
TEST_P(FFTKernels, ComplexMultiplyIsElementwise) {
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

TEST(RealFFT, ConstantSignalGivesOnlyTheDcSum) {
    std::unique_ptr<RealFft, PlanDeleter> plan(createRealFft(9));
    std::vector<float> data(512, 1.0f);
    doRealFft(plan.get(), data.data(), 1);
    EXPECT_FLOAT_EQ(data[0], 512.0f);
    for (size_t i = 1; i < data.size(); ++i)
        ASSERT_NEAR(data[i], 0.0f, 1e-4) << i;
}

TEST(Windows, EdgeValues) {
    const int n = 256;
    struct Case {
        int kind, i;
        float want;
    } cases[] = {
        {Window::Hamming, 0, 0.08f},
        {Window::Hamming, n / 2, 1.0f},
        {Window::Hanning, 0, 0.0f},
        {Window::Blackman, n / 2, 1.0f},
        {Window::Gaussian, n / 2, 1.0f},
        {Window::Welch, n / 2, 1.0f},
        {Window::Parzen, n / 2, 1.0f},
        {Window::Parzen, 0, float(1.0 - double(n) / (n + 1))},
        {Window::Rectangular, 17, 1.0f},
        {7, 3, 1.0f},
        {-1, 3, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(fftWindowValue(c.kind, c.i, n), c.want, 1e-7)
            << "kind " << c.kind << " i " << c.i;

    std::vector<int32_t> table(n);
    initFftWindowTable(table.data(), Window::Hamming, 8);
    EXPECT_EQ(table[0], 2621);
    EXPECT_EQ(table[n / 2], 32767);
}

TEST(Windows, BitReverseTable) {
    std::vector<int32_t> t(8);
    initBitReverseTable(t.data(), 3);
    EXPECT_EQ(t, (std::vector<int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    std::vector<int32_t> big(1024);
    initBitReverseTable(big.data(), 10);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(big[big[i]], i);
    EXPECT_EQ(big[1], 512);
}
