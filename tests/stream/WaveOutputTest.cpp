// SPDX-License-Identifier: MIT
#include "stream/WaveOutput.h"
#include "platform/audio/VirtualCard.h"
#include "platform/audio/alsa/AlsaBackend.h"
#include "stream/RingBuffer.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using namespace platform::audio;
using namespace stream;

using namespace playtest;
using platform::audio::VirtualCard;

namespace {

// Source -> waveOutput_ -> Connector on a virtual card; events counted with the
// thread they arrived on.
struct WaveChain {
    explicit WaveChain(VirtualCard::Config cfg, int64_t total = -1,
                       platform::Delivery mode = platform::Delivery::OwnThread)
        : card(cfg), source(total), out(&card) {
        out.setBufferSize(8192);
        out.setNumBuffers(40);
        out.setDelivery(mode);
        out.setInput(&source);
        out.setOutput(&conn);
        conn.setAutoTrigger(false); // as in the player: refreshed by its timer only
        out.onStart = [this](void*) { ++starts; };
        out.onStop = [this](void*) {
            ++stops;
            stopOnMain = stopOnMain && platform::mainDispatcher().isMainThread();
            order += "stop;";
        };
        out.onClose = [this](void*) { order += "close;"; };
    }
    ~WaveChain() { source.release(); }

