// SPDX-License-Identifier: MIT
// A spectrum analyser: windows a block of samples, runs the real FFT, turns
// the bins into one value per screen column on a linear or logarithmic
// frequency axis and a linear or decibel amplitude axis, smooths them, holds
// peaks, and draws dots, lines, vertical lines, bars, peak bars or a
// scrolling trace into an image of its own size.
//
// Threads: processSpectrumData runs on the thread that delivers the data (the
// main thread in the player); the ticks of the peak timer that fell due
// are applied there too; properties are set from the main thread. One lock of the analyser (the
// canvas lock) guards the state and the image; whoever shows the image takes
// it through withImage(). The FFT plan, the window table and every work
// array are made when the length or the size changes, so analysing and
// drawing allocate nothing. The events are called on the delivering thread,
// outside the lock.
#pragma once

#include "dsp/Fft.h"
#include "stream/VisualFeed.h"
#include "vis/Image.h"
#include "vis/PeakTimer.h"
#include "vis/Smoothing.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vis {

class SpectrumError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SpectrumAnalyser : public stream::SpectrumVisual {
  public:
    // Blank is one past the last display kind: only the cleared background.
    enum class Kind { Dots, Lines, VLines, Bars, Peaks, Scroll, Blank };
    // Spectral tilt in dB per octave, 0 dB at the reference frequency.
    enum class Gain { None, Db3, Db6, Db9, Db12 };
    static constexpr int kMaxLength = 4096;

    // Default size 194 x 89. The peak timer must outlive the analyser.
    explicit SpectrumAnalyser(PeakTimer& peakTimer = PeakTimer::shared());
    ~SpectrumAnalyser() override;

    // ---- Size and image ----
    void setSize(int width, int height);
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    void withImage(const std::function<void(const Image&)>& fn) const;
    // The part of the image drawn since the last call (empty: nothing).
    Rect takeDirty();
    void setVisible(bool v) { visible_ = v; }

    // ---- Properties (main thread; clamped or ignored as noted) ----
    bool enabled() const { return enabled_; }
    void setEnabled(bool v);
    Kind kind() const { return kind_; }
    void setKind(Kind k);
    void setKindNumber(int k); // 0 .. 6, others ignored
    int fftLength() const { return length_; }
    void setFftLength(int n); // 8 .. 4096, then the power of two not above it
    int sampleRate() const { return sampleRate_; }
    void setSampleRate(int hz); // 8000 .. 100000
    int window() const { return window_; }
    void setWindow(int kind); // dsp::Window numbers
    bool logFreq() const { return logFreq_; }
    void setLogFreq(bool v);
    bool logAmp() const { return logAmp_; }
    void setLogAmp(bool v);
    Gain gain() const { return gain_; }
    void setGain(Gain g);
    int refFreq() const { return refFreq_; }
    void setRefFreq(int hz); // 1 .. 44100
    DecayMode decayMode() const { return decayMode_; }
    void setDecayMode(DecayMode m);
    int decay() const { return decay_; }
    void setDecay(int v); // 1 .. 16
    int verticalScale() const { return verticalScale_; }
    void setVerticalScale(int percent); // 1 .. 500
    int frequencyScale() const { return frequencyScale_; }
    void setFrequencyScale(int z); // 1 .. 16, down to a power of two
    SampleBits bitLength() const { return bits_; }
    void setBitLength(SampleBits b) { bits_ = b; }
    SampleMode mode() const { return mode_; }
    void setMode(SampleMode m) { mode_ = m; }
    Channel channel() const { return channel_; }
    void setChannel(Channel c) { channel_ = c; }
    Rgb barColor(int zone) const { return barColor_[clampZone(zone)]; } // zone 1..3
    void setBarColor(int zone, Rgb c);
    Rgb inactiveColor(int zone) const { return inactiveColor_[clampZone(zone)]; }
    void setInactiveColor(int zone, Rgb c);
    Rgb gridColor() const { return gridColor_; }
    void setGridColor(Rgb c);
    Rgb backgroundColor() const { return background_; }
    void setBackgroundColor(Rgb c);
    int point1() const { return point1_; }
    void setPoint1(int v); // 1 .. 100, others ignored
    int point2() const { return point2_; }
    void setPoint2(int v);
    bool drawInactive() const { return drawInactive_; }
    void setDrawInactive(bool v);
    bool inactiveDotted() const { return inactiveDotted_; }
    void setInactiveDotted(bool v);
    bool activeDotted() const { return activeDotted_; }
    void setActiveDotted(bool v);
    int space() const { return space_; }
    void setSpace(int v); // 0 .. 5, others ignored
    int spotSpace() const { return spotSpace_; }
    void setSpotSpace(int v); // 0 .. 10, others ignored
    int spotHeight() const { return spotHeight_; }
    void setSpotHeight(int v); // 1 .. height / 3, others ignored
    int numPeaks() const { return numPeaks_; }
    void setNumPeaks(int v); // 0 .. 5, others ignored
    int peakDelay() const { return peakDelay_; }
    void setPeakDelay(int v); // 0 .. 50, others ignored
    int peakSpeed() const { return peakSpeed_; }
    void setPeakSpeed(int v); // 0 .. 50, others ignored
    bool drawGrid() const { return drawGrid_; }
    void setDrawGrid(bool v);

