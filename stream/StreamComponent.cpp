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

namespace stream {

// ---- Error texts ---------------------------------------------------------

const char* StreamError::text(int code) {
    switch (code) {
    case 60:
        return "Change to property while device was open";
    case 61:
        return "Invalid DeviceID";
    case 62:
        return "Invalid WaveFormat";
    case 64:
        return "Unable to allocate memory for wave header";
    case 65:
        return "Unable to free header memory";
    case 70:
        return "The actual device can't play this format";
    case 80:
        return "Unable to start device";
    case 81:
        return "Error filling wave buffer";
    case 88:
        return "Could not create thread";
    case 89:
        return "Invalid wave format";
    case 161:
        return "No wave audio playing device found";
    case 162:
        return "Unable to open device";
    case 163:
        return "Unable to close device";
    default:
        return "Specified error number is out of range (unknown error)";
    }
}

// ---- Helpers -------------------------------------------------------------

bool isValidPcmFormat(const WaveFormat* f) {
    // Accepts only non-null PCM formats with 8 or 16 bits, one or two channels and a sample rate
    // from 4000 to 100000 Hz inclusive.
    return f && f->formatTag == kPcmFormatTag &&
           (f->bitsPerSample == 8 || f->bitsPerSample == 16) &&
           (f->channels == 1 || f->channels == 2) && f->sampleRate >= 4000 &&
           f->sampleRate <= 100000;
}

void makePcmFormat(WaveFormat& f, int bits, int channels, uint32_t sampleRate) {
    f.formatTag = kPcmFormatTag;
    f.channels = static_cast<uint16_t>(channels);
    f.sampleRate = sampleRate;
    f.bitsPerSample = static_cast<uint16_t>(bits);
    // One frame holds every channel's sample: two channels at 16 bits give 4 bytes, so 44100 Hz
    // comes to 176400 bytes per second.
    f.blockAlign = static_cast<uint16_t>((channels * bits) / 8);
    f.bytesPerSecond = f.blockAlign * sampleRate;
    f.extraSize = 0;
}

size_t waveFormatSize(const WaveFormat* f) {
    if (!f) return 0;
    // A PCM format's size ignores extraSize, so stray extra bytes in a PCM source are never
    // counted or copied.
    if (f->formatTag == kPcmFormatTag) return sizeof(WaveFormat);
    return sizeof(WaveFormat) + f->extraSize;
}

OwnedWaveFormat copyWaveFormat(const WaveFormat* f) {
    if (!f) return nullptr;
    size_t n = waveFormatSize(f);
    // The block is sized for the extra bytes that follow the struct in non-PCM formats.
    void* block = ::operator new(n);
    std::memset(block, 0, n);
    std::memcpy(block, f, n);
    OwnedWaveFormat copy(static_cast<WaveFormat*>(block));
    // The PCM copy holds no extra bytes, so its extraSize is zeroed to match.
    if (copy->formatTag == kPcmFormatTag) copy->extraSize = 0;
    return copy;
}

// Divides rounding halves up (for non-negative inputs) by adding twice the remainder over c: a=3,
// b=1, c=2 gives q=1, r=1, and 2/2 adds 1, for 2. A zero divisor yields 0 rather than a fault.
int64_t mulDivRound(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return 0;
    const int64_t p = a * b;
    const int64_t q = p / c;
    const int64_t r = p % c;
    return q + (2 * r) / c;
}

// At 176400 bytes per second, 17640 bytes give 17640000 / 176400 = 100 ms.
int64_t bytesToMilliseconds(const WaveFormat* f, int64_t bytes) {
    if (!f || f->bytesPerSecond == 0) return 0;
    return mulDivRound(bytes, 1000, f->bytesPerSecond);
}

// Scaling by sampleRate over bytesPerSecond counts frames, that is bytes divided by blockAlign,
// rounded.
int64_t bytesToSamples(const WaveFormat* f, int64_t bytes) {
    if (!f || f->bytesPerSecond == 0) return 0;
    return mulDivRound(bytes, f->sampleRate, f->bytesPerSecond);
}

int64_t samplesToMilliseconds(const WaveFormat* f, int64_t samples) {
    if (!f || f->sampleRate == 0) return 0;
    return static_cast<int64_t>(
        std::llround(static_cast<double>(samples) * 1000.0 / f->sampleRate));
}

int64_t samplesToBytes(const WaveFormat* f, int64_t samples) {
    if (!f || f->sampleRate == 0) return 0;
    // The byte count is rounded up to a whole frame: a result of 6 with blockAlign 4 becomes 8, so
    // a block never splits a frame.
    int64_t t = static_cast<int64_t>(
        std::llround(static_cast<double>(samples) * f->bytesPerSecond / f->sampleRate));
    const int64_t align = f->blockAlign;
    if (align > 0 && t % align != 0) t += align - t % align;
    return t;
}

// ---- Registries ----------------------------------------------------------

namespace {

// One mutex guards both lists; the function-local static is built on first use, before any
// component or thread registers.
struct Registries {
    std::mutex m;
    std::vector<StreamComponent*> components;
    std::vector<StreamThread*> threads;
};

Registries& registries() {
    static Registries r;
    return r;
}

// The receivers of a link notification, in registration order. Taken as a
// snapshot: a receiver may unlink, which never adds or removes components.
std::vector<StreamComponent*> componentSnapshot() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    return r.components;
}

// Linear search by thread id; the caller's thread is found only while its StreamThread object is
// alive.
StreamThread* findStreamThread(std::thread::id id) {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    for (auto* t : r.threads)
        if (t->id() == id) return t;
    return nullptr;
}

} // namespace