    VirtualCard card;
    TestSource source;
    WaveOutput out;
    VisualFeed conn;
    int starts = 0, stops = 0;
    bool stopOnMain = true;
    std::string order;
};

VirtualCard::Config fast() {
    return {};
}
VirtualCard::Config manual(int positionBits = 32) {
    VirtualCard::Config c;
    c.speed = VirtualCard::Speed::Manual;
    c.positionBits = positionBits;
    return c;
}

template <typename F> std::string errorOf(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(WaveOutputProperties, ClampIgnoreAndRefuseWhileOpen) {
    VirtualCard card;
    TestSource source(-1);
    WaveOutput out(&card);
    out.setInput(&source);
    out.setNumBuffers(1);
    EXPECT_EQ(out.numBuffers(), 10);
    out.setNumBuffers(600);
    EXPECT_EQ(out.numBuffers(), 500);
    out.setBufferSize(10);
    EXPECT_EQ(out.bufferSize(), 32);
    out.setNumBuffers(4);
    out.openDevice();
    EXPECT_EQ(out.state(), PlayState::Opened);
    const std::string msg60 = StreamError::text(StreamError::ChangedWhileOpen);
    EXPECT_EQ(errorOf([&] { out.setDeviceId(0); }), msg60);
    EXPECT_EQ(errorOf([&] { out.setBufferSize(4096); }), msg60);
    EXPECT_EQ(errorOf([&] { out.setNumBuffers(8); }), msg60);
    EXPECT_EQ(errorOf([&] { out.setDelivery(platform::Delivery::BackendThread); }), msg60);
    EXPECT_EQ(out.numBuffers(), 4);
    out.closeDevice();
    EXPECT_EQ(out.state(), PlayState::Closed);
}

TEST(WaveOutputProperties, DeviceIdsNamesAndOpenErrors) {
    VirtualCard::Config cfg;
    cfg.devices = 2;
    VirtualCard card(cfg);
    TestSource source(-1);
    WaveOutput out(&card);
    out.setInput(&source);
    EXPECT_EQ(WaveOutput::deviceName(stream::MapperId, &card), "Virtual sound mapper");
    EXPECT_EQ(WaveOutput::deviceName(1, &card), "Virtual sound card 2");
    EXPECT_EQ(WaveOutput::deviceName(2, &card), "");
    EXPECT_EQ(WaveOutput::deviceName(-2, &card), "");
    for (DeviceId bad : {-2, 2}) {
        out.setDeviceId(bad);
        EXPECT_EQ(out.deviceId(), InvalidId);
        EXPECT_EQ(out.productName(), StreamError::text(StreamError::NoOutputDevice));
        EXPECT_EQ(errorOf([&] { out.openDevice(); }),
                  StreamError::text(StreamError::InvalidDeviceId));
    }
    out.setDeviceId(1);
    EXPECT_EQ(out.productName(), "Virtual sound card 2");

    // The card refusing the open: its text behind the prefix, device closed.
    int errors = 0;
    out.onError = [&](void*) { ++errors; };
    card.failOpen(platform::audio::AudioError::Allocated);
    EXPECT_EQ(errorOf([&] { out.openDevice(); }),
              "WaveOutOpen:\n\r" + card.errorText(platform::audio::AudioError::Allocated));
    EXPECT_EQ(out.state(), PlayState::Closed);
    EXPECT_GE(errors, 1);
    EXPECT_FALSE(out.opened());

    // A format the card does not list.
    VirtualCard::Config narrow;
    narrow.formats = platform::audio::FormatFlag::Stereo44k8;
    VirtualCard card2(narrow);
    WaveOutput out2(&card2);
    out2.setInput(&source);
    EXPECT_EQ(errorOf([&] { out2.openDevice(); }), prefixed("WaveOutOpen:", 70));
    WaveOutput out3(&card2);
    EXPECT_EQ(errorOf([&] { out3.openDevice(); }), prefixed("WaveOutOpen:", 89));
    VirtualCard::Config none;
    none.devices = 0;
    VirtualCard card3(none);
    WaveOutput out4(&card3);
    EXPECT_EQ(out4.productName(), StreamError::text(StreamError::NoOutputDevice));
    EXPECT_EQ(errorOf([&] { out4.openDevice(); }), StreamError::text(StreamError::NoOutputDevice));
}

class WaveOutputModes : public ::testing::TestWithParam<platform::Delivery> {};

// A source that ends after 3 buffers with 40 device buffers: 3 are queued and
// played, byte for byte; the output stops itself, onStop fires once on the
// main thread, and the connector saw every played buffer.
TEST_P(WaveOutputModes, SourceEndingAfterThreeBuffersStopsOnceOnMainThread) {
    WaveChain c(fast(), 3 * 8192 - 100, GetParam());
    int pushed = 0;
    c.conn.onPush = [&](StreamComponent*, AudioBlock*) { ++pushed; };
    c.out.startDevice();
    EXPECT_EQ(c.out.queued(), 3);
    EXPECT_EQ(c.starts, 1);
    ASSERT_TRUE(pumpUntil([&] { return c.stops > 0; }));
    pump(50);
    EXPECT_EQ(c.stops, 1);
    EXPECT_TRUE(c.stopOnMain);
    EXPECT_EQ(pushed, 3);
    EXPECT_TRUE(c.card.recorded() == pattern(3 * 8192 - 100));
    EXPECT_EQ(c.out.state(), PlayState::Opened);
    c.out.closeDevice();
    EXPECT_EQ(c.order, "stop;close;");
    EXPECT_FALSE(c.card.deviceOpen());
}

// Through a ring buffer, several seconds of audio: every byte once, in order.
// A card that plays as fast as it is fed outruns the ring's fill thread, so
// whole buffers of silence (each announced by onEmpty on the loading thread)
// come between the source's bytes; they are recognised by the buffer that
// was filled after the announcement and left out of the comparison.
TEST_P(WaveOutputModes, LongStreamThroughRingBufferIsBitExact) {
    const int64_t total = 44100 * 4 * 6 + 1234 * 4;
    VirtualCard card;
    TestSource source(total);
    RingBuffer ring;
    ring.setQueueMode(QueueMode::Read);
    ring.setBufferSize(8192);
    ring.setNumBuffers(50);
    WaveOutput out(&card);
    out.setBufferSize(8192);
    out.setNumBuffers(40);
    out.setDelivery(GetParam());
    ring.setInput(&source);
    out.setInput(&ring);
    int stops = 0;
    out.onStop = [&](void*) { ++stops; };
    // Loading and filling happen on one thread at a time (the played-buffer
    // thread, or the main thread at start), in the order the card plays.
    bool emptied = false;
    std::vector<std::pair<uint32_t, bool>> written; // bytes, silence
    ring.onEmpty = [&](void*) { emptied = true; };
    out.onBufferFilled = [&](void*, AudioBlock* h) {
        written.emplace_back(h->capacity, emptied);
        emptied = false;
    };
    out.startDevice();
    ASSERT_TRUE(pumpUntil([&] { return stops > 0; }));
    out.closeDevice();
    EXPECT_EQ(stops, 1);
    std::vector<char> rec = card.recorded();
    std::vector<char> audio;
    size_t at = 0;
    for (auto [bytes, silence] : written) {
        ASSERT_LE(at + bytes, rec.size());
        const auto first = rec.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = first + static_cast<std::ptrdiff_t>(bytes);
        if (silence)
            ASSERT_TRUE(std::all_of(first, last, [](char c) { return c == 0; }));
        else
            audio.insert(audio.end(), first, last);
        at += bytes;
    }
    EXPECT_EQ(at, rec.size());
    ASSERT_EQ(audio.size(), uint64_t(total));
    EXPECT_TRUE(audio == pattern(total));
}

// Pause and restart on the card's clock: nothing plays while paused, and the
// whole stream arrives once.
TEST_P(WaveOutputModes, PauseAndRestartLoseAndRepeatNothing) {
    const int64_t total = 60 * 8192;
    WaveChain c(manual(), total, GetParam());
    c.out.startDevice();
    c.card.advanceMs(500);
    pump(5);
    uint64_t before = c.card.recordedBytes();
    EXPECT_GT(before, 0u);
    c.out.pauseDevice();
    EXPECT_EQ(c.out.state(), PlayState::Opened | PlayState::Playing | PlayState::Paused);
    c.card.advanceMs(500);
    EXPECT_EQ(c.card.recordedBytes(), before);
    c.out.restartDevice();
    c.out.restartDevice(); // not paused: nothing
    for (int i = 0; i < 40 && c.stops == 0; ++i) {
        c.card.advanceMs(100);
        pump(1);
    }
    ASSERT_TRUE(pumpUntil([&] { return c.stops > 0; }));
    EXPECT_TRUE(c.card.recorded() == pattern(total));
}

std::string modeName(const ::testing::TestParamInfo<platform::Delivery>& info) {
    return info.param == platform::Delivery::MainThread  ? "Window"
           : info.param == platform::Delivery::OwnThread ? "Thread"
                                                         : "Callback";
}

INSTANTIATE_TEST_SUITE_P(, WaveOutputModes,
                         ::testing::Values(platform::Delivery::MainThread,
                                           platform::Delivery::OwnThread,
                                           platform::Delivery::BackendThread),
                         modeName);

// A source with nothing to give, straight or through a ring buffer whose
// priming read then finds nothing queued: message 80 behind "onOutputStarted:",
// after onError, and the device and the chain end closed.
TEST(WaveOutput, StartWithEmptySourceFailsAndCloses) {
    for (bool throughRing : {false, true}) {
        SCOPED_TRACE(throughRing ? "through a ring buffer" : "straight");
        WaveChain c(fast(), 0);
        RingBuffer ring;
        if (throughRing) {
            ring.setQueueMode(QueueMode::Read);
            ring.setBufferSize(8192);
            ring.setNumBuffers(50);
            ring.setInput(&c.source);
            c.out.setInput(&ring);
        }
        int errors = 0;
        c.out.onError = [&](void*) { ++errors; };
        EXPECT_EQ(errorOf([&] { c.out.startDevice(); }), prefixed("WaveOutStart:", 80));
        EXPECT_GE(errors, 1);
        EXPECT_EQ(c.starts, 0);
        EXPECT_EQ(c.out.state(), PlayState::Closed);
        EXPECT_FALSE(c.card.deviceOpen());
        EXPECT_EQ(c.card.recordedBytes(), 0u);
        EXPECT_FALSE(c.source.opened());
        EXPECT_FALSE(ring.queueOpened());
    }
}

// The source failing in the middle of the stream, behind a ring buffer: the
// ring's thread hands the source's error on, the queue delivers nothing from
// then on, the wave output stops with its underrun message and closes, and
// nothing hangs.
TEST(WaveOutput, SourceFailingMidStreamStopsTheOutputWithAMessage) {
    for (platform::Delivery mode : {platform::Delivery::MainThread, platform::Delivery::OwnThread,
                                    platform::Delivery::BackendThread}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ErrorCatcher errors;
        WaveChain c(manual(), -1, mode);
        RingBuffer ring;
        ring.setQueueMode(QueueMode::Read);
        ring.setBufferSize(8192);
        ring.setNumBuffers(50);
        ring.setInput(&c.source);
        c.out.setInput(&ring);
        c.out.startDevice();
        c.source.failAtCall = c.source.calls + 1; // the first refill
        for (int i = 0; i < 200 && c.card.deviceOpen(); ++i) {
            c.card.advanceMs(100);
            pump(1);
        }
        ASSERT_TRUE(pumpUntil([&] { return !c.card.deviceOpen() && errors.count() >= 2; }));
        EXPECT_NE(errors.all().find("read failed"), std::string::npos) << errors.all();
        EXPECT_NE(errors.all().find(StreamError::text(StreamError::FillFailed)), std::string::npos)
            << errors.all();
        EXPECT_TRUE(ring.threadFailed());
        EXPECT_EQ(c.stops, 1);
        EXPECT_EQ(c.out.state(), PlayState::Closed);
        // The failed thread takes the queue out of service at once, so what
        // it still held is not played; what was played is the stream's start.
        std::vector<char> rec = c.card.recorded();
        ASSERT_GT(rec.size(), 0u);
        EXPECT_TRUE(rec == pattern(rec.size()));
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
        c.out.startDevice();
        ASSERT_TRUE(pumpUntil([&] { return c.stops > 0; }));
        c.out.closeDevice();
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
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | file[at + i];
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
    EXPECT_TRUE(audio == pattern(total));
}

// Position on the card's clock, in every time format, and across a wrap of
// the device's sample counter.
TEST(WaveOutput, PositionFollowsTheCardClockAndSurvivesCounterWrap) {
    WaveChain c(manual(20), -1, platform::Delivery::BackendThread);
    c.out.setTimeFormat(TimeFormat::Milliseconds);
    c.out.startDevice();
    c.card.advanceMs(2000);
    EXPECT_NEAR(c.out.position(), 2000, 1);
    c.out.setTimeFormat(TimeFormat::Samples);
    EXPECT_NEAR(c.out.position(), 88200, 1);
    c.out.setTimeFormat(TimeFormat::Bytes);
    EXPECT_NEAR(c.out.position(), 352800, 4);
    // The 20-bit counter wraps after 1048576 samples (about 23.8 s).
    c.out.setTimeFormat(TimeFormat::Milliseconds);
    for (int i = 0; i < 30; ++i)
        c.card.advanceMs(1000);
    EXPECT_NEAR(c.out.position(), 32000, 5);
    c.out.stopDevice();
    EXPECT_EQ(c.stops, 1);
}

// stopDevice or closeDevice while a played-buffer handler runs on the wave
// output's thread: the stop is requested and completed by the handler's end
// (posted to the main thread), onStop fires once, and a close waits for that
// stop and follows it.
TEST(WaveOutput, StopOrCloseWhileBufferDoneRunsCompletesAfterTheHandler) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        WaveChain c(manual(), -1, platform::Delivery::OwnThread);
        std::mutex m;
        std::condition_variable cv;
        bool inHandler = false, release = false;
        c.conn.onPush = [&](StreamComponent*, AudioBlock*) {
            std::unique_lock l(m);
            inHandler = true;
            cv.notify_all();
            cv.wait(l, [&] { return release; });
        };
        c.out.startDevice();
        std::thread clock([&] { c.card.advance(2048); }); // one buffer done
        {
            std::unique_lock l(m);
            ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return inHandler; }));
        }
        EXPECT_EQ(c.out.inCallback(), 1);
        if (close)
            c.out.closeDevice();
        else
            c.out.stopDevice();
        EXPECT_EQ(c.stops, 0); // pending on the handler
        EXPECT_EQ(c.out.runPhase(), RunPhase::StopRequested);
        EXPECT_EQ(c.order, "");
        {
            std::lock_guard l(m);
            release = true;
        }
        cv.notify_all();
        clock.join();
        ASSERT_TRUE(pumpUntil([&] { return c.stops > 0; }));
        pump(50);
        EXPECT_EQ(c.stops, 1);
        EXPECT_EQ(c.out.runPhase(), RunPhase::Idle);
        EXPECT_EQ(c.out.inCallback(), 0);
        if (close) {
            EXPECT_EQ(c.order, "stop;close;");
            EXPECT_EQ(c.out.state(), PlayState::Closed);
        } else {
            EXPECT_EQ(c.out.state(), PlayState::Opened);
            c.out.closeDevice();
        }
        EXPECT_FALSE(c.card.deviceOpen());
    }
}

