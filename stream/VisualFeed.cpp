// SPDX-License-Identifier: MIT
#include "stream/VisualFeed.h"

#include "platform/Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

bool TMMConnector::EnterIdle = false;

// ---- Visuals -------------------------------------------------------------

TMMConnectorVisual::~TMMConnectorVisual() {
    auto connectors = FConnectors;
    for (TMMConnector* c : connectors) c->Notification(this);
}

// ---- TMMConnector --------------------------------------------------------

TMMConnector::TMMConnector() {
    FClock = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

TMMConnector::~TMMConnector() {
    FDestroying = true;
    Stop();
    for (auto*& v : FLevel)
        if (v) Detach(v);
    for (auto*& v : FSpectrum)
        if (v) Detach(v);
    FLevel = {};
    FSpectrum = {};
    DestroyLinks();
}

void TMMConnector::SetClock(std::function<int64_t()> clock) {
    if (clock) FClock = std::move(clock);
}

int64_t TMMConnector::NowMicroseconds() const { return FClock(); }

void TMMConnector::SetSpeed(int32_t v) { FSpeed = std::clamp(v, 1, 5000); }

void TMMConnector::SetRealTime(bool v) {
    if (FOpened) throw EMMConnectorError(MMErrorText(60));
    FRealTime = v;
}

void TMMConnector::SetEnabled(bool v) {
    if (v == FEnabled) return;
    FEnabled = v;
    if (!v) {
        FActive = false;
        FSelfDriven = false;
        ResetVisuals();
    } else if (FConnStarted && FRealTime) {
        PostActivate();
    }
}

void TMMConnector::SetAutoTrigger(bool v) {
    if (v == FAutoTrigger) return;
    FAutoTrigger = v;
    if (!v) {
        FSelfDriven = false;
    } else if (FActive && !FSelfDriven) {
        FSelfDriven = true;
        SelfDrivenTick();
    }
}

void TMMConnector::Attach(TMMConnectorVisual* v) {
    if (std::find(v->FConnectors.begin(), v->FConnectors.end(), this) == v->FConnectors.end())
        v->FConnectors.push_back(this);
}

void TMMConnector::Detach(TMMConnectorVisual* v) {
    bool still = std::find(FLevel.begin(), FLevel.end(), v) != FLevel.end() ||
                 std::find(FSpectrum.begin(), FSpectrum.end(), v) != FSpectrum.end();
    if (!still) std::erase(v->FConnectors, this);
}

void TMMConnector::Notification(TMMConnectorVisual* gone) {
    std::lock_guard l(FLock);
    for (auto*& v : FLevel)
        if (v == gone) v = nullptr;
    for (auto*& v : FSpectrum)
        if (v == gone) v = nullptr;
    std::erase(gone->FConnectors, this);
}

void TMMConnector::SetLevelSlot(int i, TMMLevelVisual* v) {
    if (reinterpret_cast<void*>(v) == reinterpret_cast<void*>(this)) return;
    if (v && FLevel[1 - i] == v) return; // one meter cannot fill both slots
    TMMLevelVisual* old = FLevel[i];
    {
        std::lock_guard l(FLock);
        FLevel[i] = v;
        FKinds[kLevel].Refresh = false;
    }
    if (old && old != v) Detach(old);
    if (v) Attach(v);
    SetupVisuals();
}

void TMMConnector::SetSpectrum(int i, TMMSpectrumVisual* v) {
    if (i < 1 || i > 4) return;
    TMMSpectrumVisual* old = FSpectrum[i - 1];
    {
        std::lock_guard l(FLock);
        FSpectrum[i - 1] = v;
        FKinds[kSpectrum].Refresh = false;
    }
    if (old && old != v) Detach(old);
    if (v) Attach(v);
    SetupVisuals();
}

bool TMMConnector::HasVisuals(Kind k) const {
    if (k == kLevel) return FLevel[0] || FLevel[1];
    return std::any_of(FSpectrum.begin(), FSpectrum.end(), [](auto* v) { return v != nullptr; });
}

void TMMConnector::ChangePWaveFormat(const WAVEFORMATEX* format) {
    TMMDSPComponent::ChangePWaveFormat(format);
    SetupVisuals();
}

void TMMConnector::SetupVisuals() {
    const WAVEFORMATEX* f = nullptr;
    if (FConnStarted) {
        f = FHaveFormat ? &FEffectiveFormat : nullptr;
    } else {
        const WAVEFORMATEX* own = GetPWaveFormat();
        if (own && own->wFormatTag == WAVE_FORMAT_PCM) f = own;
    }
    if (!f) return;
    FSilenceValue = f->wBitsPerSample == 8 ? char(128) : char(0);
    for (auto* v : FLevel)
        if (v) v->SetPWaveFormat(f);
    for (auto* v : FSpectrum)
        if (v) v->SetPWaveFormat(f);
}

void TMMConnector::ResetVisuals() {
    for (auto* v : FLevel)
        if (v) v->ResetData();
    for (auto* v : FSpectrum)
        if (v) v->ResetData();
}

void TMMConnector::ClearRefreshFlags() {
    std::lock_guard l(FLock);
    for (auto& k : FKinds) k.Refresh = false;
}

void TMMConnector::RearmKinds() {
    std::lock_guard l(FLock);
    for (int k = 0; k < kKinds; ++k) {
        if (HasVisuals(static_cast<Kind>(k))) {
            FKinds[k].Refresh = true;
            FKinds[k].Offset = 0;
        }
    }
}

void TMMConnector::Start() {
    TMMDSPComponent::Start();
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!FInput || !f || FConnStarted) return;
    if (f->wFormatTag == WAVE_FORMAT_PCM) {
        FIsPCM = true;
        FEffectiveFormat = *f;
        FHaveFormat = true;
        std::lock_guard l(FLock);
        FCurrentData.assign(static_cast<size_t>(std::max(GetBufferSize(), 0)), 0);
        FDataLength = 0;
    } else {
        // Only PCM is ever played here; anything else is simply not shown.
        FIsPCM = false;
        FHaveFormat = false;
    }
    ClearRefreshFlags();
    FConnStarted = true;
    SetupVisuals();
    if (FEnabled && FRealTime) PostActivate();
}

