// SPDX-License-Identifier: MIT
// The stream-component framework: wave format and buffer records, the base
// component with its symmetric input/output links and format propagation, the
// stream thread base, and the shared arithmetic helpers. The component that
// drives a chain is stream/ChainDriver.h.
#pragma once

#include "platform/Delivery.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace stream {

// ---- Records -------------------------------------------------------------

#pragma pack(push, 1)
// The format of a stream. extraSize bytes of format-specific data follow the
// record for formats other than PCM (none of those is played here).
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t bytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

inline constexpr uint16_t kPcmFormatTag = 1;

// A buffer of the stream, handed down the chain to be filled (pull) and up
// it once played (push). Owners that append fields of their own (the wave
// output's buffer blocks) do so with a struct that starts with this one.
struct AudioBlock {
    char* data;        // first byte of the sample data
    uint32_t capacity; // bytes at data
    uint32_t length;   // valid bytes; 0 = nothing delivered
    uint64_t user;     // the source's own value; the ring buffer carries it along
    uint32_t flags;    // owned by the audio device
};

// ---- Errors --------------------------------------------------------------

// Errors of the stream components. The messages that have numbers keep them:
// a code names one, and its text never changes.
class StreamError : public std::runtime_error {
  public:
    enum Code {
        ChangedWhileOpen = 60,
        InvalidDeviceId = 61,
        InvalidWaveFormat = 62,
        NoHeaderMemory = 64,
        HeaderNotFreed = 65,
        CannotPlayFormat = 70,
        StartFailed = 80,
        FillFailed = 81,
        UnknownError = 86,
        ThreadNotCreated = 88,
        InvalidFormat = 89,
        NoOutputDevice = 161,
        OpenFailed = 162,
        CloseFailed = 163,
    };

    using std::runtime_error::runtime_error;
    explicit StreamError(Code code) : std::runtime_error(text(code)) {}

    // The text of a code; any number without one gives UnknownError's.
    static const char* text(int code);
};

// ---- Helpers -------------------------------------------------------------

bool isValidPcmFormat(const WaveFormat* format);
void makePcmFormat(WaveFormat& format, int bits, int channels, uint32_t sampleRate);
// 0 for an absent format, 18 for PCM, else 18 + extraSize.
size_t waveFormatSize(const WaveFormat* format);

// An owned format copy: a zero-filled block of waveFormatSize bytes.
struct WaveFormatDeleter {
    void operator()(WaveFormat* p) const { ::operator delete(p); }
};
using OwnedWaveFormat = std::unique_ptr<WaveFormat, WaveFormatDeleter>;
// Null for an absent format; extraSize forced to 0 for PCM.
OwnedWaveFormat copyWaveFormat(const WaveFormat* format);

// a * b / c with a 64-bit product, rounded to nearest for positive operands.
int64_t mulDivRound(int64_t a, int64_t b, int64_t c);
int64_t bytesToMilliseconds(const WaveFormat* format, int64_t bytes);
int64_t bytesToSamples(const WaveFormat* format, int64_t bytes);
int64_t samplesToMilliseconds(const WaveFormat* format, int64_t samples);
int64_t samplesToBytes(const WaveFormat* format, int64_t samples);

// Runs fn on the main thread: from a registered stream thread it waits for
// the main thread to run it; from the main thread or any other thread it
// calls fn directly.
void callSynchronized(const std::function<void()>& fn);

// Waits ms milliseconds (nothing for ms <= 0). With processMessages on the
// main thread, queued main-thread calls run while waiting and the wait ends
// early when the application is terminating; elsewhere it sleeps.
void delayMs(int ms, bool processMessages);

// ---- Components ----------------------------------------------------------

class StreamComponent;
using BlockEvent = std::function<void(StreamComponent* sender, AudioBlock* hdr)>;
using PullEvent = std::function<void(StreamComponent* sender, AudioBlock* hdr, bool& moreBuffers)>;

// Base of every stream component. Links, formats, buffer sizes and the
// life-cycle operations are main-thread calls; pull/push run on
// whichever thread services the wave output. The base takes no locks.
//
// Each concrete class declares the links it publishes by overriding
// publishesInput/publishesOutput; only published links can be connected.
class StreamComponent {
  public:
    StreamComponent();
    virtual ~StreamComponent();
    StreamComponent(const StreamComponent&) = delete;
    StreamComponent& operator=(const StreamComponent&) = delete;