// closeDevice while playing: onStop, then onClose; the chain ends closed.
// (A buffer-done handler may still be running on the wave output's thread;
// the stop and the close are then finished from the main thread.)
TEST(WaveOutput, CloseWhilePlayingStopsThenCloses) {
    WaveChain c(manual(), -1, platform::Delivery::OwnThread);
    c.out.startDevice();
    c.card.advanceMs(200);
    c.out.closeDevice();
    ASSERT_TRUE(pumpUntil([&] { return c.out.state() == PlayState::Closed; }));
    EXPECT_EQ(c.order, "stop;close;");
    EXPECT_FALSE(c.source.opened());
    EXPECT_FALSE(c.conn.opened());
    EXPECT_FALSE(c.card.deviceOpen());
}

// The card failing a write while playing: the error reaches the application's
// handler and the device is closed; nothing hangs.
TEST(WaveOutput, FailedWriteClosesTheDeviceWithAMessage) {
    for (platform::Delivery mode : {platform::Delivery::MainThread, platform::Delivery::OwnThread,
                                    platform::Delivery::BackendThread}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ErrorCatcher errors;
        WaveChain c(fast(), -1, mode);
        c.card.failWriteAt(45); // after the 40 of the start
        c.out.startDevice();
        ASSERT_TRUE(pumpUntil([&] { return !c.card.deviceOpen() && errors.count() > 0; }));
        EXPECT_NE(errors.all().find("WaveOutWrite:\n\r"), std::string::npos) << errors.all();
        EXPECT_EQ(c.out.state(), PlayState::Closed);
        EXPECT_EQ(c.stops, 1);
    }
}

