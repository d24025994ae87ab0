// SPDX-License-Identifier: MIT
// opal-cli play: a disc through the player's whole stream chain, on the sound
// card or, with --out, on the virtual card into a WAV file as fast as the
// chain goes.
#include "cli/CliCommand.h"
#include "discinfo/Msf.h"
#include "eq/EqPresetFile.h"
#include "eq/Equalizer.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "platform/cdda/qpxdae.h"
#include "player/Transport.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cli {

namespace {

std::atomic<bool> gInterrupted{false};

void onSigint(int) {
    gInterrupted = true;
}

// Restores the previous SIGINT disposition when the command ends.
class SigintGuard {
  public:
    SigintGuard() {
        gInterrupted = false;
        struct sigaction sa {};
        sa.sa_handler = onSigint;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_);
    }
    ~SigintGuard() { sigaction(SIGINT, &old_, nullptr); }

  private:
    struct sigaction old_ {};
};

int32_t parseNumber(const std::string& text, const char* option, long lo, long hi) {
    const std::optional<long> v = cli::parseWhole(text);
    if (!v || *v < lo || *v > hi)
        throw std::runtime_error(std::string(option) + " takes a number from " +
                                 std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" +
                                 text + "\"");
    return static_cast<int32_t>(*v);
}

std::string clockText(int64_t ms) {
    if (ms < 0) ms = 0;
    const int64_t s = ms / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return buf;
}

struct Options {
    std::string drive, image, track, out, device, callback = "thread", preamp, eq;
    bool all = false;
};

Options parseArgs(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        if (cli::takeValue(args, i, "--drive", o.drive) ||
            cli::takeValue(args, i, "--image", o.image) ||
            cli::takeValue(args, i, "--track", o.track) ||
            cli::takeValue(args, i, "--out", o.out) ||
            cli::takeValue(args, i, "--device", o.device) ||
            cli::takeValue(args, i, "--callback", o.callback) ||
            cli::takeValue(args, i, "--preamp", o.preamp) || cli::takeValue(args, i, "--eq", o.eq))
            continue;
        if (args[i] == "--all") {
            o.all = true;
            continue;
        }
        std::fprintf(stderr, "opal-cli play: unknown argument '%s'\n", args[i].c_str());
        throw std::invalid_argument(args[i]);
    }
    if (!o.drive.empty() && !o.image.empty()) {
        std::fprintf(stderr, "opal-cli play: give --drive or --image, not both\n");
        throw std::invalid_argument("--drive and --image");
    }
    if (o.all && !o.track.empty()) {
        std::fprintf(stderr, "opal-cli play: give --track or --all, not both\n");
        throw std::invalid_argument("--track and --all");
    }
    return o;
}

platform::Delivery callbackMode(const std::string& name) {
    if (name == "thread") return platform::Delivery::OwnThread;
    if (name == "window") return platform::Delivery::MainThread;
    if (name == "callback") return platform::Delivery::BackendThread;
    throw std::runtime_error("--callback takes thread, window or callback, not \"" + name + "\"");
}

// The drive to play: an image added to the library's list, or a drive number.
int32_t selectDrive(const Options& o) {
    platform::cdda::setCddaMessageHandler([](const std::string&) {});
    if (!o.image.empty()) {
        if (access(o.image.c_str(), R_OK) != 0)
            throw std::runtime_error(o.image + ": " + std::strerror(errno));
        return cli::addImageDrive(o.image);
    }
    if (o.drive.empty()) return 0;
    return cli::parseDriveNumber(o.drive);
}

