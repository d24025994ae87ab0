// SPDX-License-Identifier: MIT
#include "eq/Equalizer.h"

#include "platform/Dispatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <thread>
#include <utility>

namespace eq {

namespace {

void readFilter(Streamable* object, ByteStream& stream) {
    static_cast<EqBand*>(object)->readData(stream);
}

void writeFilter(const Streamable* object, ByteStream& stream) {
    static_cast<const EqBand*>(object)->writeData(stream);
}

Streamable* createFilter() {
    return new EqBand;
}

const bool registeredAtStart = (registerEqClasses(), true);

int clampFFTLength(int value) {
    value = std::clamp(value, 8, 4096);
    int n = 8;
    while (2 * n <= value)
        n *= 2;
    return n;
}

} // namespace

void registerEqClasses() {
    static const bool once = [] {
        registerObjectClass(readFilter, writeFilter, "TMMEQFilter", createFilter);
        return true;
    }();
    (void)once;
    (void)registeredAtStart;
}

// ---- EqBand ----------------------------------------------------------------

void EqBand::writeData(ByteStream& stream) const {
    stream.writeByte(enabled_ ? 1 : 0);
    stream.writeFloat(f1_);
    stream.writeFloat(f2_);
    stream.writeFloat(gain_);
}

void EqBand::readData(ByteStream& stream) {
    enabled_ = stream.readByte() != 0;
    const float f1 = stream.readFloat();
    const float f2 = stream.readFloat();
    const float gain = stream.readFloat();
    setValues(f1, f2, gain);
}

void EqBand::changed() {
    if (onChange) onChange(this);
}

void EqBand::setValues(float f1, float f2, float gain) {
    if (f1 == f1_ && f2 == f2_ && gain == gain_) return;
    f1_ = f1;
    f2_ = f2;
    gain_ = gain;
    changed();
}

void EqBand::setValue(int index, float value) {
    float v[3] = {f1_, f2_, gain_};
    if (index >= 0 && index < 3) v[index] = value;
    setValues(v[0], v[1], v[2]);
}

void EqBand::setEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    changed();
}

// ---- EqBandList ---------------------------------------------------------------

EqBandList::EqBandList(Equalizer* owner) : owner_(owner) {
    registerEqClasses();
}

int EqBandList::add(Streamable* item) {
    const int index = ObjectList::add(item);
    if (auto* f = dynamic_cast<EqBand*>(item); f && owner_)
        f->onChange = [owner = owner_](EqBand* sender) { owner->filterChanged(sender); };
    return index;
}

namespace {
// Sets the owner's Updating flag and begins an update of the list; undoes
// both when it goes out of scope, also on an error.
class ListUpdate {
  public:
    ListUpdate(ObjectList& list, bool* updating) : list_(list), updating_(updating) {
        list_.beginUpdate();
        if (updating_) *updating_ = true;
    }
    ~ListUpdate() noexcept(false) {
        if (updating_) *updating_ = false;
        // endUpdate runs the list-change handler, which may throw (out of
        // memory while rebuilding); do not throw while already unwinding.
        if (std::uncaught_exceptions() > pending_) {
            try {
                list_.endUpdate();
            } catch (...) {
            }
        } else {
            list_.endUpdate();
        }
    }

  private:
    ObjectList& list_;
    bool* updating_;
    int pending_ = std::uncaught_exceptions();
};
} // namespace

void EqBandList::assign(const EqBandList* source) {
    if (source == this) return;
    ListUpdate update(*this, owner_ ? &owner_->updating_ : nullptr);
    freeAll();
    if (!source) return;
    for (int i = 0; i < source->count(); ++i) {
        const EqBand* s = source->items(i);
        auto f = std::make_unique<EqBand>();
        f->setValues(s->f1(), s->f2(), s->gain());
        f->setEnabled(s->enabled());
        adopt(std::move(f));
    }
}

