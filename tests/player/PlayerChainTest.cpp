// SPDX-License-Identifier: MIT
// The whole chain, disc to card: what the card plays equals the tracks'
// frames on the disc, byte for byte, with the pre-amp at 16384 and the
// equalizer off.
#include "dsp/DeEmphasis.h"
#include "eq/Equalizer.h"
#include "libqpxdae/DiscImage.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "platform/cdda/qpxdae.h"
#include "player/DeEmphasisStage.h"
#include "player/Transport.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/RingBuffer.h"
#include "stream/WaveOutput.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace eq;
using namespace libqpxdae;
using namespace platform;
using namespace platform::audio;
using namespace platform::cdda;
using namespace stream;

// POSIX asks the program to declare it; glibc happens to as well.
extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

using platform::audio::VirtualCard;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<char>;

class TempDir {
  public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "opal-chain-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Four tracks, the third a data track. Track 1 is longer than the ring
// buffer's 50 entries, so it is refilled while it plays; no length is a
// multiple of the reader's 26-frame chunks or of the 8192-byte buffers.
libqpxdae::DiscLayout testLayout() {
    libqpxdae::DiscLayout l;
    l.starts = {150, 150 + 1201, 150 + 1201 + 177, 150 + 1201 + 177 + 60};
    l.leadout = l.starts.back() + 163;
    l.data = {false, false, true, false};
    return l;
}

// What the tracks hold on the disc, from the bin file (which starts at
// frame address 0).
Bytes trackBytes(const Bytes& bin, const libqpxdae::DiscLayout& l, size_t track) {
    const size_t from = size_t(l.starts[track] - libqpxdae::kLeadIn) * libqpxdae::kFrameBytes;
    const int32_t end = track + 1 < l.starts.size() ? l.starts[track + 1] : l.leadout;
    const size_t to = size_t(end - libqpxdae::kLeadIn) * libqpxdae::kFrameBytes;
    return Bytes(bin.begin() + long(from), bin.begin() + long(to));
}

Bytes audioTracks(const Bytes& bin, const libqpxdae::DiscLayout& l) {
    Bytes out;
    for (size_t t = 0; t < l.starts.size(); ++t) {
        if (l.isData(t)) continue;
        const Bytes b = trackBytes(bin, l, t);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Where two byte strings first differ, as a frame number, for messages.
std::string firstDifference(const Bytes& got, const Bytes& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    if (i == got.size() && i == want.size()) return "equal";
    return "first difference in frame " + std::to_string(i / libqpxdae::kFrameBytes) + " (byte " +
           std::to_string(i) + "); got " + std::to_string(got.size()) + " bytes, want " +
           std::to_string(want.size());
}

template <class F> F symbol(const char* name) {
    if (!loadCddaLibrary()) throw std::runtime_error("Unable to load " + cddaLibraryName());
    auto f = reinterpret_cast<F>(cddaLibrarySymbol(name));
    if (!f) throw std::runtime_error(std::string("the library lacks ") + name);
    return f;
}

int32_t addImage(const std::string& cue) {
    const int32_t i = symbol<decltype(&qpx_AddImageDrive)>("qpx_AddImageDrive")(cue.c_str());
    if (i < 0) throw std::runtime_error("cannot add " + cue);
    return i;
}

// A transport on the card with errors from its threads routed to it, its
// drive selected and the disc's contents read.
struct Player {
    Player(VirtualCard& card, int32_t drive, platform::Delivery mode) : transport(&card) {
        platform::setExceptionHandler([this](const std::string& m) { transport.fail(m); });
        chain().waveOutput().setDelivery(mode);
        chain().preAmp().setVolume(16384);
        chain().equalizer().setEnabled(false);
        chain().cdReader().setDeviceId(drive);
        chain().cdReader().openDevice();
        if (!chain().cdReader().readToc()) throw std::runtime_error("no table of contents");
    }
    ~Player() { platform::setExceptionHandler(nullptr); }

    player::PlayerChain& chain() { return transport.chain(); }

    // Pumps the main thread until the play has ended; false on time-out.
    bool finish(int seconds = 30) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (transport.active() && Clock::now() < until)
            platform::mainDispatcher().waitAndProcess(10);
        return !transport.active() && transport.waitClosed(5000);
    }

    player::Transport transport;
};

VirtualCard::Config pacedCard() {
    VirtualCard::Config c;
    c.speed = VirtualCard::Speed::Manual;
    return c;
}

class PlayerChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        layout = testLayout();
        cue = dir.file("disc.cue");
        libqpxdae::writeDiscImage(cue, layout);
        bin = readAll(libqpxdae::binPathFor(cue));
    }
    TempDir dir;
    libqpxdae::DiscLayout layout;
    std::string cue;
    Bytes bin;
};

