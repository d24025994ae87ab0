// SPDX-License-Identifier: MIT
#include "dsp/DeEmphasis.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace dsp {

namespace {

constexpr double kTauPole = 50e-6; // seconds
constexpr double kTauZero = 15e-6;

// The analog curve's squared magnitude at hz.
double analogPower(double hz) {
    const double w = 2 * M_PI * hz;
    return (1 + w * kTauZero * w * kTauZero) / (1 + w * kTauPole * w * kTauPole);
}

// Solves the 3x3 system m * x = r by elimination with partial pivoting.
bool solve3(double m[3][3], double r[3], double x[3]) {
    for (int i = 0; i < 3; ++i) {
        int p = i;
        for (int k = i + 1; k < 3; ++k)
            if (std::fabs(m[k][i]) > std::fabs(m[p][i])) p = k;
        if (std::fabs(m[p][i]) < 1e-300) return false;
        std::swap(m[i], m[p]);
        std::swap(r[i], r[p]);
        for (int k = 0; k < 3; ++k) {
            if (k == i) continue;
            const double f = m[k][i] / m[i][i];
            for (int j = 0; j < 3; ++j)
                m[k][j] -= f * m[i][j];
            r[k] -= f * r[i];
        }
    }
    for (int i = 0; i < 3; ++i)
        x[i] = r[i] / m[i][i];
    return true;
}

} // namespace

DeEmphasis::DeEmphasis(double sampleRate) : sampleRate_(sampleRate) {
    // |H(w)|^2 = (B0 + B1 cos w) / (1 + A cos w), with B0 = (b0^2 + b1^2) / R,
    // B1 = 2 b0 b1 / R, A = 2 a1 / R and R = 1 + a1^2: linear in B0, B1, A.
    const double match[3] = {0.0, 6750.0, 14250.0};
    double m[3][3], r[3], x[3];
    for (int i = 0; i < 3; ++i) {
        const double c = std::cos(2 * M_PI * std::min(match[i], 0.49 * sampleRate) / sampleRate);
        const double g = analogPower(match[i]);
        m[i][0] = 1;
        m[i][1] = c;
        m[i][2] = -g * c;
        r[i] = g;
    }
    if (!solve3(m, r, x) || std::fabs(x[2]) >= 1 || std::fabs(x[2]) < 1e-12) return;
    const double a = x[2];
    a1_ = (1 - std::sqrt(1 - a * a)) / a; // the root inside the unit circle: stable
    const double rr = 1 + a1_ * a1_;
    const double sum = (x[0] + x[1]) * rr, diff = (x[0] - x[1]) * rr;
    if (sum < 0 || diff < 0) {
        a1_ = 0;
        return;
    }
    // The zero inside the unit circle too (minimum phase): |b1| < |b0|.
    const double sp = std::sqrt(sum), sm = std::sqrt(diff);
    b0_ = (sp + sm) / 2;
    b1_ = (sp - sm) / 2;
    // Exactly unity at DC, so that a held level passes unchanged.
    const double dc = (b0_ + b1_) / (1 + a1_);
    b0_ /= dc;
    b1_ /= dc;
}

double DeEmphasis::analogDb(double hz) {
    return 10 * std::log10(analogPower(hz));
}

double DeEmphasis::responseDb(double hz) const {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / sampleRate_);
    return 20 * std::log10(std::abs((b0_ + b1_ * z1) / (1.0 + a1_ * z1)));
}

void DeEmphasis::process(int16_t* samples, size_t frames, int channels) {
    if (channels < 1 || channels > 2 || frames == 0) return;
    if (!primed_) {
        for (int c = 0; c < channels; ++c)
            x1_[c] = y1_[c] = samples[c];
        primed_ = true;
    }
    for (int c = 0; c < channels; ++c) {
        double x1 = x1_[c], y1 = y1_[c];
        int16_t* p = samples + c;
        for (size_t i = 0; i < frames; ++i, p += channels) {
            const double x = *p;
            const double y = b0_ * x + b1_ * x1 - a1_ * y1;
            x1 = x;
            y1 = y;
            *p = static_cast<int16_t>(std::clamp(std::nearbyint(y), -32768.0, 32767.0));
        }
        x1_[c] = x1;
        y1_[c] = y1;
    }
}

} // namespace dsp