size_t detail::registeredComponentCount() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    return r.components.size();
}

// On a registered stream thread fn goes through that thread's synchronize; on any other thread it
// runs directly on the caller.
void callSynchronized(const std::function<void()>& fn) {
    if (StreamThread* t = findStreamThread(std::this_thread::get_id())) {
        t->synchronize(fn);
        return;
    }
    fn();
}

// Non-positive delays return at once. Only the main thread with processMessages keeps the
// dispatcher pumping; every other case plainly sleeps.
void delayMs(int ms, bool processMessages) {
    if (ms <= 0) return;
    auto& d = platform::mainDispatcher();
    if (processMessages && d.isMainThread()) {
        d.waitAndProcess(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- StreamComponent -----------------------------------------------------

StreamComponent::StreamComponent() {
    // Registering here makes the component a receiver of every later link notification.
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.components.push_back(this);
}

StreamComponent::~StreamComponent() {
    // Links go first so neighbours stop pointing at this object before it leaves the registry.
    destroyLinks();
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.components.erase(std::remove(r.components.begin(), r.components.end(), this),
                       r.components.end());
}

// Runs once. destroying_ is set before the links are cleared, so updateFormat and changeFormat no
// longer push a format to neighbours during teardown.
void StreamComponent::destroyLinks() {
    if (unlinked_) return;
    destroying_ = true;
    setInput(nullptr);
    setOutput(nullptr);
    setFormat(nullptr);
    unlinked_ = true;
}

StreamComponent* StreamComponent::publishedLink(const std::string& propName,
                                                bool& published) const {
    // published tells the caller whether the name matched a link this component exposes, so a null
    // link can be told apart from an unpublished one.
    if (propName == "Input" && publishesInput()) {
        published = true;
        return input();
    }
    if (propName == "Output" && publishesOutput()) {
        published = true;
        return output();
    }
    published = false;
    return nullptr;
}

void StreamComponent::updateFormat() {
    // The input's format wins; with no input this component's own format is sent downstream
    // instead.
    if (loading_ || destroying_) return;
    if (input_)
        setFormat(input_->format());
    else if (output_)
        output_->setFormat(format());
}

void StreamComponent::linkNotify(StreamComponent* component, bool connecting,
                                 const std::string& propName) {
    // The sender is about to take over a link that points at us: drop ours
    // only when it still really is the other end of it.
    if (connecting) {
        if (component != input_ || inputLinkName_ != propName) return;
    } else {
        if (component != output_ || outputLinkName_ != propName) return;
    }
    // The sender's side is checked too: the link is dropped only when both ends still point at
    // each other.
    bool published = false;
    StreamComponent* back = component->publishedLink(propName, published);
    if (!published || back != this) return;
    if (connecting)
        setInputLink(nullptr, "");
    else
        setOutputLink(nullptr, "");
}

void StreamComponent::setInput(StreamComponent* value) {
    // Refused connections are ignored silently, and the component is stopped before any link
    // changes.
    if (value == input_) return;
    if (value && !canConnectInput(value)) return;
    stop();
    if (input_) {
        // Each component whose output is this with name Input, and which this input points back
        // to, drops that output, so the old input forgets this component.
        for (auto* c : componentSnapshot())
            c->linkNotify(this, false, "Input");
        setInputLink(nullptr, "");
        setFormat(nullptr);
    }
    if (value) {
        // Whoever value currently feeds loses its input, since value's output is being taken over
        // here.
        for (auto* c : componentSnapshot())
            c->linkNotify(value, true, "Output");
        setInputLink(value, "Output");
        value->setOutputLink(this, "Input");
        // Both ends are set before the format is pulled from the new input.
        updateFormat();
    }
}

void StreamComponent::setOutput(StreamComponent* value) {
    if (value == output_) return;
    if (value && !canConnectOutput(value)) return;
    stop();
    if (output_) {
        StreamComponent* old = output_;
        // The old output drops its input when it still points back here; old is kept because
        // output_ is cleared afterwards.
        for (auto* c : componentSnapshot())
            c->linkNotify(this, true, "Output");
        old->setFormat(nullptr);
        setOutputLink(nullptr, "");
    }
    if (value) {
        // Whatever currently feeds value loses its output, since value's input is being taken over
        // here.
        for (auto* c : componentSnapshot())
            c->linkNotify(value, false, "Input");
        setOutputLink(value, "Input");
        value->setInputLink(this, "Output");
        updateFormat();
    }
}

void StreamComponent::setFormat(const WaveFormat* format) {
    changeFormat(format);
}

void StreamComponent::changeFormat(const WaveFormat* format) {
    // The same pointer skips the copy but still passes the format downstream.
    if (format != format_.get()) {
        if (started_) stop();
        // Copy first: format may live inside a neighbour that this very
        // change is about to touch.
        OwnedWaveFormat copy = copyWaveFormat(format);
        format_ = std::move(copy);
    }
    if (!loading_ && !destroying_ && output_) output_->setFormat(format_.get());
}

int32_t StreamComponent::bufferSize() const {
    // While open, the block-aligned size fixed by open is reported.
    return opened_ ? realBufferSize_ : bufferSize_;
}

void StreamComponent::setBufferSize(int32_t bytes) {
    if (bytes == bufferSize_) return;
    if (started_) stop();
    bufferSize_ = bytes;
}

void StreamComponent::open() {
    if (opened_) return;
    if (const WaveFormat* f = format(); f && f->blockAlign > 0) {
        const int32_t align = f->blockAlign;
        // Rounded down to whole frames, but never below one frame: 1000 with blockAlign 6 gives
        // 996, and 3 with blockAlign 4 gives 4.
        realBufferSize_ = std::max(bufferSize_ - (bufferSize_ % align), align);
    } else {
        realBufferSize_ = bufferSize_;
    }
    opened_ = true;
}

void StreamComponent::close() {
    opened_ = false;
}

void StreamComponent::start() {
    // A closed component cannot start.
    if (opened_ && !started_) started_ = true;
}

void StreamComponent::pause() {}
void StreamComponent::restart() {}
void StreamComponent::stop() {
    started_ = false;
}
void StreamComponent::reset() {}

void StreamComponent::push(AudioBlock* hdr) {
    // The handler sees the block before it passes downstream.
    if (onPush) onPush(this, hdr);
    if (output_) output_->push(hdr);
}

void StreamComponent::pull(AudioBlock* hdr, bool& moreBuffers) {
    if (onPull) onPull(this, hdr, moreBuffers);
    // With no input the block is left as the handler made it.
    if (input_) input_->pull(hdr, moreBuffers);
}

void StreamComponent::setInputLink(StreamComponent* component, const std::string& propName) {
    input_ = component;
    inputLinkName_ = propName;
}

void StreamComponent::setOutputLink(StreamComponent* component, const std::string& propName) {
    output_ = component;
    outputLinkName_ = propName;
}

bool StreamComponent::canConnectInput(StreamComponent* component) {
    // The check recurses down the output chain and each component there refuses itself, so a
    // component already downstream is refused and no loop forms.
    if (!component || component == this || !component->publishesOutput()) return false;
    return !output_ || output_->canConnectInput(component);
}

bool StreamComponent::canConnectOutput(StreamComponent* component) {
    if (!component || component == this || !component->publishesInput()) return false;
    return !input_ || input_->canConnectOutput(component);
}

void StreamComponent::loaded() {
    loading_ = false;
    // Reapplies the format once loading ends, so changes withheld during loading now reach the
    // outputs.
    changeFormat(format());
}

// ---- StreamThread --------------------------------------------------------

StreamThread::StreamThread(StreamComponent* owner) : owner_(owner) {
    // Registration lets callSynchronized find this thread by its id.
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads.push_back(this);
}

StreamThread::~StreamThread() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads.erase(std::remove(r.threads.begin(), r.threads.end(), this), r.threads.end());
}

} // namespace stream
