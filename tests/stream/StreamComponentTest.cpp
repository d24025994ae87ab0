// SPDX-License-Identifier: MIT
#include "stream/StreamComponent.h"

#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string>* gLog = nullptr;

// A stream component that publishes the links it is told to and records
// every life-cycle call it receives.
class Fake : public TMMDSPComponent {
public:
    Fake(std::string name, bool in = true, bool out = true) : FName(std::move(name)), FIn(in), FOut(out) {}
    ~Fake() override { DestroyLinks(); }
    bool PublishesInput() const override { return FIn; }
    bool PublishesOutput() const override { return FOut; }
    void Open() override { log("Open"); TMMDSPComponent::Open(); }
    void Close() override { log("Close"); TMMDSPComponent::Close(); }
    void Start() override { log("Start"); TMMDSPComponent::Start(); }
    void Stop() override { log("Stop"); TMMDSPComponent::Stop(); }
    void Pause() override { log("Pause"); }
    void Restart() override { log("Restart"); }
    void Reset() override { log("Reset"); }
    void SetBufferSize(int32_t n) override { lastSize = n; TMMDSPComponent::SetBufferSize(n); }
    int32_t lastSize = 0;

private:
    void log(const char* op) {
        if (gLog) gLog->push_back(FName + "." + op);
    }
    std::string FName;
    bool FIn, FOut;
};

class FakeSound : public TMMCustomSoundComponent {
public:
    explicit FakeSound(std::string name) : FName(std::move(name)) {}
    ~FakeSound() override { DestroyLinks(); }
    bool PublishesInput() const override { return true; }
    bool PublishesOutput() const override { return true; }
    void Open() override { log("Open"); TMMCustomSoundComponent::Open(); }
    void Close() override { log("Close"); TMMCustomSoundComponent::Close(); }
    void Start() override { log("Start"); TMMCustomSoundComponent::Start(); }
    void Stop() override { log("Stop"); TMMCustomSoundComponent::Stop(); }
    void Pause() override { log("Pause"); TMMCustomSoundComponent::Pause(); }

private:
    void log(const char* op) {
        if (gLog) gLog->push_back(FName + "." + op);
    }
    std::string FName;
};

WAVEFORMATEX cdFormat() {
    WAVEFORMATEX f{};
    BuildPCMFormat(f, 16, 2, 44100);
    return f;
}

} // namespace

// Links are symmetric; loops and unpublished links are refused without error.
TEST(Linking, SymmetricLinksAndRefusals) {
    Fake a("A"), b("B"), c("C"), source("S", false, true), sink("K", true, false);
    a.SetInput(&a);
    EXPECT_EQ(a.GetInput(), nullptr);

    a.SetOutput(&b);
    b.SetOutput(&c);
    EXPECT_EQ(b.GetInput(), &a);
    EXPECT_EQ(a.OutputLinkName(), "Input");
    EXPECT_EQ(b.InputLinkName(), "Output");
    a.SetInput(&c); // C is downstream of A: a loop
    EXPECT_EQ(a.GetInput(), nullptr);
    EXPECT_EQ(c.GetOutput(), nullptr);

    a.SetInput(&sink); // publishes no Output
    EXPECT_EQ(a.GetInput(), nullptr);
    a.SetOutput(&source); // publishes no Input
    EXPECT_EQ(a.GetOutput(), &b);
    a.SetInput(&source);
    EXPECT_EQ(a.GetInput(), &source);
    EXPECT_EQ(source.GetOutput(), &a);
}

// Taking over a link drops the old partner's side of it; the component that
// loses its Input through SetOutput also loses its format, the one that
// loses it through SetInput keeps it.
TEST(Linking, RelinkingDropsOldPartnersAndFormats) {
    const auto f = cdFormat();
    {
        Fake a("A"), b("B"), c("C");
        b.SetOutput(&c);
        b.SetPWaveFormat(&f);
        ASSERT_NE(c.GetPWaveFormat(), nullptr);
        a.SetInput(&b);
        EXPECT_EQ(b.GetOutput(), &a);
        EXPECT_EQ(a.GetInput(), &b);
        EXPECT_EQ(c.GetInput(), nullptr);
        EXPECT_NE(c.GetPWaveFormat(), nullptr); // keeps its old format
        ASSERT_NE(a.GetPWaveFormat(), nullptr); // took B's
        EXPECT_NE(a.GetPWaveFormat(), b.GetPWaveFormat()); // as its own copy
    }
    {
        Fake a("A"), b("B"), c("C");
        a.SetOutput(&b);
        a.SetPWaveFormat(&f);
        ASSERT_NE(b.GetPWaveFormat(), nullptr);
        a.SetOutput(&c);
        EXPECT_EQ(a.GetOutput(), &c);
        EXPECT_EQ(c.GetInput(), &a);
        EXPECT_EQ(b.GetInput(), nullptr);
        EXPECT_EQ(b.GetPWaveFormat(), nullptr);
        EXPECT_NE(c.GetPWaveFormat(), nullptr);
    }
}

