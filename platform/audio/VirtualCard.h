// SPDX-License-Identifier: MIT
// A sound card in memory, for tests and for machines without sound hardware.
// It plays at real speed, as fast as it is fed, or on a clock the test
// advances; records every byte it played, in order, to memory and/or a WAV
// file; reports a sample position; and can be told to fail an open or a write
// or to stall.
#pragma once

#include "platform/TimerClock.h"
#include "platform/audio/WaveOutDevice.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

namespace platform::audio {

class VirtualCard : public WaveOutBackend {
  public:
    enum class Speed {
        RealTime,    // one second of audio per second of its clock (wall time)
        AsFastAsFed, // every written buffer is played at once
        Manual,      // only advance() moves the clock
    };

    struct Config {
        int devices = 1;
        Speed speed = Speed::AsFastAsFed;
        bool recordToMemory = true;
        std::string wavPath;   // "" = no file
        int positionBits = 32; // width of the device's sample counter, 8 .. 32
        uint32_t formats = FormatFlag::All;
        // The clock RealTime plays by (not owned; outlives the card's
        // devices). Null: the monotonic clock; tests pass a ManualClock.
        TimerClock* clock = nullptr;
        // RealTime only: the recording is what a listener heard, frame for
        // frame on the clock. Silence (in the device's format: 0, or 128 for
        // 8 bits) stands for every stretch of clock time in which a device
        // was open but played nothing (its queue empty, paused or stalled),
        // up to its close, and for the time from a close to the next open
        // (in the format of that open). So a gap in play shows in the
        // recording, as long as it lasted. Nothing stands for the time
        // before the first open.
        bool recordGaps = false;
    };

    // The configuration from the environment: OPAL_VIRTUAL_AUDIO_SPEED
    // (realtime | fast), OPAL_VIRTUAL_AUDIO_DEVICES (count),
    // OPAL_VIRTUAL_AUDIO_WAV (file to record to), OPAL_VIRTUAL_AUDIO_GAPS
    // (1: recordGaps); memory recording off.
    static Config configFromEnvironment();

    explicit VirtualCard(Config config);
    VirtualCard() : VirtualCard(Config{}) {}
    ~VirtualCard() override;

    const char* backendName() const override { return "virtual"; }
    int deviceCount() override;
    AudioResult caps(int id, WaveOutCaps& out) override;
    AudioResult queryFormat(int id, const PcmFormat& format) override;
    AudioResult open(int id, const PcmFormat& format, WaveOutCallback cb,
                     std::unique_ptr<WaveOutStream>& out) override;
    std::string errorText(AudioResult code) override;

    // ---- Faults (any thread, any time) ----
    // The next open fails with code (0 = off).
    void failOpen(AudioResult code) { failOpen_ = code; }
    // The write that is number n (1-based, counted over all opens from now)
    // fails with code; n = 0 turns it off.
    void failWriteAt(int n, AudioResult code = AudioError::NoMemory);
    // While stalled the card plays nothing and returns nothing, not even on
    // reset (a hung driver); close still ends it.
    void setStalled(bool s);

    // ---- Clock (Manual speed) ----
    // Advances the clock by frames sample frames of the open device and
    // returns once the card has played what that time covers and made its
    // notifications (with no device open it does nothing).
    void advance(uint64_t frames);
    void advanceMs(uint32_t ms);

    // ---- What was played ----
    std::vector<char> recorded() const;
    uint64_t recordedBytes() const;
    void clearRecording();
    // Sample frames played over the card's life (the virtual clock).
    uint64_t playedFrames() const;
    int openCount() const;
    bool deviceOpen() const;
    // The WAV file's header is brought up to date at each close; this also
    // closes the file (later plays start a new one).
    void finishWav();
    // Why the WAV file could not be written ("write /x.wav: No space left on
    // device"), or "" while every write, seek and close of it succeeded.
    // After the first failure nothing more is written to it.
    std::string wavError() const;

    struct Stream;

  private:
    void record(const char* data, uint32_t bytes, const PcmFormat& f);
    void recordSilence(uint64_t frames, const PcmFormat& f);
    void writeWavHeader();

    Config config_;
    std::atomic<AudioResult> failOpen_{0};
    std::atomic<int> writeCount_{0};
    std::atomic<int> failWriteAt_{0};
    std::atomic<AudioResult> failWriteCode_{AudioError::NoMemory};
    std::atomic<bool> stalled_{false};

    mutable std::mutex recMutex_;
    std::vector<char> memory_;
    uint64_t recordedBytes_ = 0;
    std::FILE* wav_ = nullptr;
    std::string wavError_;
    uint64_t wavDataBytes_ = 0;
    PcmFormat wavFormat_{};

    mutable std::mutex openMutex_;
    Stream* open_ = nullptr; // the open device, for advance()
    int openCount_ = 0;
    // recordGaps: when the last device closed, on its clock.
    std::optional<TimerClock::Duration> closedAt_;
    std::atomic<uint64_t> playedFrames_{0};
};

} // namespace platform::audio
