// SPDX-License-Identifier: MIT
#include "eq/Equalizer.h"

#include "platform/Dispatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

void readFilter(TStreamable* object, TStream& stream) {
    static_cast<TMMEQFilter*>(object)->ReadData(stream);
}

void writeFilter(const TStreamable* object, TStream& stream) {
    static_cast<const TMMEQFilter*>(object)->WriteData(stream);
}

TStreamable* createFilter() {
    return new TMMEQFilter;
}

const bool registeredAtStart = (RegisterEQClasses(), true);

int clampFFTLength(int value) {
    value = std::clamp(value, 8, 4096);
    int n = 8;
    while (2 * n <= value)
        n *= 2;
    return n;
}

} // namespace

void RegisterEQClasses() {
    static const bool once = [] {
        RegisterObjectClass(readFilter, writeFilter, "TMMEQFilter", createFilter);
        return true;
    }();
    (void)once;
    (void)registeredAtStart;
}

// ---- TMMEQFilter ----------------------------------------------------------------

void TMMEQFilter::WriteData(TStream& stream) const {
    stream.WriteByte(FEnabled ? 1 : 0);
    stream.WriteFloat(FF1);
    stream.WriteFloat(FF2);
    stream.WriteFloat(FGain);
}

void TMMEQFilter::ReadData(TStream& stream) {
    FEnabled = stream.ReadByte() != 0;
    const float f1 = stream.ReadFloat();
    const float f2 = stream.ReadFloat();
    const float gain = stream.ReadFloat();
    SetValues(f1, f2, gain);
}

void TMMEQFilter::Changed() {
    if (OnChange) OnChange(this);
}

void TMMEQFilter::SetValues(float f1, float f2, float gain) {
    if (f1 == FF1 && f2 == FF2 && gain == FGain) return;
    FF1 = f1;
    FF2 = f2;
    FGain = gain;
    Changed();
}

void TMMEQFilter::SetValue(int index, float value) {
    float v[3] = {FF1, FF2, FGain};
    if (index >= 0 && index < 3) v[index] = value;
    SetValues(v[0], v[1], v[2]);
}

void TMMEQFilter::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    Changed();
}

// ---- TMMEQFilterList ---------------------------------------------------------------

TMMEQFilterList::TMMEQFilterList(TMMEqualizer* owner) : FOwner(owner) {
    RegisterEQClasses();
}

int TMMEQFilterList::Add(TStreamable* item) {
    const int index = TObjectList::Add(item);
    if (auto* f = dynamic_cast<TMMEQFilter*>(item); f && FOwner)
        f->OnChange = [owner = FOwner](TMMEQFilter* sender) { owner->FilterChanged(sender); };
    return index;
}

namespace {
// Sets the owner's Updating flag and begins an update of the list; undoes
// both when it goes out of scope, also on an error.
class ListUpdate {
  public:
    ListUpdate(TObjectList& list, bool* updating) : list_(list), updating_(updating) {
        list_.BeginUpdate();
        if (updating_) *updating_ = true;
    }
    ~ListUpdate() noexcept(false) {
        if (updating_) *updating_ = false;
        // EndUpdate runs the list-change handler, which may throw (out of
        // memory while rebuilding); do not throw while already unwinding.
        if (std::uncaught_exceptions() > pending_) {
            try {
                list_.EndUpdate();
            } catch (...) {
            }
        } else {
            list_.EndUpdate();
        }
    }

  private:
    TObjectList& list_;
    bool* updating_;
    int pending_ = std::uncaught_exceptions();
};
} // namespace

void TMMEQFilterList::Assign(const TMMEQFilterList* source) {
    if (source == this) return;
    ListUpdate update(*this, FOwner ? &FOwner->FUpdating : nullptr);
    FreeAll();
    if (!source) return;
    for (int i = 0; i < source->Count(); ++i) {
        const TMMEQFilter* s = source->Items(i);
        auto f = std::make_unique<TMMEQFilter>();
        f->SetValues(s->F1(), s->F2(), s->Gain());
        f->SetEnabled(s->Enabled());
        Add(f.get());
        f.release();
    }
}

