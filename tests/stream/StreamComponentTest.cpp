// SPDX-License-Identifier: MIT
#include "stream/StreamComponent.h"
#include "stream/ChainDriver.h"

#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <string>
#include <vector>

using namespace platform;
using namespace stream;

namespace {

std::vector<std::string>* gLog = nullptr;

// A stream component that publishes the links it is told to and records
// every life-cycle call it receives.
class Fake : public StreamComponent {
  public:
    Fake(std::string name, bool in = true, bool out = true)
        : name_(std::move(name)), in_(in), out_(out) {}
    ~Fake() override { destroyLinks(); }
    bool publishesInput() const override { return in_; }
    bool publishesOutput() const override { return out_; }
    void open() override {
        log("Open");
        StreamComponent::open();
    }
    void close() override {
        log("Close");
        StreamComponent::close();
    }
    void start() override {
        log("Start");
        StreamComponent::start();
    }
    void stop() override {
        log("Stop");
        StreamComponent::stop();
    }
    void pause() override { log("Pause"); }
    void restart() override { log("Restart"); }
    void reset() override { log("Reset"); }
    void setBufferSize(int32_t n) override {
        lastSize = n;
        StreamComponent::setBufferSize(n);
    }
    int32_t lastSize = 0;

  private:
    void log(const char* op) {
        if (gLog) gLog->push_back(name_ + "." + op);
    }
    std::string name_;
    bool in_, out_;
};

class FakeSound : public ChainDriver {
  public:
    explicit FakeSound(std::string name) : name_(std::move(name)) {}
    ~FakeSound() override { destroyLinks(); }
    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }
    void open() override {
        log("Open");
        ChainDriver::open();
    }
    void close() override {
        log("Close");
        ChainDriver::close();
    }
    void start() override {
        log("Start");
        ChainDriver::start();
    }
    void stop() override {
        log("Stop");
        ChainDriver::stop();
    }
    void pause() override {
        log("Pause");
        ChainDriver::pause();
    }

  private:
    void log(const char* op) {
        if (gLog) gLog->push_back(name_ + "." + op);
    }
    std::string name_;
};

WaveFormat cdFormat() {
    WaveFormat f{};
    makePcmFormat(f, 16, 2, 44100);
    return f;
}

} // namespace

// Links are symmetric; loops and unpublished links are refused without error.
TEST(Linking, SymmetricLinksAndRefusals) {
    Fake a("A"), b("B"), c("C"), source("S", false, true), sink("K", true, false);
    a.setInput(&a);
    EXPECT_EQ(a.input(), nullptr);

    a.setOutput(&b);
    b.setOutput(&c);
    EXPECT_EQ(b.input(), &a);
    EXPECT_EQ(a.outputLinkName(), "Input");
    EXPECT_EQ(b.inputLinkName(), "Output");
    a.setInput(&c); // C is downstream of A: a loop
    EXPECT_EQ(a.input(), nullptr);
    EXPECT_EQ(c.output(), nullptr);

    a.setInput(&sink); // publishes no Output
    EXPECT_EQ(a.input(), nullptr);
    a.setOutput(&source); // publishes no Input
    EXPECT_EQ(a.output(), &b);
    a.setInput(&source);
    EXPECT_EQ(a.input(), &source);
    EXPECT_EQ(source.output(), &a);
}

// Taking over a link drops the old partner's side of it; the component that
// loses its Input through setOutput also loses its format, the one that
// loses it through setInput keeps it.
TEST(Linking, RelinkingDropsOldPartnersAndFormats) {
    const auto f = cdFormat();
    {
        Fake a("A"), b("B"), c("C");
        b.setOutput(&c);
        b.setFormat(&f);
        ASSERT_NE(c.format(), nullptr);
        a.setInput(&b);
        EXPECT_EQ(b.output(), &a);
        EXPECT_EQ(a.input(), &b);
        EXPECT_EQ(c.input(), nullptr);
        EXPECT_NE(c.format(), nullptr);    // keeps its old format
        ASSERT_NE(a.format(), nullptr);    // took B's
        EXPECT_NE(a.format(), b.format()); // as its own copy
    }
    {
        Fake a("A"), b("B"), c("C");
        a.setOutput(&b);
        a.setFormat(&f);
        ASSERT_NE(b.format(), nullptr);
        a.setOutput(&c);
        EXPECT_EQ(a.output(), &c);
        EXPECT_EQ(c.input(), &a);
        EXPECT_EQ(b.input(), nullptr);
        EXPECT_EQ(b.format(), nullptr);
        EXPECT_NE(c.format(), nullptr);
    }
}

// Destroying a component unlinks it from both neighbours.
TEST(Linking, DestroyedComponentLeavesNoDanglingLinks) {
    Fake a("A"), c("C");
    {
        Fake b("B");
        a.setOutput(&b);
        b.setOutput(&c);
    }
    EXPECT_EQ(a.output(), nullptr);
    EXPECT_EQ(c.input(), nullptr);
}