void TMMConnector::PostActivate() {
    std::weak_ptr<int> alive = FAlive;
    platform::mainDispatcher().post([this, alive] {
        if (!alive.expired()) Activate();
    });
}

void TMMConnector::Activate() {
    if (!FInput || !FConnStarted) return;
    FPending = 0;
    FActive = true;
    if (FAutoTrigger && !FSelfDriven) {
        FSelfDriven = true;
        std::weak_ptr<int> alive = FAlive;
        platform::mainDispatcher().post([this, alive] {
            if (!alive.expired()) SelfDrivenTick();
        });
    }
}

void TMMConnector::SelfDrivenTick() {
    if (!FSelfDriven || platform::mainDispatcher().terminating()) return;
    if (FEnabled && FActive) Refresh();
    if (!FSelfDriven) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::weak_ptr<int> alive = FAlive;
    platform::mainDispatcher().post([this, alive] {
        if (!alive.expired()) SelfDrivenTick();
    });
}

void TMMConnector::Store(PWaveHdr hdr) {
    if (!FInput || !FEnabled || FPaused || !FIsPCM || !hdr) return;
    FTimestamp = NowMicroseconds();
    {
        std::lock_guard l(FLock);
        if (FCurrentData.empty()) return;
        int32_t n = static_cast<int32_t>(
            std::min<size_t>(hdr->dwBytesRecorded, FCurrentData.size()));
        if (n > 0) std::memcpy(FCurrentData.data(), hdr->lpData, n);
        FDataLength = n;
        for (int k = 0; k < kKinds; ++k) {
            if (HasVisuals(static_cast<Kind>(k))) {
                FKinds[k].Refresh = true;
                FKinds[k].Offset = 0;
            }
        }
    }
    if (!FRealTime && FAutoTrigger) Refresh();
}

void TMMConnector::BufferReady(PWaveHdr hdr) {
    PWaveHdr store = hdr;
    if (FSynchronize && hdr && hdr->dwBytesRecorded > 0) {
        // The buffer played next is the one being heard now.
        if (TMMWaveBlock* b = AsWaveBlock(hdr); b && b->NextHeader) store = b->NextHeader;
    }
    Store(store);
    TMMDSPComponent::BufferReady(hdr);
}

