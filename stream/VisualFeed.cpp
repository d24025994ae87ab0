// SPDX-License-Identifier: MIT
#include "stream/VisualFeed.h"

#include "platform/Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace stream {

// ---- Visuals -------------------------------------------------------------

Visual::~Visual() {
    // The connectors are iterated from a copy because each notification call erases that connector
    // from connectors_ while the loop runs.
    auto connectors = connectors_;
    for (VisualFeed* c : connectors)
        c->notification(this);
}

// ---- VisualFeed --------------------------------------------------------

VisualFeed::VisualFeed() {
    // The default clock counts microseconds on the monotonic clock. Only differences between two
    // readings are used: the stored timestamp against now, and the pause re-arm times.
    clock_ = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

VisualFeed::~VisualFeed() {
    // This is set before stop() so that stop() does not call resetVisuals on displays while the
    // connector is going away.
    destroying_ = true;
    stop();
    // Empty the slots first: detach keeps the link of a visual still in one,
    // and a visual that outlives the connector must not point back at it.
    const auto levels = level_;
    const auto spectra = spectrum_;
    level_ = {};
    spectrum_ = {};
    for (auto* v : levels)
        if (v) detach(v);
    for (auto* v : spectra)
        if (v) detach(v);
    destroyLinks();
}

void VisualFeed::setClock(std::function<int64_t()> clock) {
    // An empty function is ignored, so the current clock stays in place.
    if (clock) clock_ = std::move(clock);
}

int64_t VisualFeed::nowMicroseconds() const {
    return clock_();
}

void VisualFeed::setSpeed(int32_t v) {
    // Out-of-range values are pulled into range; for example, 0 becomes 1 and 9000 becomes 5000.
    speed_ = std::clamp(v, 1, 5000);
}

void VisualFeed::setRealTime(bool v) {
    if (opened_) throw VisualFeedError(StreamError::ChangedWhileOpen);
    realTime_ = v;
}

void VisualFeed::setEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    // Disabling clears selfDriven_, so any self-driven tick already posted returns at its first
    // check and is not reposted.
    if (!v) {
        active_ = false;
        selfDriven_ = false;
        resetVisuals();
    } else if (connStarted_ && realTime_) {
        postActivate();
    }
}

void VisualFeed::setAutoTrigger(bool v) {
    if (v == autoTrigger_) return;
    autoTrigger_ = v;
    if (!v) {
        selfDriven_ = false;
    } else if (active_ && !selfDriven_) {
        selfDriven_ = true;
        selfDrivenTick();
    }
}

void VisualFeed::attach(Visual* v) {
    // Adding is skipped when this connector is already listed, so a visual held in two slots is
    // listed once.
    if (std::find(v->connectors_.begin(), v->connectors_.end(), this) == v->connectors_.end())
        v->connectors_.push_back(this);
}

void VisualFeed::detach(Visual* v) {
    // The back-link is dropped only when the visual sits in no other slot of this connector.
    bool still = std::find(level_.begin(), level_.end(), v) != level_.end() ||
                 std::find(spectrum_.begin(), spectrum_.end(), v) != spectrum_.end();
    if (!still) std::erase(v->connectors_, this);
}

void VisualFeed::notification(Visual* gone) {
    // Runs from the visual's destructor. The slots are cleared under the lock because store()
    // checks them through hasVisuals on the played-buffer thread.
    std::lock_guard l(lock_);
    for (auto*& v : level_)
        if (v == gone) v = nullptr;
    for (auto*& v : spectrum_)
        if (v == gone) v = nullptr;
    std::erase(gone->connectors_, this);
}

void VisualFeed::setLevelSlot(int i, LevelVisual* v) {
    // A connector cannot be put into one of its own slots; the check compares addresses.
    if (reinterpret_cast<void*>(v) == reinterpret_cast<void*>(this)) return;
    // For i = 0 the other slot is level_[1], and for i = 1 it is level_[0].
    if (v && level_[1 - i] == v) return; // one meter cannot fill both slots
    LevelVisual* old = level_[i];
    {
        std::lock_guard l(lock_);
        level_[i] = v;
        // The kind waits for the next stored buffer before its pieces are handed out again.
        kinds_[kLevel].refresh = false;
    }
    // The old visual is detached after the slot already holds v. That way detach sees whether the
    // old visual is still held in another slot.
    if (old && old != v) detach(old);
    if (v) attach(v);
    setupVisuals();
}