    virtual bool publishesInput() const { return false; }
    virtual bool publishesOutput() const { return false; }
    virtual bool isSoundComponent() const { return false; }

    // What a component may override. Links, formats, buffer sizes and the
    // life-cycle operations (open .. reset) are main-thread calls; push and
    // pull run on the thread that moves buffers.
    virtual void updateFormat();
    virtual void linkNotify(StreamComponent* component, bool connecting,
                            const std::string& propName);
    virtual void setInput(StreamComponent* value);
    virtual StreamComponent* input() const { return input_; }
    virtual void setOutput(StreamComponent* value);
    virtual StreamComponent* output() const { return output_; }
    virtual void setFormat(const WaveFormat* format);
    virtual void changeFormat(const WaveFormat* format);
    virtual const WaveFormat* format() const { return format_.get(); }
    virtual int32_t bufferSize() const;
    virtual void setBufferSize(int32_t bytes);
    virtual void open();
    virtual void close();
    virtual void start();
    virtual void pause();
    virtual void restart();
    virtual void stop();
    virtual void reset();
    // A played buffer handed on downstream. On the wave output's
    // played-buffer thread, which may be the sound card's: overrides must be
    // callback-safe and may not block, unless their header says otherwise.
    virtual void push(AudioBlock* hdr);
    // Fill hdr from upstream. Called by the wave output on its played-buffer
    // thread (the sound card's, in the player) and by the ring buffer's fill
    // thread for the components above it: an override below the ring buffer
    // must be callback-safe and may not block; the base is (onPull aside).
    virtual void pull(AudioBlock* hdr, bool& moreBuffers);
    virtual void setInputLink(StreamComponent* component, const std::string& propName);
    virtual void setOutputLink(StreamComponent* component, const std::string& propName);
    virtual bool canConnectInput(StreamComponent* component);
    virtual bool canConnectOutput(StreamComponent* component);

    // The published link of that name ("Input" or "Output"); published is set
    // false when the class does not publish it.
    StreamComponent* publishedLink(const std::string& propName, bool& published) const;

    // How the owner sets a chain up (main thread): beginLoading on each
    // component, then its properties and links, then loaded(), which pushes
    // the component's format down the chain. While loading, format changes
    // are kept back, so the order of the settings does not matter.
    void beginLoading() { loading_ = true; }
    virtual void loaded();
    bool loading() const { return loading_; }
    bool destroying() const { return destroying_; }

    bool opened() const { return opened_; }
    bool started() const { return started_; }
    int32_t realBufferSize() const { return realBufferSize_; }
    const std::string& inputLinkName() const { return inputLinkName_; }
    const std::string& outputLinkName() const { return outputLinkName_; }

    BlockEvent onPush;
    PullEvent onPull;

  protected:
    // Sets destroying_ and unlinks: setInput(none), setOutput(none),
    // setFormat(none). Derived destructors call it first so that the
    // unlinking still sees their overrides; the base destructor calls it again
    // harmlessly.
    void destroyLinks();

    StreamComponent* input_ = nullptr;
    StreamComponent* output_ = nullptr;
    OwnedWaveFormat format_;
    int32_t bufferSize_ = 2048;
    int32_t realBufferSize_ = 2048;
    bool opened_ = false;
    bool started_ = false;
    std::string inputLinkName_;
    std::string outputLinkName_;
    bool loading_ = false;
    bool destroying_ = false;
    bool unlinked_ = false;
};

// Base of the components' threads. Registered in the process-wide list of
// stream threads for its whole life, which is what lets callSynchronized from
// its execute() wait for the main thread.
class StreamThread : public platform::Thread {
  public:
    explicit StreamThread(StreamComponent* owner);
    ~StreamThread() override;
    StreamComponent* owner() const { return owner_; }

  protected:
    StreamComponent* owner_;
};

namespace detail {
// Registered components, in registration order (test and diagnostics use).
size_t registeredComponentCount();
} // namespace detail

} // namespace stream