void TMMConnector::BufferLoad(PWaveHdr hdr, bool& moreBuffers) {
    TMMDSPComponent::BufferLoad(hdr, moreBuffers);
    Store(hdr);
}

bool TMMConnector::CanRefresh() const {
    return FEnabled && (FActive || (!FRealTime && FConnStarted));
}

void TMMConnector::Trigger() {
    if (!CanRefresh() || FAutoTrigger || FPending.load() != 0) return;
    auto& d = platform::mainDispatcher();
    if (d.isMainThread()) {
        Refresh();
        return;
    }
    ++FPending;
    std::weak_ptr<int> alive = FAlive;
    d.post([this, alive] {
        if (alive.expired()) return;
        // A request for a connector no longer active stays counted until
        // the next activation clears it.
        if (FInput && FEnabled && FActive) {
            Refresh();
            --FPending;
        }
    });
}

void TMMConnector::Refresh() {
    if (!CanRefresh()) return;
    {
        std::lock_guard l(FLock);
        if (FCurrentData.empty() || !FHaveFormat) return;
        for (int k = 0; k < kKinds; ++k) {
            KindState& ks = FKinds[k];
            if (!ks.Refresh) continue;
            int32_t step = 0;
            if (k == kLevel) {
                for (auto* v : FLevel)
                    if (v) step = std::max(step, v->DataSize());
            } else {
                for (auto* v : FSpectrum)
                    if (v) step = std::max(step, v->DataSize());
            }
            if (FSynchronize) {
                int64_t due = int64_t(ks.Offset) * 1000000 / FEffectiveFormat.nAvgBytesPerSec;
                if (due > NowMicroseconds() - FTimestamp.load()) continue;
            }
            int32_t piece = ks.Offset;
            ks.Offset += step;
            if (piece + step > FDataLength) {
                ks.Refresh = false;
                continue;
            }
            const char* p = FCurrentData.data() + piece;
            if (k == kLevel) {
                for (auto* v : FLevel)
                    if (v) v->ProcessLevelData(p);
            } else {
                for (auto* v : FSpectrum)
                    if (v) v->ProcessSpectrumData(p);
            }
        }
    }
    if (OnTrigger) OnTrigger(this);
}

void TMMConnector::StartPauseTimer() {
    ClearRefreshFlags();
    int period = static_cast<int>(BytesToMilliseconds(&FEffectiveFormat, GetBufferSize()));
    std::weak_ptr<int> alive = FAlive;
    FPauseTimer.start(std::max(period, 1), [this] {
        if (!FPaused) return;
        FTimestamp = NowMicroseconds();
        RearmKinds();
    });
}

void TMMConnector::StopPauseTimer() {
    ClearRefreshFlags();
    FPauseTimer.stop();
}

void TMMConnector::Pause() {
    TMMDSPComponent::Pause();
    if (!FConnStarted || FPaused) return;
    FPaused = true;
    {
        std::lock_guard l(FLock);
        std::fill(FCurrentData.begin(), FCurrentData.end(), FSilenceValue);
    }
    if (FRealTime && FHaveFormat) StartPauseTimer();
}

void TMMConnector::Restart() {
    TMMDSPComponent::Restart();
    if (!FPaused) return;
    FPaused = false;
    if (FRealTime) StopPauseTimer();
}

void TMMConnector::Reset() {
    TMMDSPComponent::Reset();
    if (!FConnStarted) return;
    std::lock_guard l(FLock);
    std::fill(FCurrentData.begin(), FCurrentData.end(), FSilenceValue);
}

void TMMConnector::Stop() {
    if (FConnStarted) {
        FConnStarted = false;
        FActive = false;
        FSelfDriven = false;
        FPaused = false;
        StopPauseTimer();
        {
            std::lock_guard l(FLock);
            std::vector<char>().swap(FCurrentData);
            FDataLength = 0;
        }
        if (RefreshOnStop && !FDestroying) ResetVisuals();
    }
    TMMDSPComponent::Stop();
}

int32_t TMMConnector::DataLength() const {
    std::lock_guard l(FLock);
    return FDataLength;
}