void VisualFeed::setSpectrum(int i, SpectrumVisual* v) {
    // Slot numbers outside 1..4 are ignored.
    if (i < 1 || i > 4) return;
    SpectrumVisual* old = spectrum_[i - 1];
    {
        std::lock_guard l(lock_);
        spectrum_[i - 1] = v;
        kinds_[kSpectrum].refresh = false;
    }
    if (old && old != v) detach(old);
    if (v) attach(v);
    setupVisuals();
}

bool VisualFeed::hasVisuals(Kind k) const {
    if (k == kLevel) return level_[0] || level_[1];
    return std::any_of(spectrum_.begin(), spectrum_.end(), [](auto* v) { return v != nullptr; });
}

void VisualFeed::changeFormat(const WaveFormat* format) {
    StreamComponent::changeFormat(format);
    setupVisuals();
}

void VisualFeed::setupVisuals() {
    const WaveFormat* f = nullptr;
    // While started, the format captured at start is used, which is absent for non-PCM input.
    // Otherwise the connector's own format is used, but only when it is PCM. With neither, the
    // visuals keep their current format.
    if (connStarted_) {
        f = haveFormat_ ? &effectiveFormat_ : nullptr;
    } else {
        const WaveFormat* own = format();
        if (own && own->formatTag == kPcmFormatTag) f = own;
    }
    if (!f) return;
    // Silence is 128 for 8-bit PCM and 0 for other sample sizes.
    silenceValue_ = f->bitsPerSample == 8 ? char(128) : char(0);
    for (auto* v : level_)
        if (v) v->setFormat(f);
    for (auto* v : spectrum_)
        if (v) v->setFormat(f);
}

void VisualFeed::resetVisuals() {
    for (auto* v : level_)
        if (v) v->resetData();
    for (auto* v : spectrum_)
        if (v) v->resetData();
}

void VisualFeed::clearRefreshFlags() {
    std::lock_guard l(lock_);
    for (auto& k : kinds_)
        k.refresh = false;
}

void VisualFeed::rearmKinds() {
    std::lock_guard l(lock_);
    for (int k = 0; k < kKinds; ++k) {
        if (hasVisuals(static_cast<Kind>(k))) {
            kinds_[k].refresh = true;
            kinds_[k].offset = 0;
        }
    }
}

void VisualFeed::start() {
    StreamComponent::start();
    const WaveFormat* f = format();
    // Start needs an input and a format. A second start while already started changes nothing
    // here.
    if (!input_ || !f || connStarted_) return;
    if (f->formatTag == kPcmFormatTag) {
        isPcm_ = true;
        effectiveFormat_ = *f;
        haveFormat_ = true;
        std::lock_guard l(lock_);
        // The buffer holds bufferSize() bytes, with a negative size treated as 0. An empty buffer
        // makes store() and refresh() return early.
        currentData_.assign(static_cast<size_t>(std::max(bufferSize(), 0)), 0);
        for (auto& copy : pieceCopies_)
            copy.assign(currentData_.size(), 0);
        dataLength_ = 0;
    } else {
        // Only PCM is ever played here; anything else is simply not shown.
        isPcm_ = false;
        haveFormat_ = false;
    }
    // No kind refreshes until the first buffer is stored.
    clearRefreshFlags();
    connStarted_ = true;
    setupVisuals();
    if (enabled_ && realTime_) postActivate();
}

void VisualFeed::postActivate() {
    // The weak reference expires when the connector is destroyed, so a call already posted then
    // does nothing.
    std::weak_ptr<int> alive = alive_;
    platform::mainDispatcher().post([this, alive] {
        if (!alive.expired()) activate();
    });
}

void VisualFeed::activate() {
    // An activation posted before a stop arrives after it, and must then do nothing.
    if (!input_ || !connStarted_) return;
    // Clears any request still counted from trigger() while the connector was inactive.
    pending_ = 0;
    active_ = true;
    if (autoTrigger_ && !selfDriven_) {
        selfDriven_ = true;
        std::weak_ptr<int> alive = alive_;
        platform::mainDispatcher().post([this, alive] {
            if (!alive.expired()) selfDrivenTick();
        });
    }
}