void EqBandList::readData(ByteStream& stream) {
    ListUpdate update(*this, owner_ ? &owner_->updating_ : nullptr);
    char header[4];
    stream.readBuffer(header, 4);
    if (std::memcmp(header, "EQU", 4) != 0) throw ObjectStreamError("Invalid Object stream");
    freeAll();
    // The list owns what it creates here, whatever the writer's flag said.
    stream.readByte();

    const int32_t descLength = stream.readInt32();
    if (descLength < 0) throw ObjectStreamError("Invalid Object stream");
    // A length beyond the end of the data would fail anyway; fail before
    // allocating for it.
    if (descLength > stream.remaining()) throw StreamReadError("Stream read error");
    if (descLength > 0) {
        std::string desc(static_cast<size_t>(descLength), '\0');
        stream.readBuffer(desc.data(), desc.size());
        if (owner_) owner_->setDescription(desc);
    }

    const int32_t fftLength = stream.readInt32();
    if (owner_) owner_->setFftLength(fftLength);

    const int items = stream.readInt16();
    if (items < 0) throw ObjectStreamError("Invalid Object stream");
    if (capacity() - count() < items) setCapacity(count() + items);
    const float nyquist = owner_ ? static_cast<float>(owner_->sampleRate()) / 2 : 50000.0f;
    for (int i = 0; i < items; ++i) {
        std::unique_ptr<Streamable> item(readObject(stream));
        auto* f = dynamic_cast<EqBand*>(item.get());
        if (!f) throw ObjectStreamError("Invalid Object stream");
        // Numbers that are not numbers would leave the equalizer with a
        // response of NaNs: refuse the file. Edges beyond 0..half the rate
        // are clamped there, as the filter clamps them, so a preset made at
        // another rate still loads.
        if (!std::isfinite(f->gain()) || std::isnan(f->f1()) || std::isnan(f->f2()))
            throw ObjectStreamError("Invalid Object stream");
        const auto clamped = [&](float hz) { return std::clamp(hz, 0.0f, nyquist); };
        f->setValues(clamped(f->f1()), clamped(f->f2()), f->gain());
        adopt(std::move(item));
    }
}

void EqBandList::writeData(ByteStream& stream) const {
    stream.writeBuffer("EQU", 4);
    stream.writeByte(1);
    const std::string desc = owner_ ? owner_->description() : std::string();
    stream.writeInt32(static_cast<int32_t>(desc.size()));
    stream.writeBuffer(desc.data(), desc.size());
    stream.writeInt32(owner_ ? owner_->fftLength() : 0);
    stream.writeInt16(static_cast<int16_t>(count()));
    for (int i = 0; i < count(); ++i)
        writeObject(get(i), stream);
}

// ---- Equalizer -----------------------------------------------------------------

Equalizer::Equalizer() {
    filters_.onChange = [this](ObjectList*) { listChanged(); };
}

Equalizer::~Equalizer() {
    alive_.reset();
    destroyLinks();
    filters_.onChange = nullptr;
    releaseAudioFilter();
}

// The filter keeps running while off (see pull), so switching on takes up
// its output where it stands: emptying its history here would start that
// output from silence in the middle of the music.
void Equalizer::setEnabled(bool value) {
    if (value == enabled()) return;
    enabled_.store(value, std::memory_order_relaxed);
}

void Equalizer::setSampleRate(int value) {
    value = std::clamp(value, 4000, 100000);
    if (value == sampleRate_) return;
    sampleRate_ = value;
    rebuildDisplayFilter();
}

void Equalizer::setFftLength(int value) {
    value = clampFFTLength(value);
    if (value == fftLength_) return;
    fftLength_ = value;
    rebuildDisplayFilter();
    if (!prepared_) return;
    std::unique_ptr<dsp::FftFilter> fresh =
        dsp::FftFilter::create(static_cast<int32_t>(format()->sampleRate), format()->channels,
                               format()->bitsPerSample, fftLength_, filterBufferSize_);
    if (!fresh) throw std::bad_alloc();
    fresh->setWindow(window_);
    applyBands(*fresh);
    fresh = replaceAudioFilter(std::move(fresh));
    updateFlat();
    // fresh now holds the old filter, which nobody processes with any more.
}

