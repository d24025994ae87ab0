// SPDX-License-Identifier: MIT
#include "tests/support/PlaybackHarness.h"
#include "platform/audio/alsa/AlsaBackend.h"
#include "platform/audio/VirtualCard.h"
#include "stream/RingBuffer.h"
#include "stream/WaveOutput.h"

#include <gtest/gtest.h>

#include <thread>

using namespace playtest;
using platform::audio::VirtualCard;

namespace {

// Source -> WaveOut -> Connector on a virtual card; events counted with the
// thread they arrived on.
struct WaveChain {
    explicit WaveChain(VirtualCard::Config cfg, int64_t total = -1, platform::Delivery mode = platform::Delivery::OwnThread)
        : card(cfg), source(total), out(&card) {
        out.SetBufferSize(8192);
        out.SetNumBuffers(40);
        out.SetCallBackMode(mode);
        out.SetInput(&source);
        out.SetOutput(&conn);
        conn.SetAutoTrigger(false); // as in the player: refreshed by its timer only
        out.OnStart = [this](void*) { ++starts; };
        out.OnStop = [this](void*) {
            ++stops;
            stopOnMain = stopOnMain && platform::mainDispatcher().isMainThread();
            order += "stop;";
        };
        out.OnClose = [this](void*) { order += "close;"; };
    }
    ~WaveChain() { source.Release(); }