// A hung card returns nothing, not even on reset: the bounded waits end the
// stop and the close, and nothing deadlocks.
TEST(WaveOutput, StalledCardCannotHangStopOrClose) {
    WaveChain c(manual(), -1, platform::Delivery::OwnThread);
    c.out.setNumBuffers(4);
    c.out.startDevice();
    c.card.advanceMs(50);
    c.card.setStalled(true);
    c.out.stopDevice();
    ASSERT_TRUE(pumpUntil([&] { return c.stops > 0; }));
    c.out.closeDevice();
    EXPECT_EQ(c.stops, 1);
    EXPECT_FALSE(c.card.deviceOpen());
    EXPECT_EQ(c.out.state(), PlayState::Closed);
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
    WaveOutput out(alsa.get());
    out.setDeviceId(null);
    out.setBufferSize(8192);
    out.setNumBuffers(4);
    out.setDelivery(platform::Delivery::BackendThread);
    out.setInput(&source);
    int stops = 0, played = 0;
    out.onStop = [&](void*) { ++stops; };
    out.onPush = [&](StreamComponent*, AudioBlock*) { ++played; };
    out.startDevice();
    ASSERT_TRUE(pumpUntil([&] { return stops > 0; }));
    EXPECT_EQ(played, 6);
    out.closeDevice();
    EXPECT_EQ(out.state(), PlayState::Closed);
}