void VisualFeed::selfDrivenTick() {
    if (!selfDriven_ || platform::mainDispatcher().terminating()) return;
    if (enabled_ && active_) refresh();
    if (!selfDriven_) return;
    // The tick sleeps 1 ms on the main thread before it posts itself again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::weak_ptr<int> alive = alive_;
    platform::mainDispatcher().post([this, alive] {
        if (!alive.expired()) selfDrivenTick();
    });
}

void VisualFeed::store(AudioBlock* hdr) {
    if (!input_ || !enabled_ || paused_ || !isPcm_ || !hdr) return;
    timestamp_ = nowMicroseconds();
    {
        std::lock_guard l(lock_);
        if (currentData_.empty()) return;
        // At most one buffer's worth is kept. For example, a 4096-byte block with a 2048-byte
        // buffer keeps the first 2048 bytes.
        int32_t n = static_cast<int32_t>(std::min<size_t>(hdr->length, currentData_.size()));
        if (n > 0) std::memcpy(currentData_.data(), hdr->data, n);
        dataLength_ = n;
        // Each kind that has a visual starts over at offset 0 of the new data.
        for (int k = 0; k < kKinds; ++k) {
            if (hasVisuals(static_cast<Kind>(k))) {
                kinds_[k].refresh = true;
                kinds_[k].offset = 0;
            }
        }
    }
    // Without real time, auto-trigger refreshes right here on the storing thread.
    if (!realTime_ && autoTrigger_) refresh();
}

void VisualFeed::push(AudioBlock* hdr) {
    AudioBlock* heard = hdr;
    if (synchronize_ && hdr && hdr->length > 0) {
        // The buffer played next is the one being heard now.
        if (OutputBlock* b = asOutputBlock(hdr); b && b->nextHeader) heard = b->nextHeader;
    }
    // The stored data may come from a different block than the one handed on below.
    store(heard);
    StreamComponent::push(hdr);
}

void VisualFeed::pull(AudioBlock* hdr, bool& moreBuffers) {
    // Upstream fills the block first, so what gets stored is the freshly filled data.
    StreamComponent::pull(hdr, moreBuffers);
    store(hdr);
}

bool VisualFeed::canRefresh() const {
    return enabled_ && (active_ || (!realTime_ && connStarted_));
}

void VisualFeed::trigger() {
    // While one posted request is outstanding, further triggers from other threads are dropped.
    if (!canRefresh() || autoTrigger_ || pending_.load() != 0) return;
    auto& d = platform::mainDispatcher();
    if (d.isMainThread()) {
        refresh();
        return;
    }
    ++pending_;
    std::weak_ptr<int> alive = alive_;
    d.post([this, alive] {
        if (alive.expired()) return;
        // A request for a connector no longer active stays counted until
        // the next activation clears it.
        if (input_ && enabled_ && active_) {
            refresh();
            // The count goes down only when the refresh actually ran. A skipped request stays
            // counted until activate() resets it.
            --pending_;
        }
    });
}

