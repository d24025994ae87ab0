// SPDX-License-Identifier: MIT
#include "vis/SpectrumAnalyser.h"

#include "dsp/Window.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vis {

namespace {

constexpr int kHistoryRows = 32;
constexpr int kScrollStep = 2;

int16_t read16(const unsigned char* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Doublings that bring v to 4096 or more, counted on from `from`.
int scaleUp(double& v, int from) {
    int s = from;
    while (v > 0.0 && v < 4096.0 && s < 48) {
        v *= 2.0;
        ++s;
    }
    return s;
}

} // namespace

SpectrumAnalyser::SpectrumAnalyser(PeakTimer& peakTimer) : peakTicks_(peakTimer) {
    constexpr size_t half = kMaxLength / 2;
    windowTable_.assign(kMaxLength, 0);
    samples_.assign(kMaxLength, 0);
    work_.assign(kMaxLength, 0.0f);
    store_.assign(kMaxLength, 0);
    levels_.assign(half, 0);
    offsets_.assign(half, 0);
    smoothed_.assign(half, 0.0f);
    sums_.assign(half, 0);
    history_.assign(size_t(kHistoryRows) * half, 0);
    factor_ = decayFactor(decay_);
    historyLength_ = decayLength(decay_);
    std::lock_guard l(lock_);
    makePlan();
    image_.resize(194, 89, background_);
    updateGeometry();
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

// ---- Size and image ---------------------------------------------------------

void SpectrumAnalyser::setSize(int width, int height) {
    bool drawn;
    {
        std::lock_guard l(lock_);
        image_.resize(width, height, background_);
        updateGeometry();
        drawn = !dirty_.empty();
    }
    if (drawn && onDrawn) onDrawn();
}

void SpectrumAnalyser::withImage(const std::function<void(const Image&)>& fn) const {
    std::lock_guard l(lock_);
    fn(image_);
}

Rect SpectrumAnalyser::takeDirty() {
    std::lock_guard l(lock_);
    Rect r = dirty_;
    dirty_ = {};
    return r;
}

// ---- Properties -------------------------------------------------------------

void SpectrumAnalyser::change(const std::function<void()>& apply) {
    bool drawn;
    {
        std::lock_guard l(lock_);
        apply();
        redraw(true);
        drawn = !dirty_.empty();
    }
    if (drawn && onDrawn) onDrawn();
}

void SpectrumAnalyser::setEnabled(bool v) {
    if (v == enabled_) return;
    if (!v) {
        bool drawn;
        {
            std::lock_guard l(lock_);
            enabled_ = false;
            resetLevels();
            image_.fill(background_);
            dirty_ = {0, 0, image_.width(), image_.height()};
            drawnValid_ = false;
            drawn = true;
        }
        if (drawn && onDrawn) onDrawn();
        return;
    }
    enabled_ = true;
    refresh();
}

void SpectrumAnalyser::setKind(Kind k) {
    change([&] {
        kind_ = k;
        updateZones();
        resetPeaks();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setKindNumber(int k) {
    if (k < 0 || k > 6) return;
    setKind(static_cast<Kind>(k));
}

void SpectrumAnalyser::setFftLength(int n) {
    n = std::clamp(n, 8, kMaxLength);
    int m = 3;
    while ((2 << m) <= n)
        ++m;
    if (m == log2Length_) return;
    change([&] {
        log2Length_ = m;
        length_ = 1 << m;
        makePlan();
        updateColumns();
        resetLevels();
    });
    if (onNeedData && enabled_) onNeedData();
}

void SpectrumAnalyser::setSampleRate(int hz) {
    hz = std::clamp(hz, 8000, 100000);
    if (hz == sampleRate_) return;
    change([&] {
        sampleRate_ = hz;
        updateColumns();
        resetLevels();
    });
}

void SpectrumAnalyser::setWindow(int kind) {
    change([&] {
        window_ = kind;
        makePlan();
    });
}

void SpectrumAnalyser::setLogFreq(bool v) {
    change([&] {
        logFreq_ = v;
        updateColumns();
        resetLevels();
    });
}

void SpectrumAnalyser::setLogAmp(bool v) {
    change([&] {
        logAmp_ = v;
        updateAmplitude();
        resetPeaks();
    });
}

void SpectrumAnalyser::setGain(Gain g) {
    change([&] {
        gain_ = g;
        updateAmplitude();
        resetPeaks();
    });
}

void SpectrumAnalyser::setRefFreq(int hz) {
    change([&] {
        refFreq_ = std::clamp(hz, 1, 44100);
        updateAmplitude();
        resetPeaks();
    });
}

void SpectrumAnalyser::setDecayMode(DecayMode m) {
    change([&] {
        decayMode_ = m;
        resetLevels();
    });
}

void SpectrumAnalyser::setDecay(int v) {
    change([&] {
        decay_ = std::clamp(v, 1, 16);
        factor_ = decayFactor(decay_);
        historyLength_ = decayLength(decay_);
        if (decayMode_ == DecayMode::Uniform) resetLevels();
    });
}

void SpectrumAnalyser::setVerticalScale(int percent) {
    change([&] {
        verticalScale_ = std::clamp(percent, 1, 500);
        updateAmplitude();
        resetPeaks();
    });
}

void SpectrumAnalyser::setFrequencyScale(int z) {
    z = std::clamp(z, 1, 16);
    int p = 1;
    while (p * 2 <= z)
        p *= 2;
    change([&] {
        frequencyScale_ = p;
        updateColumns();
        resetLevels();
    });
}

void SpectrumAnalyser::setBarColor(int zone, Rgb c) {
    change([&] {
        barColor_[clampZone(zone)] = c;
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setInactiveColor(int zone, Rgb c) {
    change([&] {
        inactiveColor_[clampZone(zone)] = c;
        buildInactive();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setGridColor(Rgb c) {
    change([&] {
        gridColor_ = c;
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setBackgroundColor(Rgb c) {
    change([&] {
        background_ = c;
        buildInactive();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setPoint1(int v) {
    if (v < 1 || v > 100) return;
    change([&] {
        point1_ = v;
        updateZones();
        buildInactive();
        resetPeaks();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setPoint2(int v) {
    if (v < 1 || v > 100) return;
    change([&] {
        point2_ = v;
        updateZones();
        buildInactive();
        resetPeaks();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setDrawInactive(bool v) {
    change([&] {
        drawInactive_ = v;
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setInactiveDotted(bool v) {
    change([&] {
        inactiveDotted_ = v;
        buildInactive();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setActiveDotted(bool v) {
    change([&] {
        activeDotted_ = v;
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setSpace(int v) {
    if (v < 0 || v > 5) return;
    change([&] {
        space_ = v;
        buildInactive();
        resetPeaks();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setSpotSpace(int v) {
    if (v < 0 || v > 10) return;
    change([&] {
        spotSpace_ = v;
        updateZones();
        buildInactive();
        resetPeaks();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setSpotHeight(int v) {
    if (v < 1 || v > std::max(height_ / 3, 1)) return;
    change([&] {
        spotHeight_ = v;
        updateZones();
        buildInactive();
        resetPeaks();
        drawnValid_ = false;
    });
}

void SpectrumAnalyser::setNumPeaks(int v) {
    if (v < 0 || v > 5) return;
    change([&] {
        applyPeakTicks();
        numPeaks_ = v;
        resetPeaks();
    });
}

void SpectrumAnalyser::setPeakDelay(int v) {
    if (v < 0 || v > 50) return;
    std::lock_guard l(lock_);
    peakDelay_ = v;
}

void SpectrumAnalyser::setPeakSpeed(int v) {
    if (v < 0 || v > 50) return;
    std::lock_guard l(lock_);
    peakSpeed_ = v;
}

void SpectrumAnalyser::setDrawGrid(bool v) {
    change([&] {
        drawGrid_ = v;
        drawnValid_ = false;
    });
}

// ---- Tables -----------------------------------------------------------------

void SpectrumAnalyser::makePlan() {
    if (!plan_ || plan_->log2Size() != log2Length_)
        plan_ = std::make_unique<dsp::RealFft>(log2Length_);
    dsp::initFftWindowTable(windowTable_.data(), window_, log2Length_);
}

void SpectrumAnalyser::updateGeometry() {
    columns_ = std::max(image_.width(), 4);
    height_ = std::max(image_.height(), 4);
    if (spotHeight_ > std::max(height_ / 3, 1)) spotHeight_ = 1;
    const size_t c = size_t(columns_) + 1;
    firstBin_.assign(c, 0);
    endBin_.assign(c, 0);
    multiplier_.assign(c, 0);
    segments_.assign(c, Segment{});
    drawnValue_.assign(c, 0);
    drawnPeak_.assign(c, 0);
    segmentCount_ = 0;
    updateZones();
    updateColumns();
    buildInactive();
    resetLevels();
    drawnValid_ = false;
    redraw(true);
}

void SpectrumAnalyser::updateZones() {
    spotCount_ = std::max((height_ + spotSpace_) / (spotHeight_ + spotSpace_), 1);
    const bool bars = kind_ == Kind::Bars || kind_ == Kind::Peaks;
    const int scale = bars ? spotCount_ : height_;
    zone1_ = point1_ * scale / 100;
    zone2_ = point2_ * scale / 100;
}

void SpectrumAnalyser::updateColumns() {
    const double n = length_, rate = sampleRate_, z = frequencyScale_;
    const int half = length_ / 2;
    if (logFreq_) {
        startFreq_ = std::clamp(startFreq_, rate / n, (rate / 2) / std::pow(n / 2, 1.0 / z));
    } else {
        startFreq_ = std::max(startFreq_, 0.0);
        if (startFreq_ + rate / (2 * z) > rate / 2)
            startFreq_ = std::max(rate / 2 - rate / (2 * z), 0.0);
    }
    const int c = columns_;
    for (int i = 0; i < c; ++i) {
        double first;
        if (logFreq_)
            first = std::floor(std::exp(std::log(0.5 * (n + 1)) * ((i - 0.45) / c) / z) * n *
                                   startFreq_ / rate +
                               0.51) -
                    1;
        else
            first = std::floor((double(i) / c) * n * 0.5 / z + (startFreq_ / rate) * n + 0.01);
        firstBin_[size_t(i)] = static_cast<int>(std::clamp(first, 0.0, double(half - 1)));
    }
    for (int i = 0; i < c; ++i) {
        int end = i + 1 < c ? firstBin_[size_t(i) + 1] : 0;
        if (end <= firstBin_[size_t(i)] + 1) end = 0;
        endBin_[size_t(i)] = end;
    }
    for (int i = c - 1; i >= 1; --i) {
        if (firstBin_[size_t(i)] == firstBin_[size_t(i) - 1]) {
            firstBin_[size_t(i)] = -1;
            endBin_[size_t(i)] = 0;
        }
    }
    // Segments: one per unmerged column, spanning the merged ones after it.
    segmentCount_ = 0;
    for (int i = 0; i < c; ++i) {
        if (firstBin_[size_t(i)] < 0) continue;
        if (segmentCount_ > 0) segments_[size_t(segmentCount_) - 1].end = i;
        segments_[size_t(segmentCount_)] = Segment{i, c, 0, 0, 0};
        ++segmentCount_;
    }
    updateAmplitude();
    resetPeaks();
}

void SpectrumAnalyser::updateAmplitude() {
    const int h = static_cast<int>(gain_) / 2;
    halfOctave_ = static_cast<int>(gain_) % 2 == 1;
    order_ = h;
    const double rate = sampleRate_, ref = refFreq_, n = length_, height = height_;
    const double tilt = rate / (2 * std::numbers::pi * ref);
    const int half = length_ / 2;
    std::fill(multiplier_.begin(), multiplier_.end(), 0u);
    if (logAmp_) {
        const double a = 819.2 * std::log2(10.0);
        const double d = 20.0 * std::log10(32768.0);
        lambda_ = height / (60.0 * a);
        const double ch = h * 20.0 * std::log10(tilt);
        const double m = a * (d - 60.0 - ch);
        for (int k = 0; k < half; ++k) {
            double t = m + 0.5;
            if (halfOctave_) t -= a * 10.0 * std::log10((k + 1) * rate / n / ref);
            offsets_[size_t(k)] = static_cast<int32_t>(std::floor(t));
        }
        double v = lambda_;
        shift_ = scaleUp(v, 0);
        std::fill(multiplier_.begin(), multiplier_.end(), static_cast<uint32_t>(std::lround(v)));
    } else {
        std::fill(offsets_.begin(), offsets_.begin() + half, 0);
        const double g =
            height / (std::sqrt(ref) * verticalScale_ / 100.0 * 32768.0) * std::pow(tilt, h);
        if (!halfOctave_) {
            double v = std::sqrt(ref) * g;
            shift_ = scaleUp(v, 4);
            std::fill(multiplier_.begin(), multiplier_.end(),
                      static_cast<uint32_t>(std::lround(v)));
        } else {
            double v = std::sqrt(rate / 2) * g;
            shift_ = scaleUp(v, 4);
            const double scaled = g * std::ldexp(1.0, shift_ - 4);
            for (int c = 0; c < columns_; ++c) {
                const int first = firstBin_[size_t(c)];
                multiplier_[size_t(c)] =
                    first < 0 ? 0u
                              : static_cast<uint32_t>(std::nearbyint(
                                    scaled * std::sqrt((first + 1) * rate / n) + 0.5));
            }
        }
    }
}

void SpectrumAnalyser::resetLevels() {
    const size_t half = size_t(length_) / 2;
    std::fill(levels_.begin(), levels_.end(), 0);
    std::fill(store_.begin(), store_.end(), int16_t(0));
    std::fill(smoothed_.begin(), smoothed_.end(), 0.0f);
    std::fill(sums_.begin(), sums_.end(), 0);
    std::fill(history_.begin(), history_.begin() + std::ptrdiff_t(size_t(kHistoryRows) * half), 0);
    historyPos_ = 0;
    historyFill_ = 0;
    for (int i = 0; i < segmentCount_; ++i)
        segments_[size_t(i)].value = 0;
    resetPeaks();
}

void SpectrumAnalyser::resetPeaks() {
    for (auto& s : segments_) {
        s.peak = 0;
        s.hold = 0;
    }
}

void SpectrumAnalyser::buildInactive() {
    inactive_.resize(image_.width(), image_.height(), background_);
    for (int i = 0; i < segmentCount_; ++i) {
        const Segment& s = segments_[size_t(i)];
        for (int k = 1; k <= spotCount_; ++k) {
            const Rect r = spotRect(s, k);
            const Rgb c = inactiveColor_[spotZone(k)];
            if (inactiveDotted_)
                inactive_.fillRectDotted(r, c, background_);
            else
                inactive_.fillRect(r, c);
        }
    }
}

// ---- Data -------------------------------------------------------------------

void SpectrumAnalyser::setFormat(const stream::WaveFormat* format) {
    if (!stream::isValidPcmFormat(format)) throw SpectrumError("Invalid WaveFormat");
    setSampleRate(static_cast<int>(format->sampleRate));
    bits_ = format->bitsPerSample == 8 ? SampleBits::Bits8 : SampleBits::Bits16;
    mode_ = format->channels == 1 ? SampleMode::Mono : SampleMode::Stereo;
}

int32_t SpectrumAnalyser::dataSize() const {
    return frameBytes(bits_, mode_) * length_;
}

void SpectrumAnalyser::resetData() {
    refresh();
}

void SpectrumAnalyser::refresh() {
    {
        std::lock_guard l(lock_);
        resetLevels();
    }
    if (enabled_ && onNeedData) onNeedData();
    bool drawn;
    {
        std::lock_guard l(lock_);
        redraw(true);
        drawn = !dirty_.empty();
    }
    if (drawn && onDrawn) onDrawn();
}

void SpectrumAnalyser::processSpectrumData(const void* data) {
    if (!enabled_ || !visible_ || !data) return;
    Raised r;
    {
        std::lock_guard l(lock_);
        r = analyse(data);
    }
    if (r.pcmOverflow && onPcmOverflow) onPcmOverflow();
    if (r.gainOverflow && onGainOverflow) onGainOverflow();
    if (r.drawn && onDrawn) onDrawn();
}

SpectrumAnalyser::Raised SpectrumAnalyser::analyse(const void* data) {
    Raised r;
    const int n = length_, half = n / 2;
    const auto* p = static_cast<const unsigned char*>(data);
    const int step = frameBytes(bits_, mode_);
    const bool wide = bits_ == SampleBits::Bits16;
    const bool mono = mode_ == SampleMode::Mono;
    const bool both = !mono && channel_ == Channel::Both;
    const int second = wide ? 2 : 1;

    // 1. One value per frame.
    for (int i = 0; i < n; ++i, p += step) {
        const int32_t left = wide ? read16(p) : int32_t(p[0]);
        int32_t v = left;
        if (!mono) {
            const int32_t right = wide ? read16(p + second) : int32_t(p[second]);
            v = channel_ == Channel::Left    ? left
                : channel_ == Channel::Right ? right
                                             : (left + right) / 2;
        }
        if (wide) {
            if (v >= (both ? 32766 : 32767) || v <= -32768) r.pcmOverflow = true;
        } else {
            if (v >= 255) r.pcmOverflow = true;
            v -= 128;
        }
        samples_[size_t(i)] = v;
    }
    // 2, 3. Differencing (samples before the block count as the first one), window.
    const int64_t windowScale = wide ? 32768 : 128;
    int32_t prev1 = samples_[0], prev2 = samples_[0];
    for (int i = 0; i < n; ++i) {
        const int32_t s = samples_[size_t(i)];
        int64_t d = s;
        if (order_ == 1)
            d = int64_t(s) - prev1;
        else if (order_ == 2)
            d = int64_t(s) + prev2 - 2 * int64_t(prev1);
        prev2 = prev1;
        prev1 = s;
        // Windowed in fixed point and truncated, as the analyser's calibrated
        // bar heights expect.
        // NOLINTNEXTLINE(bugprone-integer-division)
        work_[size_t(i)] = float(d * windowTable_[size_t(i)] / windowScale);
    }
    // 4. The transform.
    plan_->transform(work_.data(), dsp::FftDirection::Forward);
    // 5. The 16-bit store. Values beyond the range saturate: keeping only
    // their low 16 bits would draw a loud bin as a quiet one.
    const float scale = float(half);
    for (int j = 0; j < n; ++j) {
        const float v = std::trunc(work_[size_t(j)] / scale);
        store_[size_t(j)] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
    // 6. Bin levels.
    const bool smooth = smoothing();
    const bool linearLevels = !logAmp_ || smooth;
    if (smooth) {
        historyPos_ = (historyPos_ + 1) % historyLength_;
        historyFill_ = std::min(historyFill_ + 1, historyLength_);
    }
    int32_t* row = history_.data() + size_t(historyPos_) * (kMaxLength / 2);
    for (int k = 0; k < half; ++k) {
        const int64_t re = store_[size_t(2 * k)], im = store_[size_t(2 * k) + 1];
        const int64_t power = re * re + im * im; // 64 bits: no wrap to a negative sum
        int32_t level;
        if (!linearLevels) {
            level = power > 0 ? static_cast<int32_t>(std::trunc(8192.0 * std::log2(double(power)) -
                                                                offsets_[size_t(k)]))
                              : 0;
            level = std::max(level, 0);
        } else {
            int32_t m = static_cast<int32_t>(16.0 * std::sqrt(double(power)));
            float& v = smoothed_[size_t(k)];
            switch (decayMode_) {
            case DecayMode::StepUp:
                v *= factor_;
                if (float(m) > v)
                    v = float(m);
                else
                    m = static_cast<int32_t>(v);
                break;
            case DecayMode::Exponential:
                v = v * factor_ + (1.0f - factor_) * float(m);
                m = static_cast<int32_t>(std::floor(v));
                break;
            case DecayMode::Uniform:
                sums_[size_t(k)] += m - row[k];
                row[k] = m;
                m = static_cast<int32_t>(sums_[size_t(k)] / historyFill_);
                break;
            case DecayMode::None:
                break;
            }
            level = m;
        }
        levels_[size_t(k)] = level;
    }
    // 7. Column values per segment, after the peaks have fallen by the
    // timer's ticks.
    applyPeakTicks();
    for (int i = 0; i < segmentCount_; ++i) {
        Segment& s = segments_[size_t(i)];
        const int first = firstBin_[size_t(s.first)];
        const int end = endBin_[size_t(s.first)] == 0 ? first + 1 : endBin_[size_t(s.first)];
        int32_t b = 0;
        int kb = first;
        for (int k = first; k < end; ++k) {
            if (levels_[size_t(k)] > b) {
                b = levels_[size_t(k)];
                kb = k;
            }
        }
        int64_t a = 0;
        if (b >= 1) {
            if (logAmp_ && smooth) {
                const double v =
                    (2.0 * std::log(b / 16.0) * 8192.0 / std::numbers::ln2 - offsets_[size_t(kb)]) *
                    lambda_;
                a = std::max<int64_t>(static_cast<int64_t>(v), 0);
            } else {
                // 64-bit product, so a strong bin saturates the column rather than wrapping.
                a = static_cast<int64_t>((uint64_t(uint32_t(b)) * multiplier_[size_t(s.first)]) >>
                                         shift_);
            }
        }
        if (a >= height_) r.gainOverflow = true;
        s.value = static_cast<int>(std::min<int64_t>(a, INT32_MAX / 4));
        // Held peaks.
        const bool bars = kind_ == Kind::Bars || kind_ == Kind::Peaks;
        if (numPeaks_ > 0 && (kind_ == Kind::Lines || bars)) {
            const int v = bars ? spotsOf(s.value) : s.value;
            if (v >= s.peak && v > 0) {
                s.peak = v;
                s.hold = 2 * peakDelay_ + 1;
            }
        }
    }
    // 8. Redraw.
    redraw(false);
    r.drawn = !dirty_.empty();
    return r;
}

// As for the level meter, segment by segment.
void SpectrumAnalyser::applyPeakTicks() {
    const int due = peakTicks_.take(enabled_ && numPeaks_ > 0, 4096);
    for (int i = 0; i < segmentCount_ && due > 0; ++i) {
        Segment& s = segments_[size_t(i)];
        for (int n = due; n > 0 && s.peak > 0; --n) {
            if (--s.hold > 0) continue;
            if (peakSpeed_ == 0) {
                s.peak = 0;
                s.hold = 0;
            } else {
                --s.peak;
                s.hold = peakSpeed_;
            }
        }
    }
}

bool SpectrumAnalyser::settled() {
    std::lock_guard l(lock_);
    // As last drawn: peaks fall only with an analysis, which draws them.
    if (!enabled_ || kind_ == Kind::Blank) return true;
    for (int i = 0; i < segmentCount_; ++i) {
        const Segment& s = segments_[size_t(i)];
        if (s.value != 0 || (numPeaks_ > 0 && s.peak != 0)) return false;
    }
    return true;
}

int SpectrumAnalyser::columnValue(int c) const {
    std::lock_guard l(lock_);
    for (int i = 0; i < segmentCount_; ++i) {
        const Segment& s = segments_[size_t(i)];
        if (c >= s.first && c < s.end) return s.value;
    }
    return 0;
}

int SpectrumAnalyser::columnOfBin(int k) const {
    std::lock_guard l(lock_);
    for (int i = 0; i < segmentCount_; ++i) {
        const Segment& s = segments_[size_t(i)];
        const int first = firstBin_[size_t(s.first)];
        const int end = endBin_[size_t(s.first)] == 0 ? first + 1 : endBin_[size_t(s.first)];
        if (k >= first && k < end) return s.first;
    }
    return -1;
}

// ---- Drawing ----------------------------------------------------------------

int SpectrumAnalyser::spotsOf(int value) const {
    // A spot partly reached lights.
    const double spots = std::ceil(double(value) * spotCount_ / height_);
    return static_cast<int>(std::clamp(spots, 0.0, double(spotCount_)));
}

Rgb SpectrumAnalyser::zoneColor(int value) const {
    return barColor_[value > zone2_ ? 2 : value > zone1_ ? 1 : 0];
}

void SpectrumAnalyser::redraw(bool force) {
    if (!enabled_) return;
    const Rect all{0, 0, image_.width(), image_.height()};
    Rect dirty;
    if (force || !drawnValid_) {
        dirty = all;
    } else if (kind_ == Kind::Scroll) {
        bool silent = true;
        for (int i = 0; i < segmentCount_ && silent; ++i)
            silent = segments_[size_t(i)].value == 0;
        // Once the history has scrolled out, a silent trace changes nothing.
        blankScrolls_ = silent ? blankScrolls_ + 1 : 0;
        if (blankScrolls_ <= columns_ / kScrollStep + 1) dirty = all;
    } else if (kind_ != Kind::Blank) {
        int from = INT_MAX, to = -1;
        for (int i = 0; i < segmentCount_; ++i) {
            const Segment& s = segments_[size_t(i)];
            if (s.value == drawnValue_[size_t(i)] && s.peak == drawnPeak_[size_t(i)]) continue;
            // A line runs to the neighbours' centres.
            const bool line = kind_ == Kind::Lines;
            const Segment& left = segments_[size_t(std::max(i - 1, 0))];
            const Segment& right = segments_[size_t(std::min(i + 1, segmentCount_ - 1))];
            from = std::min(from, line ? left.first : s.first);
            to = std::max(to, line ? right.end : s.end);
        }
        if (to >= 0) dirty = Rect{from, 0, to - from, image_.height()};
    }
    if (dirty.empty()) return;
    drawFrame();
    for (int i = 0; i < segmentCount_; ++i) {
        drawnValue_[size_t(i)] = segments_[size_t(i)].value;
        drawnPeak_[size_t(i)] = segments_[size_t(i)].peak;
    }
    drawnValid_ = true;
    dirty_ = dirty_.united(dirty);
    ++redraws_;
}

void SpectrumAnalyser::drawFrame() {
    const bool bars = kind_ == Kind::Bars || kind_ == Kind::Peaks;
    if (kind_ == Kind::Scroll && drawnValid_)
        image_.scrollLeft(kScrollStep, background_);
    else if (bars && drawInactive_)
        image_.copyRect(inactive_, {0, 0, image_.width(), image_.height()});
    else
        image_.fill(background_);
    if (drawGrid_) {
        for (int q = 1; q < 4; ++q) {
            const int y = height_ * q / 4;
            for (int x = 0; x < image_.width(); x += 2)
                image_.setPixel(x, y, gridColor_);
            const int x = columns_ * q / 4;
            for (int yy = 0; yy < image_.height(); yy += 2)
                image_.setPixel(x, yy, gridColor_);
        }
    }
    switch (kind_) {
    case Kind::Dots:
        for (int i = 0; i < segmentCount_; ++i) {
            const Segment& s = segments_[size_t(i)];
            if (s.value <= 0) continue;
            const int y = height_ - std::min(s.value, height_);
            image_.fillRect({s.first, y, barWidth(s), 1}, zoneColor(s.value));
        }
        break;
    case Kind::Lines:
        if (numPeaks_ > 0) drawPolyline(true);
        drawPolyline(false);
        break;
    case Kind::Scroll:
        drawPolyline(false);
        break;
    case Kind::VLines: {
        const int mid = height_ / 2;
        for (int i = 0; i < segmentCount_; ++i) {
            const Segment& s = segments_[size_t(i)];
            const int half = std::min(s.value, height_) / 2;
            const int width = barWidth(s);
            for (int d = 0; d <= half && s.value > 0; ++d) {
                const Rgb c = zoneColor(2 * d);
                image_.fillRect({s.first, mid - d, width, 1}, c);
                image_.fillRect({s.first, mid + d, width, 1}, c);
            }
        }
        break;
    }
    case Kind::Bars:
    case Kind::Peaks:
        for (int i = 0; i < segmentCount_; ++i)
            drawBars(segments_[size_t(i)], kind_ == Kind::Peaks);
        break;
    case Kind::Blank:
        break;
    }
}

Rect SpectrumAnalyser::spotRect(const Segment& s, int k) const {
    const int bottom = height_ - 1 - (k - 1) * (spotHeight_ + spotSpace_);
    return {s.first, bottom - spotHeight_ + 1, barWidth(s), spotHeight_};
}

void SpectrumAnalyser::drawBars(const Segment& s, bool topOnly) {
    const int lit = spotsOf(s.value);
    auto spot = [&](int k) {
        const Rect r = spotRect(s, k);
        const Rgb c = barColor_[spotZone(k)];
        if (activeDotted_)
            image_.fillRectDotted(r, c, background_);
        else
            image_.fillRect(r, c);
    };
    // Spots from..to; touching solid spots of one zone go as one rectangle.
    auto spots = [&](int from, int to) {
        if (spotSpace_ > 0 || activeDotted_) {
            for (int k = from; k <= to; ++k)
                spot(k);
            return;
        }
        const int zoneEnds[3][2] = {{1, zone1_}, {zone1_ + 1, zone2_}, {zone2_ + 1, spotCount_}};
        for (int z = 0; z < 3; ++z) {
            const int lo = std::max(from, zoneEnds[z][0]), hi = std::min(to, zoneEnds[z][1]);
            if (lo > hi) continue;
            const Rect low = spotRect(s, lo), high = spotRect(s, hi);
            image_.fillRect({s.first, high.y, low.width, low.y + low.height - high.y},
                            barColor_[z]);
        }
    };
    if (lit >= 1) spots(topOnly ? lit : 1, lit);
    if (numPeaks_ > 0 && s.peak > 0)
        spots(std::max(s.peak - numPeaks_ + 1, 1), std::min(s.peak, spotCount_));
}

void SpectrumAnalyser::drawPolyline(bool peaks) {
    int px = 0, py = 0, pv = 0;
    for (int i = 0; i < segmentCount_; ++i) {
        const Segment& s = segments_[size_t(i)];
        const int v = std::clamp(peaks ? s.peak : s.value, 0, height_ - 1);
        const int x = (s.first + s.end) / 2, y = height_ - 1 - v;
        if (i == 0) {
            image_.line(0, y, x, y, peaks ? barColor_[1] : zoneColor(v));
        } else {
            image_.line(px, py, x, y, peaks ? barColor_[1] : zoneColor(std::max(v, pv)));
        }
        if (i == segmentCount_ - 1)
            image_.line(x, y, columns_ - 1, y, peaks ? barColor_[1] : zoneColor(v));
        px = x;
        py = y;
        pv = v;
    }
}

} // namespace vis