    // ---- Events ----
    std::function<void()> onPcmOverflow;
    std::function<void()> onGainOverflow;
    // After a redraw that changed pixels (the dirty part is in takeDirty()).
    std::function<void()> onDrawn;
    // Asked for data by refresh, outside the lock.
    std::function<void()> onNeedData;

    // Clears levels, peaks and smoothing, asks for data and redraws.
    void refresh();

    // ---- State, for tests and diagnostics ----
    int columns() const { return columns_; }
    int spotCount() const { return spotCount_; }
    // The value in pixels of the segment holding column c.
    int columnValue(int c) const;
    // The column whose bins include bin k (-1 when none).
    int columnOfBin(int k) const;
    // The 16-bit store of the last block (n values).
    int16_t storedSpectrum(int i) const { return store_[size_t(i)]; }
    int64_t redraws() const { return redraws_; }

    // ---- stream::SpectrumVisual ----
    void setFormat(const stream::WaveFormat* format) override;
    int32_t dataSize() const override;
    void resetData() override;
    void processSpectrumData(const void* data) override;
    bool settled() override;

  private:
    struct Segment {
        int first = 0, end = 0, value = 0, peak = 0, hold = 0;
    };
    struct Raised {
        bool pcmOverflow = false, gainOverflow = false, drawn = false;
    };
    static int clampZone(int zone) { return zone < 1 ? 0 : zone > 3 ? 2 : zone - 1; }
    // Runs a property change under the lock and shows its effect at once.
    void change(const std::function<void()>& apply);
    // Lets the peaks fall by the timer's ticks due since the last look.
    void applyPeakTicks();
    void makePlan();
    void updateGeometry();
    void updateColumns();
    void updateAmplitude();
    void updateZones();
    void resetLevels();
    void resetPeaks();
    void buildInactive();
    bool smoothing() const { return decayMode_ != DecayMode::None; }
    Raised analyse(const void* data);
    void redraw(bool force);
    void drawFrame();
    void drawBars(const Segment& s, bool topOnly);
    void drawPolyline(bool peaks);
    Rgb zoneColor(int value) const; // by height in pixels
    int spotsOf(int value) const;
    // A segment's bar width, spot k's place in it (k from 1 at the bottom)
    // and the zone (0..2) spot k lies in.
    int barWidth(const Segment& s) const { return std::max(s.end - s.first - space_, 1); }
    Rect spotRect(const Segment& s, int k) const;
    int spotZone(int k) const { return k > zone2_ ? 2 : k > zone1_ ? 1 : 0; }

    PeakTicks peakTicks_;
    mutable std::mutex lock_;
    Image image_, inactive_;
    Rect dirty_;
    bool visible_ = true;

    bool enabled_ = true;
    Kind kind_ = Kind::Bars;
    int length_ = 128, log2Length_ = 7;
    int sampleRate_ = 11025;
    int window_ = 1;
    bool logFreq_ = false, logAmp_ = false;
    Gain gain_ = Gain::None;
    int refFreq_ = 1000;
    DecayMode decayMode_ = DecayMode::None;
    int decay_ = 1;
    int verticalScale_ = 100, frequencyScale_ = 1;
    SampleBits bits_ = SampleBits::Bits8;
    SampleMode mode_ = SampleMode::Mono;
    Channel channel_ = Channel::Both;
    Rgb barColor_[3] = {colors::aqua, colors::aqua, colors::red};
    Rgb inactiveColor_[3] = {colors::teal, colors::teal, colors::maroon};
    Rgb gridColor_ = colors::gray;
    Rgb background_ = colors::black;
    int point1_ = 50, point2_ = 85;
    bool drawInactive_ = true, inactiveDotted_ = false, activeDotted_ = false;
    int space_ = 1, spotSpace_ = 1, spotHeight_ = 1;
    int numPeaks_ = 1, peakDelay_ = 20, peakSpeed_ = 0;
    bool drawGrid_ = false;

    // Transform.
    std::unique_ptr<dsp::RealFft> plan_;
    std::vector<int32_t> windowTable_;
    std::vector<int32_t> samples_;
    std::vector<float> work_;
    std::vector<int16_t> store_;
    // Amplitude.
    std::vector<int32_t> levels_, offsets_;
    int order_ = 0;           // differencing order h
    bool halfOctave_ = false; // g3: 3 dB per octave
    double lambda_ = 0.0;
    // Smoothing per bin.
    std::vector<float> smoothed_;
    std::vector<int64_t> sums_;
    std::vector<int32_t> history_; // 32 rows of kMaxLength / 2
    int historyPos_ = 0, historyFill_ = 0, historyLength_ = 1;
    float factor_ = 0.01f;
    // Geometry and columns.
    int columns_ = 4, height_ = 4, spotCount_ = 1;
    int zone1_ = 0, zone2_ = 0; // thresholds: pixels, or spots for bars
    double startFreq_ = 1.0;
    std::vector<int> firstBin_, endBin_;
    std::vector<uint32_t> multiplier_;
    int shift_ = 0;
    std::vector<Segment> segments_;
    int segmentCount_ = 0;
    // What the image shows, so that an unchanged frame is not drawn again.
    std::vector<int> drawnValue_, drawnPeak_;
    bool drawnValid_ = false;
    int blankScrolls_ = 0;
    int64_t redraws_ = 0;
};

} // namespace vis
