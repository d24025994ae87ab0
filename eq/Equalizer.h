// SPDX-License-Identifier: MIT
// The equalizer stream component, its bands (TMMEQFilter) and their list
// (TMMEQFilterList), which is also the preset file.
//
// Threads: properties, the filter list and its items, Open/Close/Start and
// the preset files belong to the main thread. BufferLoad/BufferReady run on
// the thread that services the wave output; they read Enabled and Channel
// (atomics) and use the audio filter under the component's filter lock, which
// the main thread takes only to replace or free that filter. OnPcmOverflow
// is delivered in the main thread; the processing thread waits for it.
#pragma once

#include "dsp/FftFilter.h"
#include "eq/EqPresetFile.h"
#include "stream/StreamComponent.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TMMEqualizer;

class EMMEqualizerError : public EMMDSPError {
  public:
    using EMMDSPError::EMMDSPError;
};

// One band: edges in Hz and a gain in dB.
class TMMEQFilter : public TStreamable {
  public:
    std::string ClassName() const override { return "TMMEQFilter"; }

    virtual void WriteData(TStream& stream) const;
    virtual void ReadData(TStream& stream);
    virtual void Changed();

    float F1() const { return FF1; }
    float F2() const { return FF2; }
    float Gain() const { return FGain; }
    bool Enabled() const { return FEnabled; }

    // Stores all three and calls Changed when any of them differs.
    void SetValues(float f1, float f2, float gain);
    // 0 = F1, 1 = F2, 2 = Gain; any other index changes nothing.
    void SetValue(int index, float value);
    void SetEnabled(bool value);

    std::function<void(TMMEQFilter* sender)> OnChange;

  private:
    float FF1 = 0.0f;
    float FF2 = 0.0f;
    float FGain = 0.0f;
    bool FEnabled = true;
};

// The equalizer's bands, streamed as the "EQU" preset format.
class TMMEQFilterList : public TObjectList {
  public:
    explicit TMMEQFilterList(TMMEqualizer* owner);

    TMMEQFilter* Items(int index) const { return static_cast<TMMEQFilter*>(Get(index)); }
    TMMEqualizer* Owner() const { return FOwner; }

    // Adds and connects the item's OnChange to the owner; takes ownership.
    int Add(TStreamable* item) override;
    // Replaces the items by copies of source's (null empties the list).
    void Assign(const TMMEQFilterList* source);
    // Errors: EStreamError "Invalid Object stream" for a wrong header, a
    // negative length or count, or a band whose edges lie outside
    // 0..SampleRate/2 or whose numbers are not finite; EClassNotFound for an
    // unknown class; EReadError when the data ends early (also for lengths
    // beyond the end, before anything is allocated for them).
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;

  private:
    TMMEqualizer* FOwner;
};

class TMMEqualizer : public TMMDSPComponent {
  public:
    TMMEqualizer();
    ~TMMEqualizer() override;

    bool PublishesInput() const override { return true; }
    bool PublishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    bool Enabled() const { return FEnabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool value);
    int SampleRate() const { return FSampleRate; }
    // Clamped to 4000..100000 Hz.
    void SetSampleRate(int value);
    int FFTLength() const { return FFFTLength; }
    // Clamped to 8..4096 and rounded down to a power of two; the audio
    // filter itself uses at most 1024. Throws std::bad_alloc when the new
    // audio filter cannot be made.
    void SetFFTLength(int value);
    const std::string& Description() const { return FDescription; }
    void SetDescription(const std::string& value) { FDescription = value; }
    TMMEQFilterList& Filters() { return FFilters; }
    const TMMEQFilterList& Filters() const { return FFilters; }
    void SetFilters(const TMMEQFilterList* value) { FFilters.Assign(value); }
    int Channel() const { return FChannel.load(std::memory_order_relaxed); }
    void SetChannel(int value) { FChannel.store(value, std::memory_order_relaxed); }
    int Window() const { return FWindow; }
    void SetWindow(int value);
    void Assign(const TMMEqualizer& source);

    std::function<void(TMMEqualizer* sender)> OnChange;
    std::function<void(TMMEqualizer* sender)> OnPcmOverflow;

    // Design mode lets any format through (the form editor's view).
    bool Designing = false;

    // ---- Operations ----
    virtual void UpdateFilters();
    virtual void Changed();
    virtual void PcmOverflow();

    void ChangePWaveFormat(const WAVEFORMATEX* format) override;
    void Open() override;
    void Close() override;
    void Start() override;
    void BufferLoad(PWaveHdr hdr, bool& moreBuffers) override;
    void BufferReady(PWaveHdr hdr) override;

    // ---- Response display ----
    // A spectrum analyser shows the curve by asking for the filter's impulse
    // response. Switching the display on builds the display filter (16-bit
    // mono at SampleRate, FFTLength, 8192-byte buffers); off frees it.
    void SetResponseDisplay(bool on);
    bool ResponseDisplay() const { return FDisplayFilter != nullptr; }
    static constexpr int kResponseBufferBytes = 16386;
    // Fills buffer (kResponseBufferBytes bytes) with the impulse 21500
    // filtered by the current bands; dataLength is the analyser's data length
    // in bytes. Nothing happens without the display.
    void DrawResponse(int16_t* buffer, int dataLength);

    bool Prepared() const { return FPrepared; }
    bool Updating() const { return FUpdating; }
    // The audio filter (null while not prepared), for tests and diagnostics.
    const TMMFFTFilter* AudioFilter() const { return FAudioFilter; }

  private:
    friend class TMMEQFilterList;
    void Prepare();
    void ReleaseAudioFilter();
    void Process(PWaveHdr hdr);
    void FilterChanged(TMMEQFilter* filter);
    void ListChanged();
    void RebuildDisplayFilter();
    void ApplyBands(TMMFFTFilter* filter);

    TMMEQFilterList FFilters{this};
    std::atomic<bool> FEnabled{true};
    int FSampleRate = 4000;
    int FFFTLength = 256;
    std::string FDescription = "Untitled";
    std::atomic<int> FChannel{chBoth};
    int FWindow = fwHamming;

    bool FUpdating = false;
    bool FPrepared = false;
    bool FDisplayWanted = false;
    TMMFFTFilter* FAudioFilter = nullptr;
    TMMFFTFilter* FDisplayFilter = nullptr;
    int32_t FFilterBufferSize = 0;
    // Guards FAudioFilter/FPrepared against the processing thread while the
    // main thread replaces or frees the filter. Taken before the filter's
    // own lock, never the other way round.
    std::mutex FFilterLock;
};

// The player's equalizer: 44100 Hz, FFT length 1024 and the ten bands at
// 0 dB (0-120, 120-250, 250-460, 460-800, 800-2000, 2000-4500, 4500-9000,
// 9000-13000, 13000-18025, 18025-22050 Hz), description "Untitled".
void SetDefaultEqualizerBands(TMMEqualizer& eq);

// Makes sure TMMEQFilter is in the class registry (also done when the unit
// is initialised).
void RegisterEQClasses();