void TMMEQFilterList::ReadData(TStream& stream) {
    ListUpdate update(*this, FOwner ? &FOwner->FUpdating : nullptr);
    char header[4];
    stream.ReadBuffer(header, 4);
    if (std::memcmp(header, "EQU", 4) != 0) throw EStreamError("Invalid Object stream");
    FreeAll();
    // The list owns what it creates here, whatever the writer's flag said.
    stream.ReadByte();

    const int32_t descLength = stream.ReadInt32();
    if (descLength < 0) throw EStreamError("Invalid Object stream");
    // A length beyond the end of the data would fail anyway; fail before
    // allocating for it.
    if (descLength > stream.Remaining()) throw EReadError("Stream read error");
    if (descLength > 0) {
        std::string desc(static_cast<size_t>(descLength), '\0');
        stream.ReadBuffer(desc.data(), desc.size());
        if (FOwner) FOwner->SetDescription(desc);
    }

    const int32_t fftLength = stream.ReadInt32();
    if (FOwner) FOwner->SetFFTLength(fftLength);

    const int count = stream.ReadInt16();
    if (count < 0) throw EStreamError("Invalid Object stream");
    if (Capacity() - Count() < count) SetCapacity(Count() + count);
    const float nyquist = FOwner ? static_cast<float>(FOwner->SampleRate()) / 2 : 50000.0f;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<TStreamable> item(ReadObject(stream));
        auto* f = dynamic_cast<TMMEQFilter*>(item.get());
        if (!f) throw EStreamError("Invalid Object stream");
        // A band the filter cannot represent would leave the equalizer with
        // a response of NaNs or a silent stretch; refuse the file instead.
        const auto inRange = [&](float hz) { return hz >= 0.0f && hz <= nyquist; };
        if (!std::isfinite(f->Gain()) || !inRange(f->F1()) || !inRange(f->F2()))
            throw EStreamError("Invalid Object stream");
        Add(item.get());
        item.release();
    }
}