void Equalizer::setWindow(int value) {
    if (value == window_) return;
    window_ = value;
    if (prepared_) audioFilter_->setWindow(value);
    rebuildDisplayFilter();
}

void Equalizer::assign(const Equalizer& source) {
    if (&source == this) return;
    setChannel(source.channel());
    setEnabled(source.enabled());
    setDescription(source.description());
    setFftLength(source.fftLength());
    setWindow(source.window());
    setFilters(&source.filters());
    setSampleRate(source.sampleRate());
}

// Every bin back to 0 dB, then the enabled bands in list order, so later
// bands win where they share bins. In one call, so the processing thread
// never filters with half of the bands applied.
void Equalizer::applyBands(dsp::FftFilter& filter) {
    std::vector<dsp::FftFilter::Band> bands;
    bands.reserve(static_cast<size_t>(filters_.count()) + 1);
    bands.push_back({0.0f, static_cast<float>(sampleRate_) * 0.5f, 0.0f});
    for (int i = 0; i < filters_.count(); ++i) {
        const EqBand* f = filters_.items(i);
        if (f->enabled()) bands.push_back({f->f1(), f->f2(), f->gain()});
    }
    filter.setBands(bands);
}

void Equalizer::updateFilters() {
    if (prepared_) applyBands(*audioFilter_);
    updateFlat();
}

// Every bin at the gain a new filter gives all of them (0 dB).
void Equalizer::updateFlat() {
    if (!prepared_ || !audioFilter_) return;
    const std::span<const float> gains = audioFilter_->gains();
    flat_.store(std::all_of(gains.begin(), gains.end(), [&](float g) { return g == unityGain_; }),
                std::memory_order_relaxed);
}

void Equalizer::changed() {
    // The analyser redraws through drawResponse when it is asked to refresh;
    // nothing else to do here until one is linked.
    if (onChange) onChange(this);
}

void Equalizer::pcmOverflow() {
    if (onPcmOverflow) onPcmOverflow(this);
}

void Equalizer::filterChanged(EqBand* filter) {
    if (updating_) return;
    if (prepared_)
        audioFilter_->setBand(filter->f1(), filter->f2(),
                              filter->enabled() ? filter->gain() : 0.0f);
    updateFlat();
    changed();
}

void Equalizer::listChanged() {
    if (updating_) return;
    updateFilters();
    changed();
}

void Equalizer::changeFormat(const stream::WaveFormat* format) {
    if (format) {
        if (!stream::isValidPcmFormat(format) || format->bitsPerSample != 16)
            throw EqualizerError("Invalid WaveFormat");
        setSampleRate(static_cast<int>(format->sampleRate));
    }
    stream::StreamComponent::changeFormat(format);
}

void Equalizer::prepare() {
    const stream::WaveFormat* fmt = format();
    if (prepared_ || !stream::isValidPcmFormat(fmt) || fmt->bitsPerSample != 16) return;
    filterBufferSize_ = std::max<int32_t>(65536, bufferSize());
    std::unique_ptr<dsp::FftFilter> filter =
        dsp::FftFilter::create(static_cast<int32_t>(fmt->sampleRate), fmt->channels,
                               fmt->bitsPerSample, fftLength_, filterBufferSize_);
    if (!filter) throw std::bad_alloc();
    unityGain_ = filter->gains()[0];
    filter->setWindow(window_);

    // The pulled stream's buffers, for blocks of the longest transform and
    // input pulls of up to one buffer; the fifo then never holds more than
    // two of each (see pull).
    const auto channels = static_cast<size_t>(fmt->channels);
    frameBytes_ = uint32_t(2 * channels);
    const auto size = static_cast<uint32_t>(std::max<int32_t>(bufferSize(), 0));
    chunkBytes_ = std::max(frameBytes_, size - size % frameBytes_);
    block_.assign(size_t(dsp::FftFilter::kMaxLength) * channels, 0);
    dry_.assign(block_.size(), 0);
    for (auto* tail : {&dryTail_, &wetTail_, &spare_})
        tail->assign(size_t(kLatencyFrames) * channels, 0);
    fifo_.assign(2 * size_t(chunkBytes_) + 4 * size_t(blockBytes()), 0);
    newRun_.store(true);

    replaceAudioFilter(std::move(filter));
    prepared_ = true;
    updateFilters();
}