    VirtualCard card;
    TestSource source;
    TMMWaveOut out;
    TMMConnector conn;
    int starts = 0, stops = 0;
    bool stopOnMain = true;
    std::string order;
};

VirtualCard::Config Fast() { return {}; }
VirtualCard::Config Manual(int positionBits = 32) {
    VirtualCard::Config c;
    c.speed = VirtualCard::Speed::Manual;
    c.positionBits = positionBits;
    return c;
}

template <typename F> std::string ErrorOf(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(WaveOutProperties, ClampIgnoreAndRefuseWhileOpen) {
    VirtualCard card;
    TestSource source(-1);
    TMMWaveOut out(&card);
    out.SetInput(&source);
    out.SetNumBuffers(1);
    EXPECT_EQ(out.NumBuffers(), 10);
    out.SetNumBuffers(600);
    EXPECT_EQ(out.NumBuffers(), 500);
    out.SetBufferSize(10);
    EXPECT_EQ(out.GetBufferSize(), 32);
    out.SetNumBuffers(4);
    out.OpenDevice();
    EXPECT_EQ(out.State(), wosOpened);
    const std::string msg60 = MMErrorText(60);
    EXPECT_EQ(ErrorOf([&] { out.SetDeviceID(0); }), msg60);
    EXPECT_EQ(ErrorOf([&] { out.SetBufferSize(4096); }), msg60);
    EXPECT_EQ(ErrorOf([&] { out.SetNumBuffers(8); }), msg60);
    EXPECT_EQ(ErrorOf([&] { out.SetCallBackMode(platform::Delivery::BackendThread); }), msg60);
    EXPECT_EQ(out.NumBuffers(), 4);
    out.CloseDevice();
    EXPECT_EQ(out.State(), wosClosed);
}

TEST(WaveOutProperties, DeviceIdsNamesAndOpenErrors) {
    VirtualCard::Config cfg;
    cfg.devices = 2;
    VirtualCard card(cfg);
    TestSource source(-1);
    TMMWaveOut out(&card);
    out.SetInput(&source);
    EXPECT_EQ(TMMWaveOut::DeviceName(MapperId, &card), "Virtual sound mapper");
    EXPECT_EQ(TMMWaveOut::DeviceName(1, &card), "Virtual sound card 2");
    EXPECT_EQ(TMMWaveOut::DeviceName(2, &card), "");
    EXPECT_EQ(TMMWaveOut::DeviceName(-2, &card), "");
    for (TMMDeviceId bad : {-2, 2}) {
        out.SetDeviceID(bad);
        EXPECT_EQ(out.DeviceID(), InvalidId);
        EXPECT_EQ(out.ProductName(), MMErrorText(161));
        EXPECT_EQ(ErrorOf([&] { out.OpenDevice(); }), MMErrorText(61));
    }
    out.SetDeviceID(1);
    EXPECT_EQ(out.ProductName(), "Virtual sound card 2");

    // The card refusing the open: its text behind the prefix, device closed.
    int errors = 0;
    out.OnError = [&](void*) { ++errors; };
    card.failOpen(platform::audio::MMSYSERR_ALLOCATED);
    EXPECT_EQ(ErrorOf([&] { out.OpenDevice(); }),
              "WaveOutOpen:\n\r" + card.errorText(platform::audio::MMSYSERR_ALLOCATED));
    EXPECT_EQ(out.State(), wosClosed);
    EXPECT_GE(errors, 1);
    EXPECT_FALSE(out.Opened());

    // A format the card does not list.
    VirtualCard::Config narrow;
    narrow.formats = platform::audio::WAVE_FORMAT_4S08;
    VirtualCard card2(narrow);
    TMMWaveOut out2(&card2);
    out2.SetInput(&source);
    EXPECT_EQ(ErrorOf([&] { out2.OpenDevice(); }), Prefixed("WaveOutOpen:", 70));
    TMMWaveOut out3(&card2);
    EXPECT_EQ(ErrorOf([&] { out3.OpenDevice(); }), Prefixed("WaveOutOpen:", 89));
    VirtualCard::Config none;
    none.devices = 0;
    VirtualCard card3(none);
    TMMWaveOut out4(&card3);
    EXPECT_EQ(out4.ProductName(), MMErrorText(161));
    EXPECT_EQ(ErrorOf([&] { out4.OpenDevice(); }), MMErrorText(161));
}

class WaveOutModes : public ::testing::TestWithParam<platform::Delivery> {};

// A source that ends after 3 buffers with 40 device buffers: 3 are queued and
// played, byte for byte; the output stops itself, OnStop fires once on the
// main thread, and the connector saw every played buffer.
TEST_P(WaveOutModes, SourceEndingAfterThreeBuffersStopsOnceOnMainThread) {
    WaveChain c(Fast(), 3 * 8192 - 100, GetParam());
    int pushed = 0;
    c.conn.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { ++pushed; };
    c.out.StartDevice();
    EXPECT_EQ(c.out.Queued(), 3);
    EXPECT_EQ(c.starts, 1);
    ASSERT_TRUE(PumpUntil([&] { return c.stops > 0; }));
    Pump(50);
    EXPECT_EQ(c.stops, 1);
    EXPECT_TRUE(c.stopOnMain);
    EXPECT_EQ(pushed, 3);
    EXPECT_TRUE(c.card.recorded() == Pattern(3 * 8192 - 100));
    EXPECT_EQ(c.out.State(), wosOpened);
    c.out.CloseDevice();
    EXPECT_EQ(c.order, "stop;close;");
    EXPECT_FALSE(c.card.deviceOpen());
}

// Through a ring buffer, several seconds of audio: every byte once, in order.
// A card that plays as fast as it is fed outruns the ring's fill thread, so
// whole buffers of silence (each announced by OnEmpty on the loading thread)
// come between the source's bytes; they are recognised by the buffer that
// was filled after the announcement and left out of the comparison.
TEST_P(WaveOutModes, LongStreamThroughRingBufferIsBitExact) {
    const int64_t total = 44100 * 4 * 6 + 1234 * 4;
    VirtualCard card;
    TestSource source(total);
    TMMRingBuffer ring;
    ring.SetQueueMode(qmRead);
    ring.SetBufferSize(8192);
    ring.SetNumBuffers(50);
    TMMWaveOut out(&card);
    out.SetBufferSize(8192);
    out.SetNumBuffers(40);
    out.SetCallBackMode(GetParam());
    ring.SetInput(&source);
    out.SetInput(&ring);
    int stops = 0;
    out.OnStop = [&](void*) { ++stops; };
    // Loading and filling happen on one thread at a time (the played-buffer
    // thread, or the main thread at start), in the order the card plays.
    bool emptied = false;
    std::vector<std::pair<uint32_t, bool>> written; // bytes, silence
    ring.OnEmpty = [&](void*) { emptied = true; };
    out.OnBufferFilled = [&](void*, PWaveHdr h) {
        written.emplace_back(h->dwBufferLength, emptied);
        emptied = false;
    };
    out.StartDevice();
    ASSERT_TRUE(PumpUntil([&] { return stops > 0; }));
    out.CloseDevice();
    EXPECT_EQ(stops, 1);
    std::vector<char> rec = card.recorded();
    std::vector<char> audio;
    size_t at = 0;
    for (auto [bytes, silence] : written) {
        ASSERT_LE(at + bytes, rec.size());
        if (silence)
            ASSERT_TRUE(std::all_of(rec.begin() + at, rec.begin() + at + bytes,
                                    [](char c) { return c == 0; }));
        else
            audio.insert(audio.end(), rec.begin() + at, rec.begin() + at + bytes);
        at += bytes;
    }
    EXPECT_EQ(at, rec.size());
    ASSERT_EQ(audio.size(), uint64_t(total));
    EXPECT_TRUE(audio == Pattern(total));
}

// Pause and restart on the card's clock: nothing plays while paused, and the
// whole stream arrives once.
TEST_P(WaveOutModes, PauseAndRestartLoseAndRepeatNothing) {
    const int64_t total = 60 * 8192;
    WaveChain c(Manual(), total, GetParam());
    c.out.StartDevice();
    c.card.advanceMs(500);
    Pump(5);
    uint64_t before = c.card.recordedBytes();
    EXPECT_GT(before, 0u);
    c.out.PauseDevice();
    EXPECT_EQ(c.out.State(), wosOpened | wosPlaying | wosPaused);
    c.card.advanceMs(500);
    EXPECT_EQ(c.card.recordedBytes(), before);
    c.out.RestartDevice();
    c.out.RestartDevice(); // not paused: nothing
    for (int i = 0; i < 40 && c.stops == 0; ++i) {
        c.card.advanceMs(100);
        Pump(1);
    }
    ASSERT_TRUE(PumpUntil([&] { return c.stops > 0; }));
    EXPECT_TRUE(c.card.recorded() == Pattern(total));
}

std::string ModeName(const ::testing::TestParamInfo<platform::Delivery>& info) {
    return info.param == platform::Delivery::MainThread ? "Window" : info.param == platform::Delivery::OwnThread ? "Thread" : "Callback";
}

INSTANTIATE_TEST_SUITE_P(, WaveOutModes, ::testing::Values(platform::Delivery::MainThread, platform::Delivery::OwnThread, platform::Delivery::BackendThread), ModeName);

// A source with nothing to give, straight or through a ring buffer whose
// priming read then finds nothing queued: message 80 behind "WaveOutStart:",
// after OnError, and the device and the chain end closed.
TEST(WaveOut, StartWithEmptySourceFailsAndCloses) {
    for (bool throughRing : {false, true}) {
        SCOPED_TRACE(throughRing ? "through a ring buffer" : "straight");
        WaveChain c(Fast(), 0);
        TMMRingBuffer ring;
        if (throughRing) {
            ring.SetQueueMode(qmRead);
            ring.SetBufferSize(8192);
            ring.SetNumBuffers(50);
            ring.SetInput(&c.source);
            c.out.SetInput(&ring);
        }
        int errors = 0;
        c.out.OnError = [&](void*) { ++errors; };
        EXPECT_EQ(ErrorOf([&] { c.out.StartDevice(); }), Prefixed("WaveOutStart:", 80));
        EXPECT_GE(errors, 1);
        EXPECT_EQ(c.starts, 0);
        EXPECT_EQ(c.out.State(), wosClosed);
        EXPECT_FALSE(c.card.deviceOpen());
        EXPECT_EQ(c.card.recordedBytes(), 0u);
        EXPECT_FALSE(c.source.Opened());
        EXPECT_FALSE(ring.QueueOpened());
    }
}

// The source failing in the middle of the stream, behind a ring buffer: the
// ring's thread hands the source's error on, the queue delivers nothing from
// then on, the wave output stops with its underrun message and closes, and
// nothing hangs.
TEST(WaveOut, SourceFailingMidStreamStopsTheOutputWithAMessage) {
    for (platform::Delivery mode : {platform::Delivery::MainThread, platform::Delivery::OwnThread, platform::Delivery::BackendThread}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ErrorCatcher errors;
        WaveChain c(Manual(), -1, mode);
        TMMRingBuffer ring;
        ring.SetQueueMode(qmRead);
        ring.SetBufferSize(8192);
        ring.SetNumBuffers(50);
        ring.SetInput(&c.source);
        c.out.SetInput(&ring);
        c.out.StartDevice();
        c.source.FailAtCall = c.source.Calls + 1; // the first refill
        for (int i = 0; i < 200 && c.card.deviceOpen(); ++i) {
            c.card.advanceMs(100);
            Pump(1);
        }
        ASSERT_TRUE(PumpUntil([&] { return !c.card.deviceOpen() && errors.count() >= 2; }));
        EXPECT_NE(errors.all().find("read failed"), std::string::npos) << errors.all();
        EXPECT_NE(errors.all().find(MMErrorText(81)), std::string::npos) << errors.all();
        EXPECT_TRUE(ring.ThreadFailed());
        EXPECT_EQ(c.stops, 1);
        EXPECT_EQ(c.out.State(), wosClosed);
        // The failed thread takes the queue out of service at once, so what
        // it still held is not played; what was played is the stream's start.
        std::vector<char> rec = c.card.recorded();
        ASSERT_GT(rec.size(), 0u);
        EXPECT_TRUE(rec == Pattern(rec.size()));
    }
}

// The card can record to a WAV file: a canonical header whose sizes match
// the bytes played, followed by those bytes.
TEST(VirtualCardRecording, WavFileHoldsWhatWasPlayed) {
    const std::string path = ::testing::TempDir() + "opal_virtual_card.wav";
    VirtualCard::Config cfg;
    cfg.wavPath = path;
    const int64_t total = 5 * 8192 + 12;
    {
        WaveChain c(cfg, total, platform::Delivery::BackendThread);
        c.out.StartDevice();
        ASSERT_TRUE(PumpUntil([&] { return c.stops > 0; }));
        c.out.CloseDevice();
        c.card.finishWav();
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> file(44 + total + 1);
    size_t n = std::fread(file.data(), 1, file.size(), f);
    std::fclose(f);
    std::remove(path.c_str());
    ASSERT_EQ(n, size_t(44 + total));
    auto le = [&](int at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | file[at + i];
        return v;
    };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(le(4, 4), 36 + total);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(20, 2), 1u);     // PCM
    EXPECT_EQ(le(22, 2), 2u);     // channels
    EXPECT_EQ(le(24, 4), 44100u); // rate
    EXPECT_EQ(le(28, 4), 176400u);
    EXPECT_EQ(le(32, 2), 4u);
    EXPECT_EQ(le(34, 2), 16u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(le(40, 4), uint32_t(total));
    std::vector<char> audio(file.begin() + 44, file.end() - 1);
    EXPECT_TRUE(audio == Pattern(total));
}

// Position on the card's clock, in every time format, and across a wrap of
// the device's sample counter.
TEST(WaveOut, PositionFollowsTheCardClockAndSurvivesCounterWrap) {
    WaveChain c(Manual(20), -1, platform::Delivery::BackendThread);
    c.out.SetTimeFormat(tfMillisecond);
    c.out.StartDevice();
    c.card.advanceMs(2000);
    EXPECT_NEAR(c.out.Position(), 2000, 1);
    c.out.SetTimeFormat(tfSample);
    EXPECT_NEAR(c.out.Position(), 88200, 1);
    c.out.SetTimeFormat(tfByte);
    EXPECT_NEAR(c.out.Position(), 352800, 4);
    // The 20-bit counter wraps after 1048576 samples (about 23.8 s).
    c.out.SetTimeFormat(tfMillisecond);
    for (int i = 0; i < 30; ++i) c.card.advanceMs(1000);
    EXPECT_NEAR(c.out.Position(), 32000, 5);
    c.out.StopDevice();
    EXPECT_EQ(c.stops, 1);
}

// StopDevice while a played-buffer handler runs on the wave output's thread:
// the stop completes when the handler ends, and OnStop fires once.
TEST(WaveOut, StopWhileBufferDoneRunsCompletesAfterTheHandler) {
    WaveChain c(Manual(), -1, platform::Delivery::OwnThread);
    std::mutex m;
    std::condition_variable cv;
    bool inHandler = false, release = false;
    c.conn.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
        std::unique_lock l(m);
        inHandler = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    c.out.StartDevice();
    std::thread clock([&] { c.card.advance(2048); }); // one buffer done
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return inHandler; }));
    }
    EXPECT_EQ(c.out.InCallback(), 1);
    c.out.StopDevice();
    EXPECT_EQ(c.stops, 0); // pending on the handler
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    clock.join();
    ASSERT_TRUE(PumpUntil([&] { return c.stops > 0; }));
    Pump(50);
    EXPECT_EQ(c.stops, 1);
    EXPECT_EQ(c.out.State(), wosOpened);
    c.out.CloseDevice();
    EXPECT_FALSE(c.card.deviceOpen());
}