// Destroying a component unlinks it from both neighbours.
TEST(Linking, DestroyedComponentLeavesNoDanglingLinks) {
    Fake a("A"), c("C");
    {
        Fake b("B");
        a.SetOutput(&b);
        b.SetOutput(&c);
    }
    EXPECT_EQ(a.GetOutput(), nullptr);
    EXPECT_EQ(c.GetInput(), nullptr);
}

// A format set at the head reaches every component, and stops those that run.
TEST(Format, PropagatesDownAndStopsStartedComponents) {
    Fake a("A"), b("B"), c("C");
    a.SetOutput(&b);
    b.SetOutput(&c);
    for (Fake* x : {&a, &b, &c}) {
        x->Open();
        x->Start();
    }
    const auto f = cdFormat();
    a.SetPWaveFormat(&f);
    for (Fake* x : {&a, &b, &c}) {
        ASSERT_NE(x->GetPWaveFormat(), nullptr);
        EXPECT_EQ(x->GetPWaveFormat()->nAvgBytesPerSec, 176400u);
        EXPECT_FALSE(x->Started());
    }
}

// Loaded() pushes the component's own format down once loading is over.
TEST(Format, LoadedPushesFormatDown) {
    Fake a("A"), b("B");
    a.BeginLoading();
    const auto f = cdFormat();
    a.SetPWaveFormat(&f);
    a.SetOutput(&b);
    EXPECT_EQ(b.GetPWaveFormat(), nullptr);
    a.Loaded();
    ASSERT_NE(b.GetPWaveFormat(), nullptr);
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
        if (k.withFormat) a.SetPWaveFormat(&f);
        a.SetBufferSize(k.requested);
        EXPECT_EQ(a.GetBufferSize(), k.requested);
        a.Open();
        EXPECT_EQ(a.GetBufferSize(), k.real) << k.requested;
    }
    Fake a("A");
    a.SetPWaveFormat(&f);
    a.SetBufferSize(10);
    a.Open();
    a.Close();
    a.SetBufferSize(4096);
    a.Open();
    a.Open(); // a second Open changes nothing
    EXPECT_EQ(a.GetBufferSize(), 4096);
    Fake idle("I");
    idle.Start(); // not open
    EXPECT_FALSE(idle.Started());
}

// The sound component walks its chain head to tail, skipping itself, and
// hands every component its own requested buffer size.
TEST(SoundComponent, WalkOrderOnAFiveComponentChain) {
    std::vector<std::string> log;
    Fake reader("Reader", false, true), ring("Ring"), volume("Volume"), conn("Conn", true, true);
    FakeSound out("Out");
    reader.SetOutput(&ring);
    ring.SetOutput(&volume);
    volume.SetOutput(&out);
    out.SetOutput(&conn);
    out.SetBufferSize(8192);
    gLog = &log;

    out.Open();
    out.Start();
    out.Pause();
    out.Stop();
    out.Close();
    gLog = nullptr;
    const std::vector<std::string> expected = {
        "Out.Open",  "Reader.Open",  "Ring.Open",  "Volume.Open",  "Conn.Open",
        "Out.Start", "Reader.Start", "Ring.Start", "Volume.Start", "Conn.Start",
        "Out.Pause", "Reader.Pause", "Ring.Pause", "Volume.Pause", "Conn.Pause",
        "Out.Stop",  "Reader.Stop",  "Ring.Stop",  "Volume.Stop",  "Conn.Stop",
        "Out.Close", "Reader.Close", "Ring.Close", "Volume.Close", "Conn.Close"};
    EXPECT_EQ(log, expected);
    for (Fake* f : {&reader, &ring, &volume, &conn}) EXPECT_EQ(f->lastSize, 8192);
    EXPECT_FALSE(out.SharedChain());
}

// A second sound component downstream ends the walk and drives its own part;
// the upstream one is not walked past.
TEST(SoundComponent, SecondSoundComponentSharesTheChain) {
    std::vector<std::string> log;
    Fake head("Head", false, true), mid("Mid"), tail("Tail");
    FakeSound first("First"), second("Second");
    head.SetOutput(&first);
    first.SetOutput(&mid);
    mid.SetOutput(&second);
    second.SetOutput(&tail);

    gLog = &log;
    second.Open();
    EXPECT_TRUE(second.SharedChain());
    log.clear();
    first.Stop();
    gLog = nullptr;
    // First hands the part below Second to it, then walks its own part.
    const std::vector<std::string> expected = {"First.Stop", "Second.Stop", "Tail.Stop", "Head.Stop",
                                               "Mid.Stop"};
    EXPECT_EQ(log, expected);
}

// Pull and push run the events and pass along the chain.
TEST(Buffers, PullReachesTheHeadAndPushReachesTheTail) {
    Fake a("A"), b("B"), c("C");
    a.SetOutput(&b);
    b.SetOutput(&c);
    char data[16] = {};
    WAVEHDR h{};
    h.lpData = data;
    h.dwBufferLength = sizeof data;
    a.OnBufferLoad = [](TMMDSPComponent*, PWaveHdr hdr, bool& more) {
        std::memset(hdr->lpData, 7, 8);
        hdr->dwBytesRecorded = 8;
        more = true;
    };
    bool more = false;
    c.BufferLoad(&h, more);
    EXPECT_TRUE(more);
    EXPECT_EQ(h.dwBytesRecorded, 8u);
    EXPECT_EQ(data[7], 7);

    int pushed = 0;
    c.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { ++pushed; };
    a.BufferReady(&h);
    EXPECT_EQ(pushed, 1);
}