void Equalizer::releaseAudioFilter() {
    prepared_ = false;
    replaceAudioFilter(nullptr);
}

// Main thread. The processing thread never waits for this: it marks the
// filter in use before it loads the pointer, and this side, having swapped
// the pointer, waits until no use that may have loaded the old one is left.
// Both are sequentially consistent, so either the processing thread's mark
// comes first and this side sees it, or its load comes after the swap and
// finds the new filter.
std::unique_ptr<dsp::FftFilter>
Equalizer::replaceAudioFilter(std::unique_ptr<dsp::FftFilter> fresh) {
    liveFilter_.store(fresh.get(), std::memory_order_seq_cst);
    while (filterInUse_.load(std::memory_order_seq_cst))
        std::this_thread::yield();
    audioFilter_.swap(fresh);
    return fresh;
}

Equalizer::FilterUse::FilterUse(Equalizer& eq) : eq_(eq) {
    eq_.filterInUse_.store(true, std::memory_order_seq_cst);
    filter = eq_.liveFilter_.load(std::memory_order_seq_cst);
}

Equalizer::FilterUse::~FilterUse() {
    eq_.filterInUse_.store(false, std::memory_order_release);
}

void Equalizer::open() {
    prepare();
    stream::StreamComponent::open();
}

void Equalizer::close() {
    releaseAudioFilter();
    stream::StreamComponent::close();
}

void Equalizer::start() {
    updateFilters();
    newRun_.store(true);
    held_.store(0);
    stream::StreamComponent::start();
}

void Equalizer::reset() {
    newRun_.store(true);
    held_.store(0);
    stream::StreamComponent::reset();
}

void Equalizer::pull(stream::AudioBlock* hdr, bool& moreBuffers) {
    bool active = false;
    {
        const FilterUse use(*this);
        active = use.filter != nullptr && frameBytes_ > 0;
    }
    if (!active || !hdr || !hdr->data) {
        stream::StreamComponent::pull(hdr, moreBuffers);
        return;
    }
    if (newRun_.exchange(false)) beginRun();

    // Below `fill` waiting bytes one more input pull always fits the fifo:
    // it adds at most that pull, the partial block before it and the
    // latency (see prepare). Each pull asks for no more than the blocks that
    // make up the shortfall, so that the input is taken at the pace the
    // output goes (a whole buffer for each after the first).
    const uint32_t capacity = hdr->capacity;
    const uint32_t whole = blockBytes();
    const uint32_t fill = std::min(capacity, chunkBytes_ + whole);
    while (!ended_ && fifoCount_ < fill) {
        const uint32_t blocks = (fill - fifoCount_ + skipBytes_ + whole - 1) / whole;
        hdr->capacity = std::min({capacity, chunkBytes_, blocks * whole - blockFill_});
        hdr->length = 0;
        bool more = moreBuffers;
        stream::StreamComponent::pull(hdr, more);
        const uint32_t got = std::min(hdr->length, hdr->capacity);
        feed(hdr->data, got);
        if (!more)
            flushTail();
        else if (got == 0)
            break; // nothing yet: hand on what is ready
    }
    hdr->capacity = capacity;
    const uint32_t n = std::min(capacity, fifoCount_);
    std::memcpy(hdr->data, fifo_.data() + fifoHead_, n);
    fifoHead_ += n;
    fifoCount_ -= n;
    if (fifoCount_ == 0) fifoHead_ = 0;
    hdr->length = n;
    moreBuffers = !(ended_ && fifoCount_ == 0);
    held_.store(int64_t(inBytes_ - (outBytes_ - fifoCount_)));
}