// CloseDevice while playing: OnStop, then OnClose; the chain ends closed.
// (A buffer-done handler may still be running on the wave output's thread;
// the stop and the close are then finished from the main thread.)
TEST(WaveOut, CloseWhilePlayingStopsThenCloses) {
    WaveChain c(Manual(), -1, platform::Delivery::OwnThread);
    c.out.StartDevice();
    c.card.advanceMs(200);
    c.out.CloseDevice();
    ASSERT_TRUE(PumpUntil([&] { return c.out.State() == wosClosed; }));
    EXPECT_EQ(c.order, "stop;close;");
    EXPECT_FALSE(c.source.Opened());
    EXPECT_FALSE(c.conn.Opened());
    EXPECT_FALSE(c.card.deviceOpen());
}

// The card failing a write while playing: the error reaches the application's
// handler and the device is closed; nothing hangs.
TEST(WaveOut, FailedWriteClosesTheDeviceWithAMessage) {
    for (platform::Delivery mode : {platform::Delivery::MainThread, platform::Delivery::OwnThread, platform::Delivery::BackendThread}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ErrorCatcher errors;
        WaveChain c(Fast(), -1, mode);
        c.card.failWriteAt(45); // after the 40 of the start
        c.out.StartDevice();
        ASSERT_TRUE(PumpUntil([&] { return !c.card.deviceOpen() && errors.count() > 0; }));
        EXPECT_NE(errors.all().find("WaveOutWrite:\n\r"), std::string::npos) << errors.all();
        EXPECT_EQ(c.out.State(), wosClosed);
        EXPECT_EQ(c.stops, 1);
    }
}

