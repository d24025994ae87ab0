// SPDX-License-Identifier: MIT
// A level meter: a bar of LED-like spots showing the momentary level of one
// channel, with a held peak, drawn into an image of its own size.
//
// Threads: processLevelData runs on the thread that delivers the data (the
// main thread in the player); the ticks of the peak timer that fell due
// are applied there too; properties are set from the main thread. One lock of the meter (the
// canvas lock) guards the state and the image; whoever shows the image takes
// it through withImage(). Measuring and drawing allocate nothing; resizing
// does. The events are called on the delivering thread, outside the lock.
#pragma once

#include "stream/VisualFeed.h"
#include "vis/Image.h"
#include "vis/PeakTimer.h"
#include "vis/Smoothing.h"

#include <functional>
#include <mutex>
#include <stdexcept>

namespace vis {

class LevelMeterError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class LevelMeter : public stream::LevelVisual {
  public:
    enum class Kind { Horizontal, Vertical };
    enum class Direction { Normal, Reversed };
    static constexpr int32_t kFullScale = 32767;

    // Default size 200 x 17. The peak timer must outlive the meter.
    explicit LevelMeter(PeakTimer& peakTimer = PeakTimer::shared());
    ~LevelMeter() override;

    // ---- Size and image ----
    void setSize(int width, int height);
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    // Runs fn with the image under the canvas lock.
    void withImage(const std::function<void(const Image&)>& fn) const;
    // The part of the image drawn since the last call (empty: nothing).
    Rect takeDirty();
    // Visible in the window: a hidden meter measures nothing.
    void setVisible(bool v) { visible_ = v; }

    // ---- Properties (main thread; setters clamp or ignore as noted) ----
    bool enabled() const { return enabled_; }
    void setEnabled(bool v);
    Kind kind() const { return kind_; }
    void setKind(Kind k); // swaps width and height when the long side must turn
    Direction direction() const { return direction_; }
    void setDirection(Direction d);
    Rgb barColor(int zone) const { return barColor_[clampZone(zone)]; } // zone 1..3
    void setBarColor(int zone, Rgb c);
    Rgb inactiveColor(int zone) const { return inactiveColor_[clampZone(zone)]; }
    void setInactiveColor(int zone, Rgb c);
    bool activeDotted() const { return activeDotted_; }
    void setActiveDotted(bool v);
    bool inactiveDotted() const { return inactiveDotted_; }
    void setInactiveDotted(bool v);
    int point1() const { return point1_; }
    void setPoint1(int v); // 1..100
    int point2() const { return point2_; }
    void setPoint2(int v); // 1..100
    int spotSpace() const { return spotSpace_; }
    void setSpotSpace(int v); // 0..10
    int spotWidth() const { return spotWidth_; }
    void setSpotWidth(int v); // 1..bar length / 3
    SampleBits bitLength() const { return bits_; }
    void setBitLength(SampleBits b);
    SampleMode mode() const { return mode_; }
    void setMode(SampleMode m);
    Channel channel() const { return channel_; }
    void setChannel(Channel c) { channel_ = c; }
    int gain() const { return gain_; }
    void setGain(int v); // -8..32, others ignored
    int samples() const { return samples_; }
    void setSamples(int v); // at least 1
    int sensitivity() const { return sensitivity_; }
    void setSensitivity(int v); // -90..-9 dB
    bool logAmp() const { return logAmp_; }
    void setLogAmp(bool v) { logAmp_ = v; }
    int numPeaks() const { return numPeaks_; }
    void setNumPeaks(int v); // 0..5; 0 stops the peaks
    int peakDelay() const { return peakDelay_; }
    void setPeakDelay(int v); // 0..50 double ticks
    int peakSpeed() const { return peakSpeed_; }
    void setPeakSpeed(int v); // 0..50 ticks per spot
    DecayMode decayMode() const { return decayMode_; }
    void setDecayMode(DecayMode m);
    int decay() const { return decay_; }
    void setDecay(int v); // 1..16
    int dcOffsetLeft() const { return dcOffsetL_; }
    void setDcOffsetLeft(int v) { dcOffsetL_ = v; }
    int dcOffsetRight() const { return dcOffsetR_; }
    void setDcOffsetRight(int v) { dcOffsetR_ = v; }
    // The reading in percent of full scale; the setter feeds it as a peak.
    int value() const;
    void setValue(int percent);

