// SPDX-License-Identifier: MIT
#include "vis/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace vis {

float decayFactor(int decay) {
    decay = std::clamp(decay, 1, 16);
    double f = 0.0001;
    for (int i = 0; i < decay; ++i)
        f = std::sqrt(f);
    return static_cast<float>(f);
}

int decayLength(int decay) {
    return std::clamp(2 * decay - 2, 1, 32);
}

void Smoother::configure(DecayMode mode, int decay) {
    mode_ = mode;
    factor_ = decayFactor(decay);
    length_ = decayLength(decay);
    reset();
}

void Smoother::reset() {
    value_ = 0.0f;
    history_.fill(0);
    position_ = 0;
    fill_ = 0;
    sum_ = 0;
}

int32_t Smoother::apply(int32_t a) {
    if (mode_ == DecayMode::None) return a;
    position_ = (position_ + 1) % length_;
    fill_ = std::min(fill_ + 1, length_);
    switch (mode_) {
    case DecayMode::StepUp:
        value_ *= factor_;
        if (float(a) > value_)
            value_ = float(a);
        else
            a = static_cast<int32_t>(value_);
        return a;
    case DecayMode::Exponential:
        value_ = value_ * factor_ + (1.0f - factor_) * float(a);
        return static_cast<int32_t>(std::floor(value_));
    case DecayMode::Uniform:
        sum_ += a - history_[size_t(position_)];
        history_[size_t(position_)] = a;
        return static_cast<int32_t>(sum_ / fill_);
    case DecayMode::None:
        break;
    }
    return a;
}

} // namespace vis
