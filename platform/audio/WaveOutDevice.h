// SPDX-License-Identifier: MIT
// The wave-out device layer: the operations the wave output needs from a sound
// card (device count, capabilities, format query, open with a notification
// target, prepare/unprepare, write, pause, restart, reset, close, position in
// samples, error text), and a registry of the back-ends that offer them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

// Result of every device call: 0 = success, anything else is a code that
// errorText() turns into words.
using AudioResult = int;
// The fixed codes.
struct AudioError {
    static constexpr AudioResult None = 0;
    static constexpr AudioResult Failed = 1;
    static constexpr AudioResult BadDeviceId = 2;
    static constexpr AudioResult Allocated = 4;
    static constexpr AudioResult InvalidHandle = 5;
    static constexpr AudioResult NoDriver = 6;
    static constexpr AudioResult NoMemory = 7;
    static constexpr AudioResult InvalidParam = 11;
    static constexpr AudioResult BadFormat = 32;
    static constexpr AudioResult StillPlaying = 33;
    static constexpr AudioResult Unprepared = 34;
};
// Codes of a back-end's own library (ALSA's negative errno values) are kept
// apart from the fixed ones above by this offset: code = BackendCodeBase + n.
inline constexpr AudioResult BackendCodeBase = 1000;

// The wave mapper: the system's default output.
inline constexpr int MapperId = -1;

// Standard format flags of a device's capabilities: rate (1 = 11.025 kHz,
// 2 = 22.05 kHz, 4 = 44.1 kHz), mono/stereo, 8/16 bits.
struct FormatFlag {
    enum : uint32_t {
        Mono11k8 = 0x1,
        Stereo11k8 = 0x2,
        Mono11k16 = 0x4,
        Stereo11k16 = 0x8,
        Mono22k8 = 0x10,
        Stereo22k8 = 0x20,
        Mono22k16 = 0x40,
        Stereo22k16 = 0x80,
        Mono44k8 = 0x100,
        Stereo44k8 = 0x200,
        Mono44k16 = 0x400,
        Stereo44k16 = 0x800,
        All = 0xFFF,
    };
};

struct WaveOutCaps {
    std::string name;
    uint32_t driverVersion = 0;
    uint32_t formats = 0; // FormatFlag bits
    uint16_t channels = 2;
};

// Linear PCM only: 8-bit unsigned or 16-bit signed little-endian, interleaved.
struct PcmFormat {
    uint32_t sampleRate = 44100;
    uint16_t channels = 2;
    uint16_t bitsPerSample = 16;
    uint32_t blockAlign() const { return channels * bitsPerSample / 8u; }
    uint32_t bytesPerSecond() const { return blockAlign() * sampleRate; }
};

// Flags of a buffer, set by the device.
struct BufferFlag {
    enum : uint32_t {
        Done = 0x1,     // the device has finished with the buffer
        Prepared = 0x2, // prepared, until unprepared
        InQueue = 0x10, // written and not yet returned
    };
};

// A buffer lent to the device from write() until its buffer-done
// notification. The caller owns it and keeps it (and its data) alive while
// prepared; the device only reads data[0 .. bytes) and changes flags.
struct WaveOutBuffer {
    const char* data = nullptr;
    uint32_t bytes = 0;
    std::atomic<uint32_t> flags{0};
    void* user = nullptr; // the caller's, untouched
};

enum class WaveOutMsg { OpenDone, CloseDone, BufferDone };

// The notification target. Called on the back-end's own thread (or inside
// reset()/close() on the caller's thread), never two at a time for one open
// device, buffer-done in the order the buffers were written. It may call
// write(), pause() and position() of the same device; it must not call
// reset() or close().
using WaveOutCallback = std::function<void(WaveOutMsg msg, WaveOutBuffer* buffer)>;

// One open device. Any thread, unless a call says otherwise.
class WaveOutStream {
  public:
    virtual ~WaveOutStream() = default;
    virtual AudioResult prepare(WaveOutBuffer* b) = 0;
    // AudioError::StillPlaying while b is queued.
    virtual AudioResult unprepare(WaveOutBuffer* b) = 0;
    // Queues b behind the buffers written before; b must be prepared.
    virtual AudioResult write(WaveOutBuffer* b) = 0;
    // Playback halts at once; position stays.
    virtual AudioResult pause() = 0;
    virtual AudioResult restart() = 0;
    // Returns every queued buffer (buffer-done, in order, before it returns)
    // and sets the position to 0. Not from the callback.
    virtual AudioResult reset() = 0;
    // Ends the device; AudioError::StillPlaying while buffers are queued. The
    // close-done notification comes before it returns. Not from the callback.
    virtual AudioResult close() = 0;
    // Samples played since open or the last reset (a device counter that may
    // wrap at the back-end's width).
    virtual AudioResult position(uint32_t& samples) = 0;
};

// One sound-card facility (ALSA, the virtual card). Thread-safe.
class WaveOutBackend {
  public:
    virtual ~WaveOutBackend() = default;
    virtual const char* backendName() const = 0;
    virtual int deviceCount() = 0;
    // id: MapperId or 0 .. deviceCount()-1.
    virtual AudioResult caps(int id, WaveOutCaps& out) = 0;
    // AudioError::None when the device can open the format.
    virtual AudioResult queryFormat(int id, const PcmFormat& format) = 0;
    // Opens the device; the open-done notification follows (possibly before
    // open returns). cb must stay callable until close-done.
    virtual AudioResult open(int id, const PcmFormat& format, WaveOutCallback cb,
                             std::unique_ptr<WaveOutStream>& out) = 0;
    // Text of a code returned by this back-end; "" when it has none.
    virtual std::string errorText(AudioResult code) = 0;
};

// ---- Registry ------------------------------------------------------------

using BackendFactory = std::function<std::unique_ptr<WaveOutBackend>()>;

// Adds a back-end under name (the ALSA and virtual ones are built in).
void registerBackend(const std::string& name, BackendFactory factory);
std::vector<std::string> backendNames();

// The back-end the program plays on: the one installed with setBackend, else
// the one $OPAL_AUDIO names ("alsa", "virtual"), else ALSA, even when it has
// no device: the virtual card only when chosen. Created on first use and
// kept for the process.
WaveOutBackend& currentBackend();
// Installs b (not owned; nullptr restores the automatic choice). Main thread,
// while no device is open.
void setBackend(WaveOutBackend* b);
// Creates a back-end by name; nullptr when unknown.
std::unique_ptr<WaveOutBackend> createBackend(const std::string& name);

// Fixed texts for the codes above ("" for others).
std::string standardErrorText(AudioResult code);

} // namespace platform::audio