void TMMEQFilterList::WriteData(TStream& stream) const {
    stream.WriteBuffer("EQU", 4);
    stream.WriteByte(1);
    const std::string desc = FOwner ? FOwner->Description() : std::string();
    stream.WriteInt32(static_cast<int32_t>(desc.size()));
    stream.WriteBuffer(desc.data(), desc.size());
    stream.WriteInt32(FOwner ? FOwner->FFTLength() : 0);
    stream.WriteInt16(static_cast<int16_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        WriteObject(Get(i), stream);
}

// ---- TMMEqualizer -----------------------------------------------------------------

TMMEqualizer::TMMEqualizer() {
    FFilters.OnChange = [this](TObjectList*) { ListChanged(); };
}

TMMEqualizer::~TMMEqualizer() {
    DestroyLinks();
    FFilters.OnChange = nullptr;
    ReleaseAudioFilter();
    DoneFFTFilter(FDisplayFilter);
}

void TMMEqualizer::SetEnabled(bool value) {
    if (value == Enabled()) return;
    FEnabled.store(value, std::memory_order_relaxed);
    if (FPrepared) ResetFFTFilter(FAudioFilter);
}

void TMMEqualizer::SetSampleRate(int value) {
    value = std::clamp(value, 4000, 100000);
    if (value == FSampleRate) return;
    FSampleRate = value;
    RebuildDisplayFilter();
}

void TMMEqualizer::SetFFTLength(int value) {
    value = clampFFTLength(value);
    if (value == FFFTLength) return;
    FFFTLength = value;
    RebuildDisplayFilter();
    if (!FPrepared) return;
    TMMFFTFilter* fresh = InitFFTFilter(static_cast<int32_t>(GetPWaveFormat()->nSamplesPerSec),
                                        GetPWaveFormat()->nChannels, GetPWaveFormat()->wBitsPerSample,
                                        FFFTLength, FFilterBufferSize);
    if (!fresh) throw std::bad_alloc();
    SetFFTFilterWindow(fresh, FWindow);
    ApplyBands(fresh);
    TMMFFTFilter* old;
    {
        std::lock_guard<std::mutex> lock(FFilterLock);
        old = FAudioFilter;
        FAudioFilter = fresh;
    }
    DoneFFTFilter(old);
}

void TMMEqualizer::SetWindow(int value) {
    if (value == FWindow) return;
    FWindow = value;
    if (FPrepared) SetFFTFilterWindow(FAudioFilter, value);
    RebuildDisplayFilter();
}

void TMMEqualizer::Assign(const TMMEqualizer& source) {
    if (&source == this) return;
    SetChannel(source.Channel());
    SetEnabled(source.Enabled());
    SetDescription(source.Description());
    SetFFTLength(source.FFTLength());
    SetWindow(source.Window());
    SetFilters(&source.Filters());
    SetSampleRate(source.SampleRate());
}

// Every bin back to 0 dB, then the enabled bands in list order, so later
// bands win where they share bins. Under the filter's lock as a whole, so the
// processing thread never filters with half of the bands applied.
void TMMEqualizer::ApplyBands(TMMFFTFilter* filter) {
    if (!filter) return;
    std::lock_guard<platform::CriticalSection> lock(filter->lock);
    SetFFTFilterBand(filter, 0.0f, static_cast<float>(FSampleRate) * 0.5f, 0.0f);
    for (int i = 0; i < FFilters.Count(); ++i) {
        const TMMEQFilter* f = FFilters.Items(i);
        if (f->Enabled()) SetFFTFilterBand(filter, f->F1(), f->F2(), f->Gain());
    }
}

void TMMEqualizer::UpdateFilters() {
    if (FPrepared) ApplyBands(FAudioFilter);
}

void TMMEqualizer::Changed() {
    // The analyser redraws through DrawResponse when it is asked to refresh;
    // nothing else to do here until one is linked.
    if (OnChange) OnChange(this);
}

void TMMEqualizer::PcmOverflow() {
    if (OnPcmOverflow) OnPcmOverflow(this);
}

void TMMEqualizer::FilterChanged(TMMEQFilter* filter) {
    if (FUpdating) return;
    if (FPrepared)
        SetFFTFilterBand(FAudioFilter, filter->F1(), filter->F2(),
                         filter->Enabled() ? filter->Gain() : 0.0f);
    Changed();
}

void TMMEqualizer::ListChanged() {
    if (FUpdating) return;
    UpdateFilters();
    Changed();
}

void TMMEqualizer::ChangePWaveFormat(const WAVEFORMATEX* format) {
    if (format && !Designing) {
        if (!IsValidPCMFormat(format) || format->wBitsPerSample != 16)
            throw EMMEqualizerError("Invalid WaveFormat");
    }
    if (format) SetSampleRate(static_cast<int>(format->nSamplesPerSec));
    TMMDSPComponent::ChangePWaveFormat(format);
}

void TMMEqualizer::Prepare() {
    const WAVEFORMATEX* fmt = GetPWaveFormat();
    // An 8-bit format only gets here in design mode; it passes unfiltered.
    if (FPrepared || !IsValidPCMFormat(fmt) || fmt->wBitsPerSample != 16) return;
    FFilterBufferSize = std::max<int32_t>(65536, GetBufferSize());
    TMMFFTFilter* filter = InitFFTFilter(static_cast<int32_t>(fmt->nSamplesPerSec), fmt->nChannels,
                                         fmt->wBitsPerSample, FFFTLength, FFilterBufferSize);
    if (!filter) throw std::bad_alloc();
    SetFFTFilterWindow(filter, FWindow);
    {
        std::lock_guard<std::mutex> lock(FFilterLock);
        FAudioFilter = filter;
        FPrepared = true;
    }
    UpdateFilters();
}

void TMMEqualizer::ReleaseAudioFilter() {
    TMMFFTFilter* old;
    {
        std::lock_guard<std::mutex> lock(FFilterLock);
        old = FAudioFilter;
        FAudioFilter = nullptr;
        FPrepared = false;
    }
    DoneFFTFilter(old);
}

void TMMEqualizer::Open() {
    Prepare();
    TMMDSPComponent::Open();
}

void TMMEqualizer::Close() {
    ReleaseAudioFilter();
    TMMDSPComponent::Close();
}

void TMMEqualizer::Start() {
    UpdateFilters();
    TMMDSPComponent::Start();
}

void TMMEqualizer::BufferLoad(PWaveHdr hdr, bool& moreBuffers) {
    TMMDSPComponent::BufferLoad(hdr, moreBuffers);
    Process(hdr);
}

void TMMEqualizer::BufferReady(PWaveHdr hdr) {
    Process(hdr);
    TMMDSPComponent::BufferReady(hdr);
}

void TMMEqualizer::Process(PWaveHdr hdr) {
    if (!hdr || !hdr->lpData || hdr->dwBytesRecorded == 0 || !Enabled()) return;
    bool clipped = false;
    {
        std::lock_guard<std::mutex> lock(FFilterLock);
        if (!FPrepared || !FAudioFilter) return;
        const int length = static_cast<int>(std::min<uint32_t>(hdr->dwBytesRecorded, INT32_MAX));
        clipped = DoFFTFilter(FAudioFilter, Channel(), hdr->lpData, length);
    }
    // Outside the lock: the main thread may need it while this thread waits.
    if (!clipped) return;
    auto& main = platform::mainDispatcher();
    if (main.isMainThread())
        PcmOverflow();
    else
        main.send([this] { PcmOverflow(); });
}

void TMMEqualizer::SetResponseDisplay(bool on) {
    FDisplayWanted = on;
    RebuildDisplayFilter();
}

void TMMEqualizer::RebuildDisplayFilter() {
    DoneFFTFilter(FDisplayFilter);
    if (!FDisplayWanted) return;
    FDisplayFilter = InitFFTFilter(FSampleRate, 1, 16, FFFTLength, 8192);
    if (!FDisplayFilter) throw std::bad_alloc();
    SetFFTFilterWindow(FDisplayFilter, FWindow);
}

void TMMEqualizer::DrawResponse(int16_t* buffer, int dataLength) {
    if (!FDisplayFilter || !buffer) return;
    ApplyBands(FDisplayFilter);
    // Each drawing starts from empty history, so no tail of the previous
    // impulse shows up in the curve.
    ResetFFTFilter(FDisplayFilter);
    std::memset(buffer, 0, kResponseBufferBytes);
    buffer[0] = 21500;
    const int length = std::min(std::max(dataLength, 2 * FFFTLength), kResponseBufferBytes);
    DoFFTFilter(FDisplayFilter, chLeft, buffer, length);
}

void SetDefaultEqualizerBands(TMMEqualizer& eq) {
    static const float edges[10][2] = {{0, 120},       {120, 250},    {250, 460},   {460, 800},
                                       {800, 2000},    {2000, 4500},  {4500, 9000}, {9000, 13000},
                                       {13000, 18025}, {18025, 22050}};
    eq.SetSampleRate(44100);
    eq.SetFFTLength(1024);
    eq.SetDescription("Untitled");
    TMMEQFilterList bands(nullptr);
    for (const auto& e : edges) {
        auto f = std::make_unique<TMMEQFilter>();
        f->SetValues(e[0], e[1], 0.0f);
        bands.Add(f.get());
        f.release();
    }
    eq.SetFilters(&bands);
}