TEST(Helpers, FormatChecksAndArithmetic) {
    WAVEFORMATEX f{};
    EXPECT_FALSE(IsValidPCMFormat(nullptr));
    struct Case {
        int bits, channels;
        uint32_t rate;
        uint16_t tag;
        bool valid;
    } cases[] = {{16, 2, 4000, 1, true},   {8, 1, 100000, 1, true}, {16, 2, 3999, 1, false},
                 {16, 2, 100001, 1, false}, {24, 2, 44100, 1, false}, {16, 3, 44100, 1, false},
                 {16, 2, 44100, 2, false}};
    for (const auto& k : cases) {
        BuildPCMFormat(f, k.bits, k.channels, k.rate);
        f.wFormatTag = k.tag;
        EXPECT_EQ(IsValidPCMFormat(&f), k.valid) << k.bits << " " << k.channels << " " << k.rate;
    }

    BuildPCMFormat(f, 8, 1, 4000);
    EXPECT_EQ(f.nBlockAlign, 1);
    EXPECT_EQ(f.nAvgBytesPerSec, 4000u);
    const WAVEFORMATEX mono8 = f;
    BuildPCMFormat(f, 16, 2, 44100);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);

    EXPECT_EQ(MulDivRound(5, 1, 2), 3);
    EXPECT_EQ(MulDivRound(4, 1, 3), 1);
    EXPECT_EQ(BytesToMilliseconds(&f, 176400), 1000);
    // An hour of CD audio: the products exceed 32 bits.
    EXPECT_EQ(BytesToMilliseconds(&f, int64_t(176400) * 3600), 3600000);
    EXPECT_EQ(BytesToSamples(&f, 176400), 44100);
    EXPECT_EQ(SamplesToMilliseconds(&f, 22050), 500);
    EXPECT_EQ(SamplesToBytes(&f, 10), 40);
    EXPECT_EQ(SamplesToBytes(&mono8, 10), 10);
    EXPECT_EQ(WaveFormatSize(nullptr), 0u);
    EXPECT_EQ(WaveFormatSize(&f), 18u);
}

TEST(Helpers, CopyWaveFormatSizes) {
    struct {
        WAVEFORMATEX f;
        unsigned char extra[22];
    } big{};
    BuildPCMFormat(big.f, 16, 2, 44100);
    big.f.cbSize = 22;
    auto pcm = CopyWaveFormat(&big.f);
    EXPECT_EQ(pcm->cbSize, 0);
    EXPECT_EQ(WaveFormatSize(pcm.get()), 18u);

    big.f.wFormatTag = 2;
    big.extra[21] = 0x5a;
    auto other = CopyWaveFormat(&big.f);
    EXPECT_EQ(other->cbSize, 22);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(other.get())[18 + 21], 0x5a);
    EXPECT_EQ(CopyWaveFormat(nullptr), nullptr);
}

TEST(Helpers, ErrorTexts) {
    EXPECT_STREQ(MMErrorText(60), "Change to property while device was open");
    EXPECT_STREQ(MMErrorText(70), "The actual device can''t play this format");
    EXPECT_STREQ(MMErrorText(163), "Unable to close device");
    EXPECT_STREQ(MMErrorText(63), "Specified error number is out of range (unknown error)");
}

namespace {
struct StreamThread : TMMDSPThread {
    using TMMDSPThread::TMMDSPThread;
    std::thread::id ranOn;
    void execute() override { SynchronizeDSP([this] { ranOn = std::this_thread::get_id(); }); }
    ~StreamThread() override { waitFor(); }
};
} // namespace

// From a registered stream thread SynchronizeDSP waits for the main thread;
// from any other thread it calls directly.
TEST(Helpers, SynchronizeDSPRunsStreamThreadCallsOnTheMainThread) {
    Fake owner("O");
    StreamThread t(&owner);
    t.resume();
    while (!t.finished()) platform::mainDispatcher().waitAndProcess(2);
    EXPECT_EQ(t.ranOn, std::this_thread::get_id());

    std::thread::id direct;
    std::thread plain([&] { SynchronizeDSP([&] { direct = std::this_thread::get_id(); }); });
    const auto plainId = plain.get_id();
    plain.join();
    EXPECT_EQ(direct, plainId);
}

// DelayMs on the main thread runs queued calls while it waits.
TEST(Helpers, DelayMsProcessesMessages) {
    bool ran = false;
    platform::mainDispatcher().post([&] { ran = true; });
    DelayMs(5, false);
    EXPECT_FALSE(ran);
    DelayMs(5, true);
    EXPECT_TRUE(ran);
}