// A hung card returns nothing, not even on reset: the bounded waits end the
// stop and the close, and nothing deadlocks.
TEST(WaveOut, StalledCardCannotHangStopOrClose) {
    WaveChain c(Manual(), -1, platform::Delivery::OwnThread);
    c.out.SetNumBuffers(4);
    c.out.StartDevice();
    c.card.advanceMs(50);
    c.card.setStalled(true);
    c.out.StopDevice();
    ASSERT_TRUE(PumpUntil([&] { return c.stops > 0; }));
    c.out.CloseDevice();
    EXPECT_EQ(c.stops, 1);
    EXPECT_FALSE(c.card.deviceOpen());
    EXPECT_EQ(c.out.State(), wosClosed);
}

// The ALSA back-end on ALSA's "null" PCM (present wherever alsa-lib is, sound
// card or not): a short stream is played to its end through the wave output,
// every buffer comes back, and the device closes. ALSA's own codes read as
// snd_strerror's texts.
TEST(AlsaBackend, PlaysAStreamToItsEndOnTheNullDevice) {
    platform::audio::AlsaOptions o;
    o.includeNull = true;
    auto alsa = platform::audio::createAlsaBackend(o);
    EXPECT_EQ(alsa->errorText(platform::audio::BackendCodeBase + EPIPE), "Broken pipe");
    int null = -2;
    for (int i = 0; i < alsa->deviceCount(); ++i) {
        // Listed under its description: "Discard all samples (playback) ...".
        platform::audio::WaveOutCaps caps;
        if (alsa->caps(i, caps) == 0 && caps.name.rfind("Discard all samples", 0) == 0) null = i;
    }
    if (null < 0) GTEST_SKIP() << "no null PCM in this alsa-lib configuration";
    TestSource source(6 * 8192);
    TMMWaveOut out(alsa.get());
    out.SetDeviceID(null);
    out.SetBufferSize(8192);
    out.SetNumBuffers(4);
    out.SetCallBackMode(platform::Delivery::BackendThread);
    out.SetInput(&source);
    int stops = 0, played = 0;
    out.OnStop = [&](void*) { ++stops; };
    out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { ++played; };
    out.StartDevice();
    ASSERT_TRUE(PumpUntil([&] { return stops > 0; }));
    EXPECT_EQ(played, 6);
    out.CloseDevice();
    EXPECT_EQ(out.State(), wosClosed);
}