class PlayerChainModes : public PlayerChainTest,
                         public ::testing::WithParamInterface<platform::Delivery> {};

// Every audio track reaches the card complete and in order, nothing repeated
// and no silence between tracks, whichever thread handles played buffers;
// the data track is skipped (the tracks after it are a run of their own).
TEST_P(PlayerChainModes, PlaysEveryAudioTrackBitExact) {
    VirtualCard card(pacedCard());
    Player p(card, addImage(cue), GetParam());
    p.transport.paceCard(card);
    std::vector<int> started;
    p.transport.onTrackStarted = [&](int t) { started.push_back(t); };
    p.transport.play();
    ASSERT_TRUE(p.finish());
    EXPECT_TRUE(p.transport.errors().empty()) << p.transport.errors().front();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(p.transport.completedTracks(), 3);
    EXPECT_EQ(card.openCount(), 2);
    const Bytes want = audioTracks(bin, layout);
    const Bytes got = card.recorded();
    EXPECT_TRUE(got == want) << firstDifference(got, want);
}

INSTANTIATE_TEST_SUITE_P(CallbackModes, PlayerChainModes,
                         ::testing::Values(platform::Delivery::OwnThread,
                                           platform::Delivery::MainThread,
                                           platform::Delivery::BackendThread),
                         [](const auto& test) {
                             return std::string(
                                 test.param == platform::Delivery::OwnThread    ? "Thread"
                                 : test.param == platform::Delivery::MainThread ? "Window"
                                                                                : "Callback");
                         });

// A stop in the middle of a track, then play again: the track starts over
// from its first frame and plays to its end.
TEST_F(PlayerChainTest, StopMidTrackThenPlayReplaysTheTrackFromItsStart) {
    VirtualCard card(pacedCard());
    Player p(card, addImage(cue), platform::Delivery::OwnThread);
    const Bytes track = trackBytes(bin, layout, 0);

    p.transport.setLastTrack(0);
    p.transport.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return p.transport.started(); }));
    card.advanceMs(1000);
    p.transport.stop();
    ASSERT_TRUE(p.finish());
    const Bytes first = card.recorded();
    ASSERT_GE(first.size(), 176400u);
    ASSERT_LT(first.size(), track.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), track.begin()));
    EXPECT_EQ(p.transport.completedTracks(), 0);

    card.clearRecording();
    p.transport.paceCard(card);
    p.transport.play();
    ASSERT_TRUE(p.finish());
    EXPECT_TRUE(p.transport.errors().empty());
    EXPECT_EQ(p.transport.completedTracks(), 1);
    const Bytes again = card.recorded();
    EXPECT_TRUE(again == track) << firstDifference(again, track);
}

