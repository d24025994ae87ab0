// SPDX-License-Identifier: MIT
// Digital volume: the pre-amplifier stage of the chain, and the shared PCM
// scaling routine.
#pragma once

#include "stream/StreamComponent.h"

#include <atomic>

class EMMVolumeError : public EMMDSPError {
public:
    using EMMDSPError::EMMDSPError;
};

// Scales 8- or 16-bit PCM in place by gains in units of 1/16384 (16384 =
// unity), left channel (or mono) by leftGain, right by rightGain. Samples are
// (s * g) >> 14 with an arithmetic shift (towards minus infinity) and clipped
// to the sample range; bytes that do not complete a sample frame are left as
// they are. Returns true when at least one sample was clipped. Nothing is done
// for an absent or non-PCM format, nor when the gains that apply are unity.
// Gains must stay below 65536 for 16-bit data. Any thread; no allocation.
bool ScalePCM(const WAVEFORMATEX* format, void* data, int32_t bytes, int32_t leftGain,
              int32_t rightGain);

// Scales the samples that pass through it by Volume and Panning.
// Properties: main thread. BufferLoad/BufferReady: the thread that services
// the wave output; the two gains are read there once per buffer.
class TMMVolume : public TMMDSPComponent {
public:
    TMMVolume();
    ~TMMVolume() override;

    bool PublishesInput() const override { return true; }
    bool PublishesOutput() const override { return true; }

    bool Enabled() const { return FEnabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool v) { FEnabled.store(v, std::memory_order_relaxed); }
    // Gain in units of 1/16384: 16384 unity, 0 silence, 32768 double.
    int32_t Volume() const { return FVolume; }
    void SetVolume(int32_t v);
    // 0 centre; positive attenuates the left channel, negative the right;
    // +-16384 silences that side.
    int32_t Panning() const { return FPanning; }
    void SetPanning(int32_t v);

    int32_t LeftGain() const { return FLeftGain.load(std::memory_order_relaxed); }
    int32_t RightGain() const { return FRightGain.load(std::memory_order_relaxed); }
    bool CanProcess() const { return FCanProcess.load(std::memory_order_relaxed); }

    void ChangePWaveFormat(const WAVEFORMATEX* format) override;
    void Open() override;
    void Close() override;
    void BufferLoad(PWaveHdr hdr, bool& moreBuffers) override;
    void BufferReady(PWaveHdr hdr) override;

    // Design mode lets any format through (the form editor's view).
    bool Designing = false;

private:
    void CalcGains();

    std::atomic<bool> FEnabled{true};
    int32_t FVolume = 16384;
    int32_t FPanning = 0;
    std::atomic<int32_t> FLeftGain{16384};
    std::atomic<int32_t> FRightGain{16384};
    std::atomic<bool> FCanProcess{false};
};
