// SPDX-License-Identifier: MIT
#include "stream/StreamComponent.h"

#include "platform/Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// ---- Error texts ---------------------------------------------------------

const char* MMErrorText(int number) {
    switch (number) {
    case 60: return "Change to property while device was open";
    case 61: return "Invalid DeviceID";
    case 62: return "Invalid WaveFormat";
    case 64: return "Unable to allocate memory for wave header";
    case 65: return "Unable to free header memory";
    case 70: return "The actual device can''t play this format";
    case 80: return "Unable to start device";
    case 81: return "Error filling wave buffer";
    case 88: return "Could not create thread";
    case 89: return "Invalid wave format";
    case 161: return "No wave audio playing device found";
    case 162: return "Unable to open device";
    case 163: return "Unable to close device";
    default: return "Specified error number is out of range (unknown error)";
    }
}

// ---- Helpers -------------------------------------------------------------

bool IsValidPCMFormat(const WAVEFORMATEX* f) {
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
           (f->nChannels == 1 || f->nChannels == 2) && f->nSamplesPerSec >= 4000 &&
           f->nSamplesPerSec <= 100000;
}

void BuildPCMFormat(WAVEFORMATEX& f, int bits, int channels, uint32_t sampleRate) {
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = sampleRate;
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.nBlockAlign = static_cast<uint16_t>((channels * bits) / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * sampleRate;
    f.cbSize = 0;
}

size_t WaveFormatSize(const WAVEFORMATEX* f) {
    if (!f) return 0;
    if (f->wFormatTag == WAVE_FORMAT_PCM) return sizeof(WAVEFORMATEX);
    return sizeof(WAVEFORMATEX) + f->cbSize;
}

OwnedWaveFormat CopyWaveFormat(const WAVEFORMATEX* f) {
    if (!f) return nullptr;
    size_t n = WaveFormatSize(f);
    void* block = ::operator new(n);
    std::memset(block, 0, n);
    std::memcpy(block, f, n);
    OwnedWaveFormat copy(static_cast<WAVEFORMATEX*>(block));
    if (copy->wFormatTag == WAVE_FORMAT_PCM) copy->cbSize = 0;
    return copy;
}

int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return 0;
    const int64_t p = a * b;
    const int64_t q = p / c;
    const int64_t r = p % c;
    return q + (2 * r) / c;
}

int64_t BytesToMilliseconds(const WAVEFORMATEX* f, int64_t bytes) {
    if (!f || f->nAvgBytesPerSec == 0) return 0;
    return MulDivRound(bytes, 1000, f->nAvgBytesPerSec);
}

int64_t BytesToSamples(const WAVEFORMATEX* f, int64_t bytes) {
    if (!f || f->nAvgBytesPerSec == 0) return 0;
    return MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec);
}

int64_t SamplesToMilliseconds(const WAVEFORMATEX* f, int64_t samples) {
    if (!f || f->nSamplesPerSec == 0) return 0;
    return static_cast<int64_t>(std::llround(static_cast<double>(samples) * 1000.0 / f->nSamplesPerSec));
}

int64_t SamplesToBytes(const WAVEFORMATEX* f, int64_t samples) {
    if (!f || f->nSamplesPerSec == 0) return 0;
    int64_t t = static_cast<int64_t>(
        std::llround(static_cast<double>(samples) * f->nAvgBytesPerSec / f->nSamplesPerSec));
    const int64_t align = f->nBlockAlign;
    if (align > 0 && t % align != 0) t += align - t % align;
    return t;
}

// ---- Registries ----------------------------------------------------------

namespace {

struct Registries {
    std::mutex m;
    std::vector<TMMDSPComponent*> components;
    std::vector<TMMDSPThread*> threads;
};

Registries& registries() {
    static Registries r;
    return r;
}

// The receivers of a link notification, in registration order. Taken as a
// snapshot: a receiver may unlink, which never adds or removes components.
std::vector<TMMDSPComponent*> componentSnapshot() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    return r.components;
}

TMMDSPThread* findStreamThread(std::thread::id id) {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    for (auto* t : r.threads)
        if (t->id() == id) return t;
    return nullptr;
}

} // namespace

size_t streamdetail::RegisteredComponentCount() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    return r.components.size();
}

void SynchronizeDSP(const std::function<void()>& fn) {
    if (TMMDSPThread* t = findStreamThread(std::this_thread::get_id())) {
        t->synchronize(fn);
        return;
    }
    fn();
}