// A drive whose reads start failing in the middle of a track: the error
// reaches the main thread, the play ends with it and the device is closed;
// what was played before is the track's beginning, without silence.
TEST_F(PlayerChainTest, ReadFailureMidTrackEndsThePlayWithTheDrivesMessage) {
    auto simAdd = symbol<decltype(&qpxsim_AddDrive)>("qpxsim_AddDrive");
    auto simCommand = symbol<decltype(&qpxsim_Command)>("qpxsim_Command");
    const int32_t drive = simAdd();
    ASSERT_EQ(simCommand(drive, "disc 150,551/1000"), 0);
    // Frame 300 lies past what the ring buffer takes in before the start.
    ASSERT_EQ(simCommand(drive, "fail 300"), 0);

    VirtualCard card(pacedCard());
    Player p(card, drive, platform::Delivery::OwnThread);
    p.transport.paceCard(card);
    p.transport.play();
    ASSERT_TRUE(p.finish()) << "the play did not end";
    ASSERT_FALSE(p.transport.errors().empty());
    // The wave output may also report the empty queue the failed reader
    // left behind; the drive's own message must be among what is reported.
    const auto& errors = p.transport.errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
        return e.find("read error at") != std::string::npos;
    })) << errors.front();
    EXPECT_EQ(p.transport.completedTracks(), 0);
    EXPECT_EQ(p.chain().waveOutput().state(), uint32_t(PlayState::Closed));

    libqpxdae::DiscLayout sim;
    sim.starts = {150, 551};
    sim.leadout = 1000;
    const libqpxdae::DiscSynth synth(sim);
    // How much of the audio read before the failure reaches the card depends
    // on how far the card got before the chain closed (on a loaded machine it
    // may be nothing); what did reach it must be the disc's own frames, up to
    // the first that could not be read (those after it, less than the second
    // that ends the play, were concealed).
    Bytes got = card.recorded();
    ASSERT_LE(got.size(), size_t(300 + 75) * libqpxdae::kFrameBytes);
    got.resize(std::min(got.size(), size_t(300) * libqpxdae::kFrameBytes));
    Bytes want(got.size() + libqpxdae::kFrameBytes);
    for (size_t f = 0; f * libqpxdae::kFrameBytes < got.size(); ++f)
        synth.renderFrame(int32_t(f),
                          reinterpret_cast<uint8_t*>(&want[f * libqpxdae::kFrameBytes]));
    want.resize(got.size());
    EXPECT_TRUE(got == want) << firstDifference(got, want);
}

// A track flagged with pre-emphasis is de-emphasised from its first frame to
// its last, also where it follows an unflagged one in the same run; every
// other track stays bit-exact. With the setting at "never" nothing changes.
TEST_F(PlayerChainTest, FlaggedTracksAloneAreDeEmphasised) {
    layout.preemphasis = {false, true, false, false};
    const std::string flaggedCue = dir.file("flagged.cue");
    libqpxdae::writeDiscImage(flaggedCue, layout);
    const int32_t drive = addImage(flaggedCue);
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow ? "follow the flag" : "never");
        VirtualCard card(pacedCard());
        Player p(card, drive, platform::Delivery::OwnThread);
        p.chain().deEmphasis().setFollowFlag(follow);
        p.transport.paceCard(card);
        p.transport.play();
        ASSERT_TRUE(p.finish());
        ASSERT_TRUE(p.transport.errors().empty()) << p.transport.errors().front();
        Bytes want = trackBytes(bin, layout, 0);
        Bytes second = trackBytes(bin, layout, 1);
        if (follow) {
            dsp::DeEmphasis filter;
            filter.process(reinterpret_cast<int16_t*>(second.data()), second.size() / 4, 2);
        }
        want.insert(want.end(), second.begin(), second.end());
        const Bytes fourth = trackBytes(bin, layout, 3);
        want.insert(want.end(), fourth.begin(), fourth.end());
        const Bytes got = card.recorded();
        EXPECT_TRUE(got == want) << firstDifference(got, want);
    }
}

// ---- opal-cli play, as a separate process ------------------------------------

struct Proc {
    pid_t pid = -1;
    std::string errFile;
};