void Equalizer::beginRun() {
    blockFill_ = 0;
    fifoHead_ = fifoCount_ = 0;
    inBytes_ = outBytes_ = 0;
    skipBytes_ = uint32_t(kLatencyFrames) * frameBytes_;
    wetDelay_ = -1;
    ended_ = false;
    held_.store(0);
    std::fill(dryTail_.begin(), dryTail_.end(), int16_t(0));
    const FilterUse use(*this);
    if (use.filter) use.filter->reset();
}

void Equalizer::feed(const char* data, uint32_t bytes) {
    auto* block = reinterpret_cast<char*>(block_.data());
    const uint32_t whole = blockBytes();
    inBytes_ += bytes;
    while (bytes > 0) {
        const uint32_t take = std::min(bytes, whole - blockFill_);
        std::memcpy(block + blockFill_, data, take);
        blockFill_ += take;
        data += take;
        bytes -= take;
        if (blockFill_ == whole) {
            filterBlock(UINT64_MAX);
            blockFill_ = 0;
        }
    }
}

// The input has ended: zeros behind it, whole blocks at a time, until the
// output has caught up with the input.
void Equalizer::flushTail() {
    ended_ = true;
    auto* block = reinterpret_cast<char*>(block_.data());
    while (outBytes_ < inBytes_) {
        std::memset(block + blockFill_, 0, blockBytes() - blockFill_);
        blockFill_ = 0;
        filterBlock(inBytes_);
    }
    blockFill_ = 0;
}

// One whole block: through the filter and through the delay line, whichever
// is heard, into the fifo (up to `limit` bytes of output in the run). The
// filter takes every block, heard or not, so that its history is the
// music's whenever it is switched in.
void Equalizer::filterBlock(uint64_t limit) {
    const uint32_t whole = blockBytes();
    const uint32_t latency = uint32_t(kLatencyFrames) * frameBytes_;
    auto* block = reinterpret_cast<char*>(block_.data());
    auto* dry = reinterpret_cast<char*>(dry_.data());
    auto* dryTail = reinterpret_cast<char*>(dryTail_.data());
    std::memcpy(dry, dryTail, latency);
    std::memcpy(dry + latency, block, whole - latency);
    std::memcpy(dryTail, block + whole - latency, latency);

    const int ch = channel();
    bool clipped = false;
    int length = 0;
    {
        const FilterUse use(*this);
        if (use.filter) {
            clipped = use.filter->process(ch, block, int(whole));
            length = use.filter->length();
        }
    }
    if (length == 0) {
        emitFiltered(dry, whole, limit);
        return;
    }
    // A shorter transform has less latency: its output waits for the rest.
    const int delay = kLatencyFrames - length / 4;
    if (delay != wetDelay_) {
        std::fill(wetTail_.begin(), wetTail_.end(), int16_t(0));
        wetDelay_ = delay;
    }
    if (delay > 0) {
        const uint32_t d = uint32_t(delay) * frameBytes_;
        auto* spare = reinterpret_cast<char*>(spare_.data());
        std::memcpy(spare, block + whole - d, d);
        std::memmove(block + d, block, whole - d);
        std::memcpy(block, wetTail_.data(), d);
        wetTail_.swap(spare_);
    }

    if (!enabled() || flat()) {
        emitFiltered(dry, whole, limit);
        return;
    }
    if (frameBytes_ == 4 && (ch == dsp::Channels::Left || ch == dsp::Channels::Right)) {
        // The channel the filter left alone is heard as it came in.
        const size_t other = ch == dsp::Channels::Left ? 1 : 0;
        for (size_t i = other; i < block_.size(); i += 2)
            block_[i] = dry_[i];
    }
    emitFiltered(block, whole, limit);
    if (clipped) reportOverflow();
}