void VisualFeed::refresh() {
    if (!canRefresh()) return;
    if (paused_ && realTime_) rearmPauseSilence();
    // The pieces are copied out under the lock and shown after it, so the
    // played-buffer thread never waits for a meter or an analyser to draw.
    std::array<const char*, kKinds> pieces{};
    {
        std::lock_guard l(lock_);
        if (currentData_.empty() || !haveFormat_) return;
        for (int k = 0; k < kKinds; ++k) {
            KindState& ks = kinds_[k];
            if (!ks.refresh) continue;
            int32_t step = 0;
            if (k == kLevel) {
                for (auto* v : level_)
                    if (v) step = std::max(step, v->dataSize());
            } else {
                for (auto* v : spectrum_)
                    if (v) step = std::max(step, v->dataSize());
            }
            if (synchronize_) {
                // The piece's byte offset becomes its time in the buffer. For example, offset 4410
                // at 176400 bytes per second gives 25000 µs, so the piece waits until 25 ms after
                // the stored timestamp.
                int64_t due = int64_t(ks.offset) * 1000000 / effectiveFormat_.bytesPerSecond;
                if (due > nowMicroseconds() - timestamp_.load()) continue;
            }
            int32_t piece = ks.offset;
            // The offset moves on before the length check. For example, with a step of 1024 and
            // 2048 valid bytes, pieces start at 0 and then 1024. The next one, 2048 + 1024, runs
            // past the data and ends this kind's refresh.
            ks.offset += step;
            if (piece + step > dataLength_) {
                ks.refresh = false;
                continue;
            }
            std::vector<char>& copy = pieceCopies_[size_t(k)];
            // A piece larger than the copy made at start is skipped, but the offset has still
            // moved on.
            if (copy.size() < size_t(step)) continue; // sized at start for a whole buffer
            std::memcpy(copy.data(), currentData_.data() + piece, size_t(step));
            pieces[size_t(k)] = copy.data();
        }
    }
    // The visuals are fed outside the lock, from the main-thread copies.
    if (pieces[kLevel])
        for (auto* v : level_)
            if (v) v->processLevelData(pieces[kLevel]);
    if (pieces[kSpectrum])
        for (auto* v : spectrum_)
            if (v) v->processSpectrumData(pieces[kSpectrum]);
    // The callback runs after every refresh that gets past the checks above, even when no piece
    // was handed out.
    if (onTrigger) onTrigger(this);
}

void VisualFeed::startPauseSilence() {
    clearRefreshFlags();
    // The re-arm period is one buffer's duration. For example, 4410 bytes at 44100 bytes per
    // second gives 100 ms. The period is at least 1 ms.
    const int period = static_cast<int>(bytesToMilliseconds(&effectiveFormat_, bufferSize()));
    pausePeriodUs_ = int64_t(std::max(period, 1)) * 1000;
    pauseRearmAt_ = nowMicroseconds() + pausePeriodUs_;
}

void VisualFeed::stopPauseSilence() {
    clearRefreshFlags();
    pausePeriodUs_ = 0;
}

void VisualFeed::rearmPauseSilence() {
    const int64_t now = nowMicroseconds();
    if (pausePeriodUs_ <= 0 || now < pauseRearmAt_) return;
    // The timestamp moves to the re-arm time, so synchronized pieces of the silence are paced from
    // now.
    timestamp_ = now;
    rearmKinds();
    // Periods nobody refreshed in are skipped, not made up in a burst.
    pauseRearmAt_ += ((now - pauseRearmAt_) / pausePeriodUs_ + 1) * pausePeriodUs_;
}

bool VisualFeed::displaysSettled() const {
    for (auto* v : level_)
        if (v && !v->settled()) return false;
    for (auto* v : spectrum_)
        if (v && !v->settled()) return false;
    return true;
}

void VisualFeed::pause() {
    StreamComponent::pause();
    // Pause acts only while started, and only once until restart.
    if (!connStarted_ || paused_) return;
    paused_ = true;
    {
        std::lock_guard l(lock_);
        // The kept data becomes silence, so the pieces still to come show silence.
        std::fill(currentData_.begin(), currentData_.end(), silenceValue_);
    }
    if (realTime_ && haveFormat_) startPauseSilence();
}

void VisualFeed::restart() {
    StreamComponent::restart();
    if (!paused_) return;
    paused_ = false;
    if (realTime_) stopPauseSilence();
}

void VisualFeed::reset() {
    StreamComponent::reset();
    if (!connStarted_) return;
    std::lock_guard l(lock_);
    // The kept data is silenced in place; dataLength_ is left as it was.
    std::fill(currentData_.begin(), currentData_.end(), silenceValue_);
}

void VisualFeed::stop() {
    if (connStarted_) {
        connStarted_ = false;
        active_ = false;
        selfDriven_ = false;
        paused_ = false;
        stopPauseSilence();
        {
            std::lock_guard l(lock_);
            // Swapping with an empty vector releases the memory, not just the contents.
            std::vector<char>().swap(currentData_);
            for (auto& copy : pieceCopies_)
                std::vector<char>().swap(copy);
            dataLength_ = 0;
        }
        if (!destroying_) resetVisuals();
    }
    StreamComponent::stop();
}

int32_t VisualFeed::dataLength() const {
    // The length is read under the lock because store() writes it on the played-buffer thread.
    std::lock_guard l(lock_);
    return dataLength_;
}

} // namespace stream