// A format set at the head reaches every component, and stops those that run.
TEST(Format, PropagatesDownAndStopsStartedComponents) {
    Fake a("A"), b("B"), c("C");
    a.setOutput(&b);
    b.setOutput(&c);
    for (Fake* x : {&a, &b, &c}) {
        x->open();
        x->start();
    }
    const auto f = cdFormat();
    a.setFormat(&f);
    for (Fake* x : {&a, &b, &c}) {
        ASSERT_NE(x->format(), nullptr);
        EXPECT_EQ(x->format()->bytesPerSecond, 176400u);
        EXPECT_FALSE(x->started());
    }
}

// loaded() pushes the component's own format down once loading is over.
TEST(Format, LoadedPushesFormatDown) {
    Fake a("A"), b("B");
    a.beginLoading();
    const auto f = cdFormat();
    a.setFormat(&f);
    a.setOutput(&b);
    EXPECT_EQ(b.format(), nullptr);
    a.loaded();
    ASSERT_NE(b.format(), nullptr);
}

TEST(BufferSize, RealBufferSizeCases) {
    struct Case {
        int32_t requested;
        bool withFormat;
        int32_t real;
    } cases[] = {{8192, true, 8192}, {10, true, 8}, {2, true, 4}, {10, false, 10}};
    const auto f = cdFormat();
    for (const auto& k : cases) {
        Fake a("A");
        if (k.withFormat) a.setFormat(&f);
        a.setBufferSize(k.requested);
        EXPECT_EQ(a.bufferSize(), k.requested);
        a.open();
        EXPECT_EQ(a.bufferSize(), k.real) << k.requested;
    }
    Fake a("A");
    a.setFormat(&f);
    a.setBufferSize(10);
    a.open();
    a.close();
    a.setBufferSize(4096);
    a.open();
    a.open(); // a second Open changes nothing
    EXPECT_EQ(a.bufferSize(), 4096);
    Fake idle("I");
    idle.start(); // not open
    EXPECT_FALSE(idle.started());
}

// The sound component walks its chain head to tail, skipping itself, and
// hands every component its own requested buffer size.
TEST(ChainDriver, WalkOrderOnAFiveComponentChain) {
    std::vector<std::string> log;
    Fake reader("Reader", false, true), ring("Ring"), volume("Volume"), conn("Conn", true, true);
    FakeSound out("Out");
    reader.setOutput(&ring);
    ring.setOutput(&volume);
    volume.setOutput(&out);
    out.setOutput(&conn);
    out.setBufferSize(8192);
    gLog = &log;

    out.open();
    out.start();
    out.pause();
    out.stop();
    out.close();
    gLog = nullptr;
    const std::vector<std::string> expected = {
        "Out.Open",  "Reader.Open",  "Ring.Open",  "Volume.Open",  "Conn.Open",
        "Out.Start", "Reader.Start", "Ring.Start", "Volume.Start", "Conn.Start",
        "Out.Pause", "Reader.Pause", "Ring.Pause", "Volume.Pause", "Conn.Pause",
        "Out.Stop",  "Reader.Stop",  "Ring.Stop",  "Volume.Stop",  "Conn.Stop",
        "Out.Close", "Reader.Close", "Ring.Close", "Volume.Close", "Conn.Close"};
    EXPECT_EQ(log, expected);
    for (Fake* f : {&reader, &ring, &volume, &conn})
        EXPECT_EQ(f->lastSize, 8192);
    EXPECT_FALSE(out.sharedChain());
}

// A second sound component downstream ends the walk and drives its own part;
// the upstream one is not walked past.
TEST(ChainDriver, SecondSoundComponentSharesTheChain) {
    std::vector<std::string> log;
    Fake head("Head", false, true), mid("Mid"), tail("Tail");
    FakeSound first("First"), second("Second");
    head.setOutput(&first);
    first.setOutput(&mid);
    mid.setOutput(&second);
    second.setOutput(&tail);

    gLog = &log;
    second.open();
    EXPECT_TRUE(second.sharedChain());
    log.clear();
    first.stop();
    gLog = nullptr;
    // First hands the part below Second to it, then walks its own part.
    const std::vector<std::string> expected = {"First.Stop", "Second.Stop", "Tail.Stop",
                                               "Head.Stop", "Mid.Stop"};
    EXPECT_EQ(log, expected);
}

// Pull and push run the events and pass along the chain.
TEST(Buffers, PullReachesTheHeadAndPushReachesTheTail) {
    Fake a("A"), b("B"), c("C");
    a.setOutput(&b);
    b.setOutput(&c);
    char data[16] = {};
    AudioBlock h{};
    h.data = data;
    h.capacity = sizeof data;
    a.onPull = [](StreamComponent*, AudioBlock* hdr, bool& more) {
        std::memset(hdr->data, 7, 8);
        hdr->length = 8;
        more = true;
    };
    bool more = false;
    c.pull(&h, more);
    EXPECT_TRUE(more);
    EXPECT_EQ(h.length, 8u);
    EXPECT_EQ(data[7], 7);

    int pushed = 0;
    c.onPush = [&](StreamComponent*, AudioBlock*) { ++pushed; };
    a.push(&h);
    EXPECT_EQ(pushed, 1);
}

