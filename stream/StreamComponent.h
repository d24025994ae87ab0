// SPDX-License-Identifier: MIT
// The stream-component framework: wave format and buffer records, the base
// component with its symmetric Input/Output links and format propagation, the
// sound component that drives a chain, the stream thread base, and the shared
// arithmetic helpers.
#pragma once

#include "platform/Delivery.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// ---- Records -------------------------------------------------------------

#pragma pack(push, 1)
// Byte layout as stored and exchanged: 18 bytes, little-endian, no padding.
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using PWaveFormatEx = WAVEFORMATEX*;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// A stream buffer. Pointers are 64-bit here, so the header is laid out as on
// a 64-bit system (48 bytes) rather than the 32-byte 32-bit record; nothing
// reads it by byte offset. Owners that append fields of their own (the wave
// output's buffer blocks) do so with a struct that starts with this one.
struct WAVEHDR {
    char* lpData;             // first byte of the sample data
    uint32_t dwBufferLength;  // capacity in bytes
    uint32_t dwBytesRecorded; // valid bytes; 0 = nothing delivered
    uint64_t dwUser;          // not used by the stream
    uint32_t dwFlags;         // owned by the audio device
    uint32_t dwLoops;         // not used by the stream
    WAVEHDR* lpNext;          // reserved for the device
    uint64_t reserved;        // reserved for the device
};
using PWaveHdr = WAVEHDR*;

// ---- Errors --------------------------------------------------------------

// Numbered error texts of the stream components (60 ... 163); an unknown
// number gives text 86.
const char* MMErrorText(int number);

class EMMDSPError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Helpers -------------------------------------------------------------

bool IsValidPCMFormat(const WAVEFORMATEX* format);
void BuildPCMFormat(WAVEFORMATEX& format, int bits, int channels, uint32_t sampleRate);
// 0 for an absent format, 18 for PCM, else 18 + cbSize.
size_t WaveFormatSize(const WAVEFORMATEX* format);

// An owned format copy: a zero-filled block of WaveFormatSize bytes.
struct WaveFormatDeleter {
    void operator()(WAVEFORMATEX* p) const { ::operator delete(p); }
};
using OwnedWaveFormat = std::unique_ptr<WAVEFORMATEX, WaveFormatDeleter>;
// Null for an absent format; cbSize forced to 0 for PCM.
OwnedWaveFormat CopyWaveFormat(const WAVEFORMATEX* format);

// a * b / c with a 64-bit product, rounded to nearest for positive operands.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c);
int64_t BytesToMilliseconds(const WAVEFORMATEX* format, int64_t bytes);
int64_t BytesToSamples(const WAVEFORMATEX* format, int64_t bytes);
int64_t SamplesToMilliseconds(const WAVEFORMATEX* format, int64_t samples);
int64_t SamplesToBytes(const WAVEFORMATEX* format, int64_t samples);

// Runs fn on the main thread: from a registered stream thread it waits for
// the main thread to run it; from the main thread or any other thread it
// calls fn directly.
void SynchronizeDSP(const std::function<void()>& fn);

// Waits ms milliseconds (nothing for ms <= 0). With processMessages on the
// main thread, queued main-thread calls run while waiting and the wait ends
// early when the application is terminating; elsewhere it sleeps.
void DelayMs(int ms, bool processMessages);

// ---- Components ----------------------------------------------------------

class TMMDSPComponent;
using TMMBufferEvent = std::function<void(TMMDSPComponent* sender, PWaveHdr hdr)>;
using TMMBufferLoadEvent =
    std::function<void(TMMDSPComponent* sender, PWaveHdr hdr, bool& moreBuffers)>;

// Base of every stream component. Links, formats, buffer sizes and the
// life-cycle operations are main-thread calls; BufferLoad/BufferReady run on
// whichever thread services the wave output. The base takes no locks.
//
// Each concrete class declares the links it publishes by overriding
// PublishesInput/PublishesOutput; only published links can be connected.
class TMMDSPComponent {
public:
    TMMDSPComponent();
    virtual ~TMMDSPComponent();
    TMMDSPComponent(const TMMDSPComponent&) = delete;
    TMMDSPComponent& operator=(const TMMDSPComponent&) = delete;

    virtual bool PublishesInput() const { return false; }
    virtual bool PublishesOutput() const { return false; }
    virtual bool IsSoundComponent() const { return false; }