Proc spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& errFile, const std::string& outFile = "/dev/null") {
    std::vector<std::string> argStore{OPAL_CLI_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Proc p;
    p.errFile = errFile;
    if (posix_spawn(&p.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return p;
}

// The exit status, or -1 when the process had to be killed after seconds.
int wait(const Proc& p, int seconds = 60) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CliResult {
    int status;
    std::string err;
};

CliResult runCli(const TempDir& dir, std::vector<std::string> args,
                 const std::vector<std::string>& env = {}, const char* command = "play") {
    args.insert(args.begin(), command);
    const Proc p = spawn(args, env, dir.file("stderr.txt"));
    if (p.pid < 0) return {-1, "cannot start " OPAL_CLI_PATH};
    const int status = wait(p);
    const Bytes err = readAll(p.errFile);
    return {status, std::string(err.begin(), err.end())};
}

uint32_t le32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// The WAV's audio, after checking that its header describes CD audio and
// the bytes that follow it.
Bytes wavAudio(const Bytes& wav) {
    EXPECT_GE(wav.size(), 44u);
    if (wav.size() < 44) return {};
    EXPECT_EQ(std::string(wav.data(), 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.data() + 8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 20), 0x00020001u); // PCM, two channels
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le32(wav, 32), 0x00100004u); // 4 bytes a frame, 16 bits
    EXPECT_EQ(std::string(wav.data() + 36, 4), "data");
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    return Bytes(wav.begin() + 44, wav.end());
}

// The command plays every audio track into the file; the same with the
// equalizer left on at its default flat bands gives the same bytes: a flat
// equalizer is transparent, neither delaying, cutting nor colouring.
TEST_F(PlayerChainTest, CliWritesEveryAudioTrackIntoTheWav) {
    const Bytes want = audioTracks(bin, layout);
    const std::string wav = dir.file("out.wav");
    CliResult r = runCli(dir, {"--image", cue, "--all", "--out", wav, "--preamp", "16384", "--eq",
                               "off", "--callback", "window"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 tracks played"), std::string::npos) << r.err;
    const Bytes got = wavAudio(readAll(wav));
    EXPECT_TRUE(got == want) << firstDifference(got, want);

    r = runCli(dir, {"--image", cue, "--out", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes filtered = wavAudio(readAll(wav));
    EXPECT_TRUE(filtered == want) << firstDifference(filtered, want);

    // A preset that lifts the 800-2000 Hz band replaces the flat bands.
    {
        Equalizer eq;
        setDefaultBands(eq);
        eq.filters().items(4)->setValue(2, 12.0f);
        eq.filters().saveToFile(dir.file("lift.eqs"));
    }
    r = runCli(dir, {"--image", cue, "--track", "2", "--out", wav, "--eq", dir.file("lift.eqs")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes lifted = wavAudio(readAll(wav));
    const size_t from = trackBytes(bin, layout, 0).size();
    const size_t size = trackBytes(bin, layout, 1).size();
    ASSERT_EQ(lifted.size(), size);
    EXPECT_FALSE(std::equal(lifted.begin(), lifted.end(), filtered.begin() + long(from)));
}

// Bad arguments, a missing image, a missing disc and unreadable presets end
// with one clear line and a non-zero status, and leave no file behind.
TEST_F(PlayerChainTest, CliRefusesWhatItCannotPlay) {
    const std::string wav = dir.file("never.wav");
    const std::string garbage = dir.file("garbage.eqs");
    std::ofstream(garbage) << "not a preset";
    const std::string ctl = dir.file("sim.ctl");
    std::ofstream(ctl) << "nodisc\n";
    // The simulated drive's number follows the images the library finds.
    const std::string simEnv = "OPAL_SIMDRIVE=" + ctl;
    std::string simDrive = "?";
    {
        const Proc p = spawn({"drives"}, {simEnv}, dir.file("stderr.txt"), dir.file("drives.txt"));
        ASSERT_EQ(wait(p), 0);
        std::ifstream in(dir.file("drives.txt"));
        for (std::string line; std::getline(in, line);)
            if (line.find("Simulated drive") != std::string::npos)
                simDrive = line.substr(0, line.find(' '));
    }
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* says;
    } cases[] = {
        {{"--bogus"}, {}, 2, "unknown argument '--bogus'"},
        {{"--image", cue, "--drive", "0"}, {}, 2, "--drive or --image"},
        {{"--image", cue, "--preamp", "40000", "--out", wav}, {}, 2, "--preamp takes a number"},
        {{"--image", cue, "--callback", "fast", "--out", wav}, {}, 2, "--callback takes thread"},
        {{"--image", dir.file("gone.cue"), "--out", wav}, {}, 1, "gone.cue: No such file"},
        {{"--image", cue, "--track", "9", "--out", wav}, {}, 1, "the disc has tracks 1 to 4"},
        {{"--image", cue, "--track", "3", "--out", wav}, {}, 1, "track 3 is a data track"},
        {{"--image", cue, "--eq", garbage, "--out", wav},
         {},
         1,
         "Unable to load Object stream (Invalid Object stream)"},
        {{"--image", cue, "--eq", dir.file("none.eqs"), "--out", wav}, {}, 1, "Cannot open file"},
        {{"--image", cue, "--out", dir.file("no/such/dir.wav")}, {}, 1, "cannot write"},
        {{"--drive", "99", "--out", wav}, {}, 1, "there is no drive 99"},
        {{"--drive", simDrive, "--out", wav}, {simEnv}, 1, "no disc in drive"},
    };
    for (const Case& c : cases) {
        const CliResult r = runCli(dir, c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(wav)) << c.says;
    }
}

// Ctrl+C while a track plays in real time: the command stops the chain,
// closes the device and leaves a complete WAV of what was heard.
TEST_F(PlayerChainTest, CliStopsCleanlyOnInterrupt) {
    const std::string wav = dir.file("heard.wav");
    const Proc p = spawn({"play", "--image", cue, "--eq", "off"},
                         {"OPAL_AUDIO=virtual", "OPAL_VIRTUAL_AUDIO_SPEED=realtime",
                          "OPAL_VIRTUAL_AUDIO_WAV=" + wav},
                         dir.file("stderr.txt"));
    ASSERT_GT(p.pid, 0);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (readAll(wav).size() < 44 + 8192 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(p.pid, SIGINT);
    EXPECT_EQ(wait(p), 130);
    const Bytes err = readAll(p.errFile);
    EXPECT_NE(std::string(err.begin(), err.end()).find("interrupted"), std::string::npos);

    const Bytes got = wavAudio(readAll(wav));
    const Bytes track = trackBytes(bin, layout, 0);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), track.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), track.begin()));
}

} // namespace

// Played on the card's own clock with every silent stretch recorded, a
// whole disc of short tracks is the disc's audio with nothing between its
// tracks: silence only before the first frame (the start) and after the
// last, whichever thread handles played buffers, with the equalizer on.
TEST_F(PlayerChainTest, CliPlaysShortTracksWithoutGapsOnTheCardsClock) {
    libqpxdae::DiscLayout shortTracks;
    shortTracks.starts = {150, 170, 190, 210};
    shortTracks.leadout = 230;
    shortTracks.data = {false, false, false, false};
    const std::string shortCue = dir.file("short.cue");
    libqpxdae::writeDiscImage(shortCue, shortTracks);
    const Bytes disc = audioTracks(readAll(libqpxdae::binPathFor(shortCue)), shortTracks);
    const auto silent = [](const Bytes& b, size_t from, size_t to) {
        return std::all_of(b.begin() + long(from), b.begin() + long(to),
                           [](uint8_t c) { return c == 0; });
    };
    size_t discLead = 0;
    while (discLead < disc.size() && disc[discLead] == 0)
        ++discLead;
    for (const char* mode : {"thread", "window", "callback"}) {
        SCOPED_TRACE(mode);
        const std::string rec = dir.file(std::string("rec-") + mode + ".wav");
        const CliResult r = runCli(dir, {"--image", shortCue, "--all", "--callback", mode},
                                   {"OPAL_AUDIO=virtual", "OPAL_VIRTUAL_AUDIO_SPEED=realtime",
                                    "OPAL_VIRTUAL_AUDIO_GAPS=1", "OPAL_VIRTUAL_AUDIO_WAV=" + rec});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes got = wavAudio(readAll(rec));
        size_t lead = 0;
        while (lead < got.size() && got[lead] == 0)
            ++lead;
        ASSERT_GE(lead, discLead);
        const size_t start = lead - discLead;
        const size_t audio = disc.size();
        ASSERT_GE(got.size(), start + audio);
        EXPECT_TRUE(std::equal(disc.begin(), disc.end(), got.begin() + long(start)))
            << firstDifference(Bytes(got.begin() + long(start), got.begin() + long(start + audio)),
                               disc);
        EXPECT_TRUE(silent(got, start + audio, got.size()));
    }
}