// Looping: every load tells the source the loop fields; when the buffer the
// source marked as holding the loop point has been played, OnLooping fires
// and Position starts again from 0.
TEST(WaveOut, LoopPointRestartsThePosition) {
    struct LoopSource : TestSource {
        void BufferLoad(PWaveHdr hdr, bool& more) override {
            TMMWaveBlock* b = AsWaveBlock(hdr);
            ASSERT_NE(b, nullptr);
            seen.push_back({b->LoopFlag, b->LoopCount});
            TestSource::BufferLoad(hdr, more);
            if (seen.size() == 3) b->LoopPoint = 1;
        }
        std::vector<std::pair<int32_t, uint32_t>> seen; // on the loading threads, one at a time
    };
    VirtualCard card(Manual());
    LoopSource source;
    TMMWaveOut out(&card);
    out.SetBufferSize(8192);
    out.SetNumBuffers(4);
    out.SetCallBackMode(platform::Delivery::BackendThread);
    out.SetTimeFormat(tfSample);
    out.SetLooping(true);
    out.SetLoopCount(5);
    out.SetInput(&source);
    std::atomic<int> loops{0};
    out.OnLooping = [&](void*) { ++loops; };
    out.StartDevice();
    card.advance(2 * 2048);
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(out.Position(), 2 * 2048);
    card.advance(2048); // the third buffer, holding the loop point, has played
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(out.Position(), 0);
    card.advance(1000);
    EXPECT_EQ(out.Position(), 1000);
    out.StopDevice();
    ASSERT_GE(source.seen.size(), 3u);
    for (auto [flag, count] : source.seen) {
        EXPECT_EQ(flag, -1);
        EXPECT_EQ(count, 5u);
    }
}