int run(const std::vector<std::string>& args) {
    const Options o = parseArgs(args);
    const platform::Delivery mode = callbackMode(o.callback);
    const int32_t preamp = o.preamp.empty() ? 16384 : parseNumber(o.preamp, "--preamp", 0, 32768);
    const int32_t device =
        o.device.empty() ? stream::MapperId : parseNumber(o.device, "--device", -1, 9999);

    // The sound card: the virtual one writing the file, or the real one.
    std::unique_ptr<platform::audio::WaveOutBackend> card;
    platform::audio::VirtualCard* virtualCard = nullptr;
    if (!o.out.empty()) {
        platform::audio::VirtualCard::Config c;
        c.speed = platform::audio::VirtualCard::Speed::Manual;
        c.recordToMemory = false;
        c.wavPath = o.out;
        auto v = std::make_unique<platform::audio::VirtualCard>(c);
        virtualCard = v.get();
        card = std::move(v);
    } else {
        const char* env = std::getenv("OPAL_AUDIO");
        const std::string name = env && *env ? env : "alsa";
        card = platform::audio::createBackend(name);
        if (!card) throw std::runtime_error("OPAL_AUDIO names no sound back-end: \"" + name + "\"");
        if (card->deviceCount() == 0)
            throw std::runtime_error(std::string("no sound card: ") + card->backendName() +
                                     " lists no playback device and its default device does "
                                     "not open (play into a file with --out FILE.wav)");
    }

    const int32_t drive = selectDrive(o);
    player::Transport transport(card.get());
    if (virtualCard) transport.paceCard(*virtualCard);
    player::PlayerChain& chain = transport.chain();
    stream::CdReader& reader = chain.cdReader();
    if (drive < 0 || drive >= reader.devices().count())
        throw std::runtime_error("there is no drive " + std::to_string(drive) +
                                 (reader.devices().count() == 0
                                      ? std::string(": no drives and no disc images found")
                                      : std::string(" (see opal-cli drives)")));
    reader.setDeviceId(drive);
    reader.openDevice();
    const std::string name = o.image.empty() ? reader.deviceName() : o.image;
    if (!reader.deviceReady()) throw std::runtime_error(name + ": " + reader.lastErrorText());
    if (!reader.readToc()) throw std::runtime_error(name + ": " + reader.lastErrorText());

    const int count = reader.trackCount();
    int first = 0, last = count - 1;
    if (!o.track.empty()) {
        const int n = parseNumber(o.track, "--track", 1, 99);
        if (n > count)
            throw std::runtime_error("--track " + o.track + ": the disc has tracks 1 to " +
                                     std::to_string(count));
        if (reader.track(n - 1).isAudio == 0)
            throw std::runtime_error("track " + o.track + " is a data track");
        first = last = n - 1;
    }
    int audio = 0;
    for (int t = first; t <= last; ++t)
        audio += reader.track(t).isAudio != 0;
    if (audio == 0) throw std::runtime_error(name + ": the disc has no audio track");
    transport.setCurrentTrack(first);
    transport.setLastTrack(last);

    stream::WaveOutput& out = chain.waveOutput();
    if (device != stream::MapperId && device >= out.numDevs())
        throw std::runtime_error("there is no sound device " + std::to_string(device) + " (" +
                                 std::to_string(out.numDevs()) + " found)");
    out.setDeviceId(device);
    out.setDelivery(mode);
    chain.preAmp().setVolume(preamp);
    eq::Equalizer& eq = chain.equalizer();
    if (o.eq == "off") {
        eq.setEnabled(false);
    } else if (!o.eq.empty()) {
        try {
            eq.filters().loadFromFile(o.eq);
        } catch (const eq::ObjectStreamError& e) {
            throw std::runtime_error(o.eq + ": " + e.what() +
                                     (e.detail().empty() ? "" : " (" + e.detail() + ")"));
        } catch (const std::exception& e) {
            throw std::runtime_error(o.eq + ": " + e.what());
        }
    }

    // Errors of the chain's own threads reach the main thread here.
    platform::setExceptionHandler(
        [&transport](const std::string& message) { transport.fail(message); });
    struct HandlerReset {
        ~HandlerReset() { platform::setExceptionHandler(nullptr); }
    } handlerReset;

    const bool tty = isatty(STDERR_FILENO) != 0;
    int shownTrack = -1;
    transport.onTrackStarted = [&](int t) {
        if (!tty) std::fprintf(stderr, "track %d: playing\n", t + 1);
        shownTrack = t;
    };
    auto trackMs = [&](int t) {
        const TocTrack tr = reader.track(t);
        return (static_cast<int64_t>(discinfo::msfToFrames(tr.lengthMsf)) + 1) * 1000 / 75;
    };
    auto progress = [&](bool final) {
        const int t = transport.currentTrack();
        if (t < 0 || t != shownTrack || !(out.state() & stream::PlayState::Playing)) return;
        const int64_t len = trackMs(t);
        const int64_t pos = std::min<int64_t>(out.position(), len);
        const int pct = len > 0 ? static_cast<int>(pos * 100 / len) : 100;
        std::fprintf(stderr, "%strack %d/%d  %s / %s  %3d%%%s", tty ? "\r" : "", t + 1, count,
                     clockText(pos).c_str(), clockText(len).c_str(), pct,
                     tty && !final ? "" : "\n");
        std::fflush(stderr);
    };

    if (virtualCard) {
        // The card opens its file only when the first sample arrives; find
        // out now whether it can be written at all.
        std::FILE* f = std::fopen(o.out.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + o.out + ": " + std::strerror(errno));
        std::fclose(f);
    }

    SigintGuard sigint;
    auto& loop = platform::mainDispatcher();
    transport.play();
    bool interrupted = false;
    auto lastShown = std::chrono::steady_clock::now();
    const auto every = std::chrono::milliseconds(tty ? 250 : 5000);
    while (transport.active()) {
        loop.waitAndProcess(50);
        if (gInterrupted && !interrupted) {
            interrupted = true;
            transport.stop();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastShown >= every) {
            progress(false);
            lastShown = now;
        }
    }
    if (tty && shownTrack >= 0) std::fprintf(stderr, "\n");
    const bool closed = transport.waitClosed(5000);
    if (virtualCard) {
        virtualCard->finishWav();
        // Nothing played: leave no empty file behind.
        if (virtualCard->playedFrames() == 0) std::remove(o.out.c_str());
    }

    for (const std::string& e : transport.errors()) {
        // The device prefixes end in a line feed and a carriage return.
        std::string text = e;
        for (char& c : text)
            if (c == '\r' || c == '\n') c = ' ';
        std::fprintf(stderr, "opal-cli play: %s\n", text.c_str());
    }
    if (!closed) std::fprintf(stderr, "opal-cli play: the sound device did not close\n");
    if (interrupted) {
        std::fprintf(stderr, "opal-cli play: interrupted\n");
        return 130;
    }
    if (!transport.errors().empty() || !closed) return 1;
    std::fprintf(stderr, "%d track%s played\n", transport.completedTracks(),
                 transport.completedTracks() == 1 ? "" : "s");
    return 0;
}

const cli::CliCommand kCommand{
    "play",
    "play [--drive N | --image FILE] [--track N | --all] [--out FILE.wav] [--device N] "
    "[--callback thread|window|callback] [--preamp V] [--eq FILE|off]",
    "play a disc through the player's stream chain (to the sound card, or to a WAV file)", run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
