// SPDX-License-Identifier: MIT
#include "vis/LevelMeter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vis {

namespace {

int16_t read16(const unsigned char* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

LevelMeter::LevelMeter(PeakTimer& peakTimer) : peakTicks_(peakTimer) {
    setSize(200, 17);
}

LevelMeter::~LevelMeter() = default;

// ---- Size and image ---------------------------------------------------------

void LevelMeter::setSize(int width, int height) {
    std::lock_guard l(lock_);
    image_.resize(width, height);
    background_.resize(width, height);
    updateGeometry();
}

void LevelMeter::withImage(const std::function<void(const Image&)>& fn) const {
    std::lock_guard l(lock_);
    fn(image_);
}

Rect LevelMeter::takeDirty() {
    std::lock_guard l(lock_);
    Rect r = dirty_;
    dirty_ = {};
    return r;
}

// ---- Properties -------------------------------------------------------------

void LevelMeter::setEnabled(bool v) {
    if (v == enabled_) return;
    if (!v) {
        resetData();
        enabled_ = false;
    } else {
        enabled_ = true;
        std::lock_guard l(lock_);
        updateGeometry();
    }
}

void LevelMeter::setKind(Kind k) {
    if (k == kind_) return;
    std::lock_guard l(lock_);
    kind_ = k;
    const int w = image_.width(), h = image_.height();
    const bool turn = (k == Kind::Horizontal && h > w) || (k == Kind::Vertical && w > h);
    if (turn) {
        image_.resize(h, w);
        background_.resize(h, w);
    }
    updateGeometry();
}

void LevelMeter::setDirection(Direction d) {
    std::lock_guard l(lock_);
    direction_ = d;
    updateGeometry();
}

void LevelMeter::setBarColor(int zone, Rgb c) {
    std::lock_guard l(lock_);
    barColor_[clampZone(zone)] = c;
    updateGeometry();
}

void LevelMeter::setInactiveColor(int zone, Rgb c) {
    std::lock_guard l(lock_);
    inactiveColor_[clampZone(zone)] = c;
    updateGeometry();
}

void LevelMeter::setActiveDotted(bool v) {
    std::lock_guard l(lock_);
    activeDotted_ = v;
    updateGeometry();
}

void LevelMeter::setInactiveDotted(bool v) {
    std::lock_guard l(lock_);
    inactiveDotted_ = v;
    updateGeometry();
}

void LevelMeter::setPoint1(int v) {
    std::lock_guard l(lock_);
    point1_ = std::clamp(v, 1, 100);
    updateGeometry();
}

void LevelMeter::setPoint2(int v) {
    std::lock_guard l(lock_);
    point2_ = std::clamp(v, 1, 100);
    updateGeometry();
}

void LevelMeter::setSpotSpace(int v) {
    std::lock_guard l(lock_);
    spotSpace_ = std::clamp(v, 0, 10);
    updateGeometry();
}

void LevelMeter::setSpotWidth(int v) {
    std::lock_guard l(lock_);
    spotWidth_ = std::max(v, 1);
    updateGeometry(); // clamps to a third of the bar
}

void LevelMeter::setBitLength(SampleBits b) {
    bits_ = b;
}

void LevelMeter::setMode(SampleMode m) {
    mode_ = m;
}

void LevelMeter::setGain(int v) {
    if (v < -8 || v > 32) return;
    gain_ = v;
}

void LevelMeter::setSamples(int v) {
    samples_ = std::max(v, 1);
}

void LevelMeter::setSensitivity(int v) {
    sensitivity_ = std::clamp(v, -90, -9);
}

void LevelMeter::setNumPeaks(int v) {
    std::lock_guard l(lock_);
    applyPeakTicks();
    numPeaks_ = std::clamp(v, 0, 5);
    hold_ = 0;
}

void LevelMeter::setPeakDelay(int v) {
    std::lock_guard l(lock_);
    peakDelay_ = std::clamp(v, 0, 50);
    hold_ = 0;
}

void LevelMeter::setPeakSpeed(int v) {
    std::lock_guard l(lock_);
    peakSpeed_ = std::clamp(v, 0, 50);
    hold_ = 0;
}

void LevelMeter::setDecayMode(DecayMode m) {
    std::lock_guard l(lock_);
    decayMode_ = m;
    smoother_.configure(decayMode_, decay_);
}

void LevelMeter::setDecay(int v) {
    std::lock_guard l(lock_);
    decay_ = std::clamp(v, 1, 16);
    smoother_.configure(decayMode_, decay_);
}

int LevelMeter::value() const {
    std::lock_guard l(lock_);
    if (lit_ == 0) return 0;
    if (!logAmp_) return static_cast<int>(std::nearbyint(double(lit_) * 100.0 / spots_));
    const double s = sensitivity_;
    const double v = std::pow(10.0, (s - lit_ * s / spots_) * 0.05) * 8.0 / (gain_ + 8) * 100.0;
    return static_cast<int>(std::nearbyint(v));
}

void LevelMeter::setValue(int percent) {
    percent = std::clamp(percent, 0, 100);
    const auto a = static_cast<int32_t>(std::nearbyint(percent * 32767 * 0.01));
    Raised r;
    {
        std::lock_guard l(lock_);
        r = level(a);
    }
    raise(r);
}

bool LevelMeter::settled() {
    // As last drawn: a peak falls only with a measurement, which draws it.
    std::lock_guard l(lock_);
    return !enabled_ || (lit_ == 0 && peak_ == 0 && !peakChanged_);
}

int LevelMeter::peakSpot() {
    std::lock_guard l(lock_);
    applyPeakTicks();
    return peak_;
}

// ---- Data -------------------------------------------------------------------

void LevelMeter::setFormat(const stream::WaveFormat* format) {
    if (!stream::isValidPcmFormat(format)) throw LevelMeterError("Invalid WaveFormat");
    bits_ = format->bitsPerSample == 8 ? SampleBits::Bits8 : SampleBits::Bits16;
    mode_ = format->channels == 1 ? SampleMode::Mono : SampleMode::Stereo;
}

int32_t LevelMeter::dataSize() const {
    return frameBytes(bits_, mode_) * samples_;
}

void LevelMeter::resetData() {
    bool drawn = false;
    {
        std::lock_guard l(lock_);
        lit_ = 0;
        peak_ = 0;
        hold_ = 0;
        peakChanged_ = false;
        smoother_.reset();
        redraw();
        drawn = !dirty_.empty();
    }
    if (drawn && onDrawn) onDrawn();
}

void LevelMeter::processLevelData(const void* data) {
    if (!enabled_ || !visible_ || !data) return;
    const int32_t a = measure(data);
    Raised r;
    {
        std::lock_guard l(lock_);
        r = level(a);
    }
    if (a >= kFullScale && onPcmOverflow) onPcmOverflow();
    raise(r);
}

void LevelMeter::raise(const Raised& r) {
    if (r.gainOverflow && onGainOverflow) onGainOverflow();
    if (r.drawn && onDrawn) onDrawn();
}

int32_t LevelMeter::measure(const void* data) const {
    const auto* p = static_cast<const unsigned char*>(data);
    const int step = frameBytes(bits_, mode_);
    const bool wide = bits_ == SampleBits::Bits16;
    const bool mono = mode_ == SampleMode::Mono;
    const int sampleBytes = wide ? 2 : 1;
    int64_t a = 0;
    for (int i = 0; i < samples_; ++i, p += step) {
        const int64_t left = wide ? read16(p) : int64_t(p[0]);
        const int64_t right = mono ? left : wide ? read16(p + sampleBytes) : int64_t(p[1]);
        int64_t v;
        if (mono || channel_ == Channel::Left)
            v = left + dcOffsetL_;
        else if (channel_ == Channel::Right)
            v = right + dcOffsetR_;
        else
            v = (left + dcOffsetL_ + right + dcOffsetR_) / 2;
        if (!wide) v = (v - 128) * 256;
        a = std::max(a, std::abs(v));
    }
    return static_cast<int32_t>(std::min<int64_t>(a, INT32_MAX));
}

LevelMeter::Raised LevelMeter::level(int32_t a) {
    Raised r;
    applyPeakTicks();
    lastPeak_ = a;
    if (a == 0 && lit_ == 0 && !peakChanged_) return r;
    a = smoother_.apply(a);
    // The gain is applied in whole sample units, truncated, as the meter's
    // calibrated levels expect.
    // NOLINTNEXTLINE(bugprone-integer-division)
    const double c = double(int64_t(a) * (gain_ + 8) / 8);
    const double s = sensitivity_;
    double b;
    if (logAmp_) {
        const double db = 20.0 * std::log10(std::max(c / kFullScale, 0.000001));
        b = std::nearbyint((db - s) * spots_ / -s);
    } else {
        const double t = kFullScale / std::pow(10.0, -s * 0.05);
        b = std::nearbyint((c - t) * spots_ / (kFullScale - t));
    }
    int lit = static_cast<int>(std::clamp(b, 0.0, double(INT32_MAX / 2)));
    if (lit > spots_) {
        r.gainOverflow = true;
        lit = spots_;
    }
    if (lit >= peak_ && lit > 0 && numPeaks_ > 0) {
        peak_ = lit;
        hold_ = 2 * peakDelay_ + 1;
        peakChanged_ = true;
    }
    if (lit != lit_ || peakChanged_) {
        peakChanged_ = false;
        lit_ = lit;
        if (enabled_ && visible_) {
            redraw();
            r.drawn = !dirty_.empty();
        }
    }
    return r;
}

// Each tick: a held peak counts down its hold; then it drops at once
// (PeakSpeed 0) or falls one spot every PeakSpeed ticks.
void LevelMeter::applyPeakTicks() {
    // More ticks than a full fall takes change nothing more.
    for (int n = peakTicks_.take(enabled_ && numPeaks_ > 0, 4096); n > 0 && peak_ > 0; --n) {
        if (--hold_ > 0) continue;
        if (peakSpeed_ == 0) {
            peak_ = 0;
            hold_ = 0;
        } else {
            --peak_;
            hold_ = peakSpeed_;
        }
        peakChanged_ = true;
    }
}

// ---- Drawing ----------------------------------------------------------------

void LevelMeter::updateGeometry() {
    const bool horizontal = kind_ == Kind::Horizontal;
    const int length = horizontal ? image_.width() : image_.height();
    spotWidth_ = std::clamp(spotWidth_, 1, std::max(length / 3, 1));
    const int w = spotWidth_, s = spotSpace_;
    spots_ = std::max((length + s) / (w + s), 1);
    firstOffset_ = (length + s - spots_ * (w + s)) / 2;
    p1_ = point1_ * spots_ / 100;
    p2_ = point2_ * spots_ / 100;
    lit_ = std::min(lit_, spots_);
    peak_ = std::min(peak_, spots_);
    drawBackground();
    drawnValid_ = false;
    if (enabled_) redraw();
}

Rect LevelMeter::spotRect(int k) const {
    const bool horizontal = kind_ == Kind::Horizontal;
    const int length = horizontal ? image_.width() : image_.height();
    const int thickness = horizontal ? image_.height() : image_.width();
    const int pos = firstOffset_ + (k - 1) * (spotWidth_ + spotSpace_);
    // Normal fills from the left, or from the bottom when vertical.
    const bool fromEnd = horizontal == (direction_ == Direction::Reversed);
    const int at = fromEnd ? length - pos - spotWidth_ : pos;
    return horizontal ? Rect{at, 0, spotWidth_, thickness} : Rect{0, at, thickness, spotWidth_};
}

void LevelMeter::drawBackground() {
    background_.fill(colors::black);
    for (int k = 1; k <= spots_; ++k) {
        const Rgb c = inactiveColor_[zoneOf(k)];
        if (inactiveDotted_)
            background_.fillRectDotted(spotRect(k), c, colors::black);
        else
            background_.fillRect(spotRect(k), c);
    }
}

void LevelMeter::redraw() {
    if (onPaint) onPaint();
    const Rect all{0, 0, image_.width(), image_.height()};
    auto active = [this](int k, int lit, int peak) {
        return k <= lit || (numPeaks_ > 0 && peak > lit && k <= peak && k > peak - numPeaks_);
    };
    Rect dirty;
    if (onDrawBar) {
        image_.copyRect(background_, all);
        onDrawBar(image_, all, lit_, peak_);
        dirty = all;
    } else {
        if (!drawnValid_) {
            image_.copyRect(background_, all);
            dirty = all;
        }
        for (int k = 1; k <= spots_; ++k) {
            const bool now = active(k, lit_, peak_);
            const bool before = drawnValid_ && active(k, drawnLit_, drawnPeak_);
            if (now == before) continue;
            const Rect r = spotRect(k);
            if (!now)
                image_.copyRect(background_, r);
            else if (activeDotted_)
                image_.fillRectDotted(r, barColor_[zoneOf(k)], colors::black);
            else
                image_.fillRect(r, barColor_[zoneOf(k)]);
            dirty = dirty.united(r);
        }
    }
    drawnLit_ = lit_;
    drawnPeak_ = peak_;
    drawnValid_ = true;
    if (!dirty.empty()) {
        dirty_ = dirty_.united(dirty);
        ++redraws_;
    }
}

} // namespace vis