void DelayMs(int ms, bool processMessages) {
    if (ms <= 0) return;
    auto& d = platform::mainDispatcher();
    if (processMessages && d.isMainThread()) {
        d.waitAndProcess(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- TMMDSPComponent -----------------------------------------------------

TMMDSPComponent::TMMDSPComponent() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.components.push_back(this);
}

TMMDSPComponent::~TMMDSPComponent() {
    DestroyLinks();
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.components.erase(std::remove(r.components.begin(), r.components.end(), this), r.components.end());
}

void TMMDSPComponent::DestroyLinks() {
    if (FUnlinked) return;
    FDestroying = true;
    SetInput(nullptr);
    SetOutput(nullptr);
    SetPWaveFormat(nullptr);
    FUnlinked = true;
}

TMMDSPComponent* TMMDSPComponent::PublishedLink(const std::string& propName, bool& published) const {
    if (propName == "Input" && PublishesInput()) {
        published = true;
        return GetInput();
    }
    if (propName == "Output" && PublishesOutput()) {
        published = true;
        return GetOutput();
    }
    published = false;
    return nullptr;
}

void TMMDSPComponent::UpdateWaveFormat() {
    if (FLoading || FDestroying) return;
    if (FInput)
        SetPWaveFormat(FInput->GetPWaveFormat());
    else if (FOutput)
        FOutput->SetPWaveFormat(GetPWaveFormat());
}

void TMMDSPComponent::LinkNotify(TMMDSPComponent* component, bool connecting, const std::string& propName) {
    // The sender is about to take over a link that points at us: drop ours
    // only when it still really is the other end of it.
    if (connecting) {
        if (component != FInput || FInputLinkName != propName) return;
    } else {
        if (component != FOutput || FOutputLinkName != propName) return;
    }
    bool published = false;
    TMMDSPComponent* back = component->PublishedLink(propName, published);
    if (!published || back != this) return;
    if (connecting)
        SetInputLink(nullptr, "");
    else
        SetOutputLink(nullptr, "");
}

void TMMDSPComponent::SetInput(TMMDSPComponent* value) {
    if (value == FInput) return;
    if (value && !CanConnectInput(value)) return;
    Stop();
    if (FInput) {
        for (auto* c : componentSnapshot()) c->LinkNotify(this, false, "Input");
        SetInputLink(nullptr, "");
        SetPWaveFormat(nullptr);
    }
    if (value) {
        for (auto* c : componentSnapshot()) c->LinkNotify(value, true, "Output");
        SetInputLink(value, "Output");
        value->SetOutputLink(this, "Input");
        UpdateWaveFormat();
    }
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* value) {
    if (value == FOutput) return;
    if (value && !CanConnectOutput(value)) return;
    Stop();
    if (FOutput) {
        TMMDSPComponent* old = FOutput;
        for (auto* c : componentSnapshot()) c->LinkNotify(this, true, "Output");
        old->SetPWaveFormat(nullptr);
        SetOutputLink(nullptr, "");
    }
    if (value) {
        for (auto* c : componentSnapshot()) c->LinkNotify(value, false, "Input");
        SetOutputLink(value, "Input");
        value->SetInputLink(this, "Output");
        UpdateWaveFormat();
    }
}

void TMMDSPComponent::SetPWaveFormat(const WAVEFORMATEX* format) { ChangePWaveFormat(format); }

void TMMDSPComponent::ChangePWaveFormat(const WAVEFORMATEX* format) {
    if (format != FPWaveFormat.get()) {
        if (FStarted) Stop();
        // Copy first: format may live inside a neighbour that this very
        // change is about to touch.
        OwnedWaveFormat copy = CopyWaveFormat(format);
        FPWaveFormat = std::move(copy);
    }
    if (!FLoading && !FDestroying && FOutput) FOutput->SetPWaveFormat(FPWaveFormat.get());
}

int32_t TMMDSPComponent::GetBufferSize() const { return FOpened ? FRealBufferSize : FBufferSize; }

void TMMDSPComponent::SetBufferSize(int32_t bytes) {
    if (bytes == FBufferSize) return;
    if (FStarted) Stop();
    FBufferSize = bytes;
}

void TMMDSPComponent::Open() {
    if (FOpened) return;
    if (const WAVEFORMATEX* f = GetPWaveFormat(); f && f->nBlockAlign > 0) {
        const int32_t align = f->nBlockAlign;
        FRealBufferSize = std::max(FBufferSize - (FBufferSize % align), align);
    } else {
        FRealBufferSize = FBufferSize;
    }
    FOpened = true;
}

void TMMDSPComponent::Close() { FOpened = false; }

void TMMDSPComponent::Start() {
    if (FOpened && !FStarted) FStarted = true;
}

void TMMDSPComponent::Pause() {}
void TMMDSPComponent::Restart() {}
void TMMDSPComponent::Stop() { FStarted = false; }
void TMMDSPComponent::Reset() {}

void TMMDSPComponent::BufferReady(PWaveHdr hdr) {
    if (OnBufferReady) OnBufferReady(this, hdr);
    if (FOutput) FOutput->BufferReady(hdr);
}

void TMMDSPComponent::BufferLoad(PWaveHdr hdr, bool& moreBuffers) {
    if (OnBufferLoad) OnBufferLoad(this, hdr, moreBuffers);
    if (FInput) FInput->BufferLoad(hdr, moreBuffers);
}

void TMMDSPComponent::SetInputLink(TMMDSPComponent* component, const std::string& propName) {
    FInput = component;
    FInputLinkName = propName;
}

void TMMDSPComponent::SetOutputLink(TMMDSPComponent* component, const std::string& propName) {
    FOutput = component;
    FOutputLinkName = propName;
}

bool TMMDSPComponent::CanConnectInput(TMMDSPComponent* component) {
    if (!component || component == this || !component->PublishesOutput()) return false;
    return !FOutput || FOutput->CanConnectInput(component);
}

bool TMMDSPComponent::CanConnectOutput(TMMDSPComponent* component) {
    if (!component || component == this || !component->PublishesInput()) return false;
    return !FInput || FInput->CanConnectOutput(component);
}

void TMMDSPComponent::Loaded() {
    FLoading = false;
    ChangePWaveFormat(GetPWaveFormat());
}

// ---- TMMCustomSoundComponent ---------------------------------------------

TMMDSPComponent* TMMCustomSoundComponent::FindHead(bool* sharedChain) {
    if (sharedChain) *sharedChain = false;
    TMMDSPComponent* head = this;
    for (TMMDSPComponent* c = GetInput(); c; c = c->GetInput()) {
        if (c == this) break; // a loop cannot be linked, but never spin on one
        if (c->IsSoundComponent()) {
            if (sharedChain) *sharedChain = true;
            return this;
        }
        head = c;
    }
    return head;
}

// Visits the components below the head in chain order: op(c, isSound) on
// every one but this; the walk ends after another sound component.
template <typename Op> void TMMCustomSoundComponent::WalkDown(Op op) {
    TMMDSPComponent* c = FindHead();
    size_t guard = 0;
    for (; c && guard < 100000; c = c->GetOutput(), ++guard) {
        if (c == this) continue;
        op(c);
        if (c->IsSoundComponent()) break;
    }
}

void TMMCustomSoundComponent::Open() {
    FSharedChain = false;
    bool shared = false;
    FindHead(&shared);
    FSharedChain = shared;
    const int32_t size = GetBufferSize();
    WalkDown([size](TMMDSPComponent* c) {
        c->SetBufferSize(size);
        c->Open();
    });
    TMMDSPComponent::Open();
}

void TMMCustomSoundComponent::Start() {
    WalkDown([](TMMDSPComponent* c) { c->Start(); });
    TMMDSPComponent::Start();
}

void TMMCustomSoundComponent::Pause() {
    WalkDown([](TMMDSPComponent* c) { c->Pause(); });
    TMMDSPComponent::Pause();
}

void TMMCustomSoundComponent::Restart() {
    WalkDown([](TMMDSPComponent* c) { c->Restart(); });
    TMMDSPComponent::Restart();
}

void TMMCustomSoundComponent::Reset() {
    WalkDown([](TMMDSPComponent* c) { c->Reset(); });
    TMMDSPComponent::Reset();
}

// Stop and Close hand the part below another sound component to it, then
// walk their own part without calling that component a second time.
void TMMCustomSoundComponent::Stop() {
    for (TMMDSPComponent* c = GetOutput(); c && c != this; c = c->GetOutput()) {
        if (c->IsSoundComponent()) {
            c->Stop();
            break;
        }
    }
    TMMDSPComponent* c = FindHead();
    for (; c; c = c->GetOutput()) {
        if (c == this) continue;
        if (c->IsSoundComponent()) break;
        c->Stop();
    }
    TMMDSPComponent::Stop();
}

void TMMCustomSoundComponent::Close() {
    for (TMMDSPComponent* c = GetOutput(); c && c != this; c = c->GetOutput()) {
        if (c->IsSoundComponent()) {
            c->Close();
            break;
        }
    }
    TMMDSPComponent* c = FindHead();
    for (; c; c = c->GetOutput()) {
        if (c == this) continue;
        if (c->IsSoundComponent()) break;
        c->Close();
    }
    TMMDSPComponent::Close();
}

// ---- TMMDSPThread --------------------------------------------------------

TMMDSPThread::TMMDSPThread(TMMDSPComponent* owner) : FOwner(owner) {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads.push_back(this);
}

TMMDSPThread::~TMMDSPThread() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads.erase(std::remove(r.threads.begin(), r.threads.end(), this), r.threads.end());
}