    // ---- Events ----
    std::function<void()> onPcmOverflow;
    std::function<void()> onGainOverflow;
    // Before each redraw, under the canvas lock: must not call the meter.
    std::function<void()> onPaint;
    // After a redraw that changed pixels (the dirty part is in takeDirty()).
    std::function<void()> onDrawn;
    // Draws the bar instead of the meter: image, bar rectangle, lit spots,
    // peak spot. Under the canvas lock, like onPaint.
    std::function<void(Image&, Rect, int, int)> onDrawBar;

    // ---- State, for tests and diagnostics ----
    int spotCount() const { return spots_; }
    int litSpots() const { return lit_; }
    int peakSpot();
    int lastPeak() const { return lastPeak_; }
    // Redraws so far (one per changed reading).
    int64_t redraws() const { return redraws_; }

    // ---- stream::LevelVisual ----
    void setFormat(const stream::WaveFormat* format) override;
    int32_t dataSize() const override;
    void resetData() override;
    void processLevelData(const void* data) override;
    bool settled() override;

  private:
    static int clampZone(int zone) { return zone < 1 ? 0 : zone > 3 ? 2 : zone - 1; }
    // Lets the peak fall by the timer's ticks due since the last look.
    void applyPeakTicks();
    int32_t measure(const void* data) const;
    // The level algorithm with raw peak a; returns the events to raise.
    struct Raised {
        bool gainOverflow = false, drawn = false;
    };
    Raised level(int32_t a);
    void updateGeometry();
    void drawBackground();
    void redraw();
    Rect spotRect(int k) const;
    int zoneOf(int k) const { return k > p2_ ? 2 : k > p1_ ? 1 : 0; }
    void raise(const Raised& r);

    PeakTicks peakTicks_;
    mutable std::mutex lock_;
    Image image_, background_;
    Rect dirty_;
    bool visible_ = true;

    bool enabled_ = true;
    Kind kind_ = Kind::Horizontal;
    Direction direction_ = Direction::Normal;
    Rgb barColor_[3] = {colors::aqua, colors::aqua, colors::red};
    Rgb inactiveColor_[3] = {colors::teal, colors::teal, colors::maroon};
    bool activeDotted_ = false, inactiveDotted_ = false;
    int point1_ = 50, point2_ = 85;
    int spotSpace_ = 1, spotWidth_ = 1;
    SampleBits bits_ = SampleBits::Bits8;
    SampleMode mode_ = SampleMode::Mono;
    Channel channel_ = Channel::Both;
    int gain_ = 0;
    int samples_ = 50;
    int sensitivity_ = -35;
    bool logAmp_ = true;
    int numPeaks_ = 1, peakDelay_ = 20, peakSpeed_ = 0;
    DecayMode decayMode_ = DecayMode::None;
    int decay_ = 1;
    int dcOffsetL_ = 0, dcOffsetR_ = 0;

    // Geometry.
    int spots_ = 1, firstOffset_ = 0, p1_ = 0, p2_ = 0;
    // Measurement state.
    Smoother smoother_;
    int lit_ = 0;
    int peak_ = 0, hold_ = 0;
    bool peakChanged_ = false;
    int32_t lastPeak_ = 0;
    // What the image shows now, so that a redraw touches only changed spots.
    int drawnLit_ = 0, drawnPeak_ = 0;
    bool drawnValid_ = false;
    int64_t redraws_ = 0;
};

} // namespace vis