void Equalizer::emitFiltered(const char* data, uint32_t bytes, uint64_t limit) {
    const uint32_t skip = std::min(skipBytes_, bytes);
    skipBytes_ -= skip;
    data += skip;
    bytes -= skip;
    if (limit < outBytes_ + bytes) bytes = uint32_t(limit > outBytes_ ? limit - outBytes_ : 0);
    if (fifoHead_ + fifoCount_ + bytes > fifo_.size()) {
        std::memmove(fifo_.data(), fifo_.data() + fifoHead_, fifoCount_);
        fifoHead_ = 0;
    }
    // pull keeps the fifo below this; nothing is ever cut here.
    bytes = std::min<uint32_t>(bytes, uint32_t(fifo_.size()) - fifoCount_);
    std::memcpy(fifo_.data() + fifoHead_ + fifoCount_, data, bytes);
    fifoCount_ += bytes;
    outBytes_ += bytes;
}

void Equalizer::push(stream::AudioBlock* hdr) {
    process(hdr);
    stream::StreamComponent::push(hdr);
}

void Equalizer::process(stream::AudioBlock* hdr) {
    if (!hdr || !hdr->data || hdr->length == 0 || !enabled()) return;
    bool clipped = false;
    {
        const FilterUse use(*this);
        if (!use.filter) return;
        const int length = static_cast<int>(std::min<uint32_t>(hdr->length, INT32_MAX));
        clipped = use.filter->process(channel(), hdr->data, length);
    }
    if (clipped) reportOverflow();
}

// Posted, never waited for: this thread may hold the sound card's callback
// lock, which a stop on the main thread needs.
void Equalizer::reportOverflow() {
    if (overflowPosted_.exchange(true)) return;
    std::weak_ptr<int> alive = alive_;
    platform::mainDispatcher().post([this, alive] {
        if (alive.expired()) return;
        overflowPosted_.store(false);
        pcmOverflow();
    });
}

void Equalizer::setResponseDisplay(bool on) {
    displayWanted_ = on;
    rebuildDisplayFilter();
}

void Equalizer::rebuildDisplayFilter() {
    displayFilter_.reset();
    if (!displayWanted_) return;
    displayFilter_ = dsp::FftFilter::create(sampleRate_, 1, 16, fftLength_, 8192);
    if (!displayFilter_) throw std::bad_alloc();
    displayFilter_->setWindow(window_);
}

void Equalizer::drawResponse(int16_t* buffer, int dataLength) {
    if (!displayFilter_ || !buffer) return;
    applyBands(*displayFilter_);
    // Each drawing starts from empty history, so no tail of the previous
    // impulse shows up in the curve.
    displayFilter_->reset();
    std::memset(buffer, 0, kResponseBufferBytes);
    buffer[0] = 21500;
    const int length = std::min(std::max(dataLength, 2 * fftLength_), kResponseBufferBytes);
    displayFilter_->process(dsp::Channels::Left, buffer, length);
}

void setDefaultBands(Equalizer& eq) {
    static const float edges[10][2] = {{0, 120},       {120, 250},    {250, 460},   {460, 800},
                                       {800, 2000},    {2000, 4500},  {4500, 9000}, {9000, 13000},
                                       {13000, 18025}, {18025, 22050}};
    eq.setSampleRate(44100);
    eq.setFftLength(1024);
    eq.setDescription("Untitled");
    EqBandList bands(nullptr);
    for (const auto& e : edges) {
        auto f = std::make_unique<EqBand>();
        f->setValues(e[0], e[1], 0.0f);
        bands.adopt(std::move(f));
    }
    eq.setFilters(&bands);
}

} // namespace eq
