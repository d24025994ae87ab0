// SPDX-License-Identifier: MIT
// The equalizer stream component, its bands (EqBand) and their list
// (EqBandList), which is also the preset file.
//
// Threads: properties, the filter list and its items, Open/Close/Start/Reset
// and the preset files belong to the main thread. pull/push run on the thread
// that services the wave output (the sound card's thread in the player) and
// never wait for the main thread: they read Enabled, Channel and whether the
// bands are flat (atomics), take up a band change at the filter's next block
// (the filter hands responses over without a lock, dsp/FftFilter.h), and
// find the audio filter through an atomic pointer; when the main thread
// replaces or frees that filter, it is the main thread that waits until the
// processing thread has let go of the old one. onPcmOverflow is posted to the
// main thread: the processing thread never waits for it.
#pragma once

#include "dsp/FftFilter.h"
#include "eq/EqPresetFile.h"
#include "stream/StreamComponent.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace eq {

class Equalizer;

class EqualizerError : public stream::StreamError {
  public:
    using stream::StreamError::StreamError;
};

// One band: edges in Hz and a gain in dB.
class EqBand : public Streamable {
  public:
    std::string className() const override { return "TMMEQFilter"; }

    virtual void writeData(ByteStream& stream) const;
    virtual void readData(ByteStream& stream);
    virtual void changed();

    float f1() const { return f1_; }
    float f2() const { return f2_; }
    float gain() const { return gain_; }
    bool enabled() const { return enabled_; }

    // Stores all three and calls Changed when any of them differs.
    void setValues(float f1, float f2, float gain);
    // 0 = F1, 1 = F2, 2 = Gain; any other index changes nothing.
    void setValue(int index, float value);
    void setEnabled(bool value);

    std::function<void(EqBand* sender)> onChange;

  private:
    float f1_ = 0.0f;
    float f2_ = 0.0f;
    float gain_ = 0.0f;
    bool enabled_ = true;
};

// The equalizer's bands, streamed as the "EQU" preset format.
class EqBandList : public ObjectList {
  public:
    explicit EqBandList(Equalizer* owner);

    EqBand* items(int index) const { return static_cast<EqBand*>(get(index)); }
    Equalizer* owner() const { return owner_; }

    // Adds and connects the item's onChange to the owner; takes ownership.
    int add(Streamable* item) override;
    // Replaces the items by copies of source's (null empties the list).
    void assign(const EqBandList* source);
    // Band edges outside 0..sampleRate/2 are clamped to it.
    // Errors: ObjectStreamError "Invalid Object stream" for a wrong header, a
    // negative length or count, or a band with a NaN edge or a gain that is
    // not finite; ClassNotFoundError for an
    // unknown class; StreamReadError when the data ends early (also for lengths
    // beyond the end, before anything is allocated for them).
    void readData(ByteStream& stream) override;
    void writeData(ByteStream& stream) const override;

  private:
    Equalizer* owner_;
};