TEST(Helpers, FormatChecksAndArithmetic) {
    WaveFormat f{};
    EXPECT_FALSE(isValidPcmFormat(nullptr));
    struct Case {
        int bits, channels;
        uint32_t rate;
        uint16_t tag;
        bool valid;
    } cases[] = {{16, 2, 4000, 1, true},    {8, 1, 100000, 1, true},  {16, 2, 3999, 1, false},
                 {16, 2, 100001, 1, false}, {24, 2, 44100, 1, false}, {16, 3, 44100, 1, false},
                 {16, 2, 44100, 2, false}};
    for (const auto& k : cases) {
        makePcmFormat(f, k.bits, k.channels, k.rate);
        f.formatTag = k.tag;
        EXPECT_EQ(isValidPcmFormat(&f), k.valid) << k.bits << " " << k.channels << " " << k.rate;
    }

    makePcmFormat(f, 8, 1, 4000);
    EXPECT_EQ(f.blockAlign, 1);
    EXPECT_EQ(f.bytesPerSecond, 4000u);
    const WaveFormat mono8 = f;
    makePcmFormat(f, 16, 2, 44100);
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.bytesPerSecond, 176400u);

    EXPECT_EQ(mulDivRound(5, 1, 2), 3);
    EXPECT_EQ(mulDivRound(4, 1, 3), 1);
    EXPECT_EQ(bytesToMilliseconds(&f, 176400), 1000);
    // An hour of CD audio: the products exceed 32 bits.
    EXPECT_EQ(bytesToMilliseconds(&f, int64_t(176400) * 3600), 3600000);
    EXPECT_EQ(bytesToSamples(&f, 176400), 44100);
    EXPECT_EQ(samplesToMilliseconds(&f, 22050), 500);
    EXPECT_EQ(samplesToBytes(&f, 10), 40);
    EXPECT_EQ(samplesToBytes(&mono8, 10), 10);
    EXPECT_EQ(waveFormatSize(nullptr), 0u);
    EXPECT_EQ(waveFormatSize(&f), 18u);
}

TEST(Helpers, CopyWaveFormatSizes) {
    struct {
        WaveFormat f;
        unsigned char extra[22];
    } big{};
    makePcmFormat(big.f, 16, 2, 44100);
    big.f.extraSize = 22;
    auto pcm = copyWaveFormat(&big.f);
    EXPECT_EQ(pcm->extraSize, 0);
    EXPECT_EQ(waveFormatSize(pcm.get()), 18u);

    big.f.formatTag = 2;
    big.extra[21] = 0x5a;
    auto other = copyWaveFormat(&big.f);
    EXPECT_EQ(other->extraSize, 22);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(other.get())[18 + 21], 0x5a);
    EXPECT_EQ(copyWaveFormat(nullptr), nullptr);
}

TEST(Helpers, ErrorTexts) {
    EXPECT_STREQ(StreamError::text(StreamError::ChangedWhileOpen),
                 "Change to property while device was open");
    EXPECT_STREQ(StreamError::text(StreamError::CannotPlayFormat),
                 "The actual device can't play this format");
    EXPECT_STREQ(StreamError::text(StreamError::CloseFailed), "Unable to close device");
    EXPECT_STREQ(StreamError::text(63), "Specified error number is out of range (unknown error)");
    // The texts' source doubled its apostrophes inside quotes; a user sees one.
    for (int n = 0; n < 1000; ++n)
        EXPECT_EQ(std::string(StreamError::text(n)).find("''"), std::string::npos) << n;
}

namespace {
struct TestThread : StreamThread {
    using StreamThread::StreamThread;
    std::thread::id ranOn;
    void execute() override {
        callSynchronized([this] { ranOn = std::this_thread::get_id(); });
    }
    ~TestThread() override { waitFor(); }
};
} // namespace

// From a registered stream thread callSynchronized waits for the main thread;
// from any other thread it calls directly.
TEST(Helpers, SynchronizeDSPRunsStreamThreadCallsOnTheMainThread) {
    Fake owner("O");
    TestThread t(&owner);
    t.resume();
    while (!t.finished())
        platform::mainDispatcher().waitAndProcess(2);
    EXPECT_EQ(t.ranOn, std::this_thread::get_id());

    std::thread::id direct;
    std::thread plain([&] { callSynchronized([&] { direct = std::this_thread::get_id(); }); });
    const auto plainId = plain.get_id();
    plain.join();
    EXPECT_EQ(direct, plainId);
}

// delayMs on the main thread runs queued calls while it waits.
TEST(Helpers, DelayMsProcessesMessages) {
    bool ran = false;
    platform::mainDispatcher().post([&] { ran = true; });
    delayMs(5, false);
    EXPECT_FALSE(ran);
    delayMs(5, true);
    EXPECT_TRUE(ran);
}