    // Virtual operations, in slot order.
    virtual void UpdateWaveFormat();
    virtual void LinkNotify(TMMDSPComponent* component, bool connecting, const std::string& propName);
    virtual void SetInput(TMMDSPComponent* value);
    virtual TMMDSPComponent* GetInput() const { return FInput; }
    virtual void SetOutput(TMMDSPComponent* value);
    virtual TMMDSPComponent* GetOutput() const { return FOutput; }
    virtual void SetPWaveFormat(const WAVEFORMATEX* format);
    virtual void ChangePWaveFormat(const WAVEFORMATEX* format);
    virtual const WAVEFORMATEX* GetPWaveFormat() const { return FPWaveFormat.get(); }
    virtual int32_t GetBufferSize() const;
    virtual void SetBufferSize(int32_t bytes);
    virtual void Open();
    virtual void Close();
    virtual void Start();
    virtual void Pause();
    virtual void Restart();
    virtual void Stop();
    virtual void Reset();
    virtual void BufferReady(PWaveHdr hdr);
    virtual void BufferLoad(PWaveHdr hdr, bool& moreBuffers);
    virtual void SetInputLink(TMMDSPComponent* component, const std::string& propName);
    virtual void SetOutputLink(TMMDSPComponent* component, const std::string& propName);
    virtual bool CanConnectInput(TMMDSPComponent* component);
    virtual bool CanConnectOutput(TMMDSPComponent* component);

    // The published link of that name ("Input" or "Output"); published is set
    // false when the class does not publish it.
    TMMDSPComponent* PublishedLink(const std::string& propName, bool& published) const;

    // The form loader's protocol: BeginLoading, set properties, Loaded (which
    // pushes the component's format down the chain).
    void BeginLoading() { FLoading = true; }
    virtual void Loaded();
    bool Loading() const { return FLoading; }
    bool Destroying() const { return FDestroying; }

    bool Opened() const { return FOpened; }
    bool Started() const { return FStarted; }
    int32_t RealBufferSize() const { return FRealBufferSize; }
    const std::string& InputLinkName() const { return FInputLinkName; }
    const std::string& OutputLinkName() const { return FOutputLinkName; }

    TMMBufferEvent OnBufferReady;
    TMMBufferLoadEvent OnBufferLoad;

protected:
    // Sets FDestroying and unlinks: SetInput(none), SetOutput(none),
    // SetPWaveFormat(none). Derived destructors call it first so that the
    // unlinking still sees their overrides; the base destructor calls it again
    // harmlessly.
    void DestroyLinks();

    TMMDSPComponent* FInput = nullptr;
    TMMDSPComponent* FOutput = nullptr;
    OwnedWaveFormat FPWaveFormat;
    int32_t FBufferSize = 2048;
    int32_t FRealBufferSize = 2048;
    bool FOpened = false;
    bool FStarted = false;
    std::string FInputLinkName;
    std::string FOutputLinkName;
    bool FLoading = false;
    bool FDestroying = false;
    bool FUnlinked = false;
};

// A component that drives its chain: Open ... Reset walk the chain (see the
// .cpp for the walk order). SharedChain is set by Open when another sound
// component lies upstream.
class TMMCustomSoundComponent : public TMMDSPComponent {
public:
    bool IsSoundComponent() const override { return true; }
    bool SharedChain() const { return FSharedChain; }

    void Open() override;
    void Close() override;
    void Start() override;
    void Pause() override;
    void Restart() override;
    void Stop() override;
    void Reset() override;

protected:
    bool FSharedChain = false;

private:
    TMMDSPComponent* FindHead(bool* sharedChain = nullptr);
    template <typename Op> void WalkDown(Op op);
};

// Base of the components' threads. Registered in the process-wide list of
// stream threads for its whole life, which is what lets SynchronizeDSP from
// its execute() wait for the main thread.
class TMMDSPThread : public platform::Thread {
public:
    explicit TMMDSPThread(TMMDSPComponent* owner);
    ~TMMDSPThread() override;
    TMMDSPComponent* Owner() const { return FOwner; }

protected:
    TMMDSPComponent* FOwner;
};

namespace streamdetail {
// Registered components, in registration order (test and diagnostics use).
size_t RegisteredComponentCount();
}