class Equalizer : public stream::StreamComponent {
  public:
    Equalizer();
    ~Equalizer() override;

    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool value);
    int sampleRate() const { return sampleRate_; }
    // Clamped to 4000..100000 Hz.
    void setSampleRate(int value);
    int fftLength() const { return fftLength_; }
    // Clamped to 8..4096 and rounded down to a power of two; the audio
    // filter itself uses at most 1024. Throws std::bad_alloc when the new
    // audio filter cannot be made.
    void setFftLength(int value);
    const std::string& description() const { return description_; }
    void setDescription(const std::string& value) { description_ = value; }
    EqBandList& filters() { return filters_; }
    const EqBandList& filters() const { return filters_; }
    void setFilters(const EqBandList* value) { filters_.assign(value); }
    int channel() const { return channel_.load(std::memory_order_relaxed); }
    void setChannel(int value) { channel_.store(value, std::memory_order_relaxed); }
    int window() const { return window_; }
    void setWindow(int value);
    void assign(const Equalizer& source);

    std::function<void(Equalizer* sender)> onChange;
    std::function<void(Equalizer* sender)> onPcmOverflow;

    // ---- Operations ----
    virtual void updateFilters();
    virtual void changed();
    virtual void pcmOverflow();

    void changeFormat(const stream::WaveFormat* format) override;
    void open() override;
    void close() override;
    // start and reset begin a new run of the pulled stream (below).
    void start() override;
    void reset() override;
    // The pulled stream is exact: a run's output frames are its input frames
    // in time, neither delayed nor cut. The filter's latency (up to
    // kLatencyFrames) is taken off the front of each run, and when the input
    // says moreBuffers false the filter's tail is flushed, so a run gives out
    // as many bytes as came in; moreBuffers goes false with the last of them.
    // With every band at 0 dB, or disabled, the output is the input, bit for
    // bit, through a delay line of the filter's latency, so switching mid-run
    // neither loses nor repeats a frame. The filter is fed whole blocks only;
    // one pull may pull the input several times. Allocates nothing (the
    // buffers are made at open); a hdr capacity above the open's buffer size
    // may be filled only in part.
    // Callback-safe, may not block (the Input's pull aside).
    void pull(stream::AudioBlock* hdr, bool& moreBuffers) override;
    // Filters in place, with the filter's own latency (a push cannot look
    // ahead). Callback-safe, may not block (the Output's push aside).
    void push(stream::AudioBlock* hdr) override;

    // The filter's latency at its longest transform, which the pulled stream
    // always keeps internally so that a change of transform length mid-run
    // keeps it time-aligned.
    static constexpr int kLatencyFrames = dsp::FftFilter::kMaxLength / 4;
    // Bytes of the run taken from the input and not yet handed on (the
    // partial block, the latency and what waits for the next pull). Any
    // thread; it falls when the pull that hands them on returns, so it may
    // briefly count short, never over.
    int64_t heldBytes() const { return held_.load(); }
    // True while every bin of the audio filter is at 0 dB (any thread).
    bool flat() const { return flat_.load(std::memory_order_relaxed); }

    // ---- Response display ----
    // A spectrum analyser shows the curve by asking for the filter's impulse
    // response. Switching the display on builds the display filter (16-bit
    // mono at sampleRate, fftLength, 8192-byte buffers); off frees it.
    void setResponseDisplay(bool on);
    bool responseDisplay() const { return displayFilter_ != nullptr; }
    static constexpr int kResponseBufferBytes = 16386;
    // Fills buffer (kResponseBufferBytes bytes) with the impulse 21500
    // filtered by the current bands; dataLength is the analyser's data length
    // in bytes. Nothing happens without the display.
    void drawResponse(int16_t* buffer, int dataLength);

    bool prepared() const { return prepared_; }
    bool updating() const { return updating_; }
    // The audio filter (null while not prepared), for tests and diagnostics.
    const dsp::FftFilter* audioFilter() const { return audioFilter_.get(); }

  private:
    friend class EqBandList;
    void prepare();
    void releaseAudioFilter();
    // Main thread: makes fresh the filter the processing thread uses and
    // returns the one it used, once the processing thread cannot be using it.
    std::unique_ptr<dsp::FftFilter> replaceAudioFilter(std::unique_ptr<dsp::FftFilter> fresh);
    // The processing thread's hold on the audio filter for one block.
    class FilterUse {
      public:
        explicit FilterUse(Equalizer& eq);
        ~FilterUse();
        FilterUse(const FilterUse&) = delete;
        FilterUse& operator=(const FilterUse&) = delete;
        dsp::FftFilter* filter = nullptr;

      private:
        Equalizer& eq_;
    };
    void process(stream::AudioBlock* hdr);
    void reportOverflow();
    void updateFlat();

    // The pulled stream, on the pulling thread.
    void beginRun();
    void feed(const char* data, uint32_t bytes);
    void filterBlock(uint64_t limit);
    void flushTail();
    void emitFiltered(const char* data, uint32_t bytes, uint64_t limit);
    uint32_t blockBytes() const { return uint32_t(dsp::FftFilter::kMaxLength) * frameBytes_; }
    void filterChanged(EqBand* filter);
    void listChanged();
    void rebuildDisplayFilter();
    void applyBands(dsp::FftFilter& filter);

    EqBandList filters_{this};
    std::atomic<bool> enabled_{true};
    int sampleRate_ = 4000;
    int fftLength_ = 256;
    std::string description_ = "Untitled";
    std::atomic<int> channel_{dsp::Channels::Both};
    int window_ = dsp::Window::Hamming;

    bool updating_ = false;
    bool prepared_ = false;
    bool displayWanted_ = false;
    std::unique_ptr<dsp::FftFilter> audioFilter_;
    std::unique_ptr<dsp::FftFilter> displayFilter_;
    int32_t filterBufferSize_ = 0;
    // audioFilter_ as the processing thread sees it, and whether it holds it
    // (replaceAudioFilter).
    std::atomic<dsp::FftFilter*> liveFilter_{nullptr};
    std::atomic<bool> filterInUse_{false};

    std::atomic<bool> flat_{true};
    float unityGain_ = 0.0f; // a bin's gain at 0 dB, as the filter keeps it
    // An overflow notice is on its way to the main thread; later clipping
    // adds nothing to it.
    std::atomic<bool> overflowPosted_{false};
    // Expires with the equalizer, so a notice posted just before its end
    // finds nothing to call.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // The pulled stream. The run is set up again by the pulling thread at
    // its next pull after start or reset (newRun_). Input gathers in block_
    // until it holds kMaxLength frames; each such block goes through the
    // filter in place and, as dry_, through a delay line of kLatencyFrames
    // (dryTail_ keeps the last frames of the previous block); the filter's
    // output waits in wetTail_ for the rest of that latency when its
    // transform is shorter. What the block gives out waits in the fifo.
    std::atomic<bool> newRun_{true};
    std::atomic<int64_t> held_{0};
    uint32_t frameBytes_ = 0;
    uint32_t chunkBytes_ = 0; // largest input pull, whole frames
    std::vector<int16_t> block_, dry_, dryTail_, wetTail_, spare_;
    uint32_t blockFill_ = 0; // bytes in block_
    std::vector<char> fifo_;
    uint32_t fifoHead_ = 0, fifoCount_ = 0;
    uint64_t inBytes_ = 0;   // input taken this run
    uint64_t outBytes_ = 0;  // output put into the fifo this run
    uint32_t skipBytes_ = 0; // latency still to drop from the front
    int wetDelay_ = -1;      // frames wetTail_ delays the filter's output by
    bool ended_ = false;     // the input said moreBuffers false
};

// The player's equalizer: 44100 Hz, FFT length 1024 and the ten bands at
// 0 dB (0-120, 120-250, 250-460, 460-800, 800-2000, 2000-4500, 4500-9000,
// 9000-13000, 13000-18025, 18025-22050 Hz), description "Untitled".
void setDefaultBands(Equalizer& eq);

// Makes sure EqBand is in the class registry (also done when the unit
// is initialised).
void registerEqClasses();

} // namespace eq