// Looping: every load tells the source the loop fields; when the buffer the
// source marked as holding the loop point has been played, onLooping fires
// and Position starts again from 0.
TEST(WaveOutput, LoopPointRestartsThePosition) {
    struct LoopSource : TestSource {
        void pull(AudioBlock* hdr, bool& more) override {
            OutputBlock* b = asOutputBlock(hdr);
            ASSERT_NE(b, nullptr);
            seen.push_back({b->loopFlag, b->loopCount});
            TestSource::pull(hdr, more);
            if (seen.size() == 3) b->loopPoint = 1;
        }
        std::vector<std::pair<int32_t, uint32_t>> seen; // on the loading threads, one at a time
    };
    VirtualCard card(manual());
    LoopSource source;
    WaveOutput out(&card);
    out.setBufferSize(8192);
    out.setNumBuffers(4);
    out.setDelivery(platform::Delivery::BackendThread);
    out.setTimeFormat(TimeFormat::Samples);
    out.setLooping(true);
    out.setLoopCount(5);
    out.setInput(&source);
    std::atomic<int> loops{0};
    out.onLooping = [&](void*) { ++loops; };
    out.startDevice();
    card.advance(2 * 2048);
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(out.position(), 2 * 2048);
    card.advance(2048); // the third buffer, holding the loop point, has played
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(out.position(), 0);
    card.advance(1000);
    EXPECT_EQ(out.position(), 1000);
    out.stopDevice();
    ASSERT_GE(source.seen.size(), 3u);
    for (auto [flag, count] : source.seen) {
        EXPECT_EQ(flag, -1);
        EXPECT_EQ(count, 5u);
    }
}
