// SPDX-License-Identifier: MIT
// opal-cli play: a disc through the player's whole stream chain, on the sound
// card or, with --out, on the virtual card into a WAV file as fast as the
// chain goes.
#include "cli/CliCommand.h"
#include "eq/EqPresetFile.h"
#include "eq/Equalizer.h"
#include "eq/PlayerPreset.h"
#include "libqpxdae/ImageCheck.h"
#include "platform/Dispatcher.h"
#include "platform/TempFiles.h"
#include "platform/audio/VirtualCard.h"
#include "platform/cdda/qpxdae.h"
#include "player/Player.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

namespace cli {

namespace {

// Raw option texts as typed; an empty string means the option was not given. The exceptions are
// callback, care and deEmphasis, which start at their defaults. run checks each value, not the
// parser.
struct Options {
    std::string drive, image, track, start, out, device, callback = "thread", preamp, eq, speed,
                                                         care = "jitter", deEmphasis = "follow";
    bool all = false;
};

// Set from the signal handler and polled by the play loop on each pass; being atomic, the
// handler's write is seen by the main thread.
std::atomic<bool> gInterrupted{false};

// Only raises the flag. The stop itself is asked for by the play loop, outside the handler.
void onSigint(int) {
    gInterrupted = true;
}

// Turns SIGINT, SIGTERM and SIGHUP into a stop, so that a play ended from
// outside still closes the device and leaves no partial file; restores the
// previous dispositions when the command ends.
class SigintGuard {
  public:
    // Clears a flag left over from an earlier guard so this play does not stop at once. It
    // installs one handler for all three signals and keeps each old disposition in old_ at the
    // same index as its signal.
    SigintGuard() {
        gInterrupted = false;
        struct sigaction sa {};
        sa.sa_handler = onSigint;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &sa, &old_[i]);
    }
    // Put back in the same index order. As a local declared after the player in run, the guard is
    // destroyed before the player and the card.
    ~SigintGuard() {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &old_[i], nullptr);
    }

  private:
    // old_ is sized from this array, so adding a signal grows the storage and both loops together.
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[std::size(kSignals)]{};
};

// The WAV file of --out: written under a temporary name beside it and
// renamed into place only when the play succeeded, so that a failed or
// interrupted play leaves whatever stood there untouched. Refuses a name
// that is not a regular file or that is one of the play's own inputs (the
// image, a file it names, the preset).
class OutputFile {
  public:
    // The checks run only when the target already exists. stat follows links, and inputs are
    // compared by device and inode, so a hard link or another path to the same file is caught. An
    // input that cannot be stat'ed is skipped.
    OutputFile(const std::string& target, const std::vector<std::string>& inputs)
        : target_(target) {
        struct stat out {};
        if (::stat(target.c_str(), &out) == 0) {
            if (!S_ISREG(out.st_mode))
                throw std::runtime_error("--out " + target + ": not a regular file");
            for (const std::string& in : inputs) {
                struct stat st {};
                if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
                    st.st_ino == out.st_ino)
                    throw std::runtime_error("--out " + target + " is one of the play's inputs (" +
                                             in + "); give another file");
            }
        }
        platform::removeStaleTempFiles(target);
        temp_ = platform::tempFileTemplate(target);
        // mkstemp creates the file exclusively with a private mode. The descriptor serves only to
        // set the mode and is then closed; the virtual card opens the file again by its path.
        const int fd = ::mkstemp(temp_.data());
        if (fd < 0)
            throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
        // The umask can only be read by setting it, so it is set to 0 and put back at once. fchmod
        // then gives the ordinary mode a new file would get: umask 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
    }
    // Unless commit cleared the name, the temp file goes. Any exception or early return out of run
    // therefore removes the partial WAV.
    ~OutputFile() {
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The path the virtual card writes to; it stays valid until commit.
    const std::string& tempPath() const { return temp_; }
    // Puts the finished file in place; throws when that fails.
    void commit() {
        // On failure temp_ is kept, so the destructor still removes the written file.
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
        // An empty temp_ marks the file as placed, so the destructor must not unlink what now sits
        // at the target.
        temp_.clear();
    }

  private:
    std::string target_, temp_;
};

// An image brings itself and each file the library says it names. A drive play has only the preset
// as a file input, and "off" is not a file.
std::vector<std::string> playInputs(const Options& o) {
    std::vector<std::string> inputs;
    if (!o.image.empty()) {
        inputs.push_back(o.image);
        for (const std::string& f : libqpxdae::imageNamedFiles(o.image))
            inputs.push_back(f);
    }
    if (!o.eq.empty() && o.eq != "off") inputs.push_back(o.eq);
    return inputs;
}

// lo and hi are inclusive, and the range test comes before the cast. "--track 100" against 1 to 99
// is a usage error.
int32_t parseNumber(const std::string& text, const char* option, long lo, long hi) {
    const std::optional<long> v = cli::parseWhole(text);
    if (!v || *v < lo || *v > hi)
        throw cli::UsageError(std::string(option) + " takes a number from " + std::to_string(lo) +
                              " to " + std::to_string(hi) + ", not \"" + text + "\"");
    return static_cast<int32_t>(*v);
}

// Minutes do not wrap into hours, and milliseconds are truncated: 125999 gives "2:05", 3723000
// gives "62:03".
std::string clockText(int64_t ms) {
    if (ms < 0) ms = 0;
    const int64_t s = ms / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return buf;
}

// A repeated flag takes its last value, since takeValue overwrites. The conflicts are checked
// after the loop, so flag order does not matter. --all only excludes --track; without --track the
// whole disc plays either way.
Options parseArgs(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        if (cli::takeValue(args, i, "--drive", o.drive) ||
            cli::takeValue(args, i, "--image", o.image) ||
            cli::takeValue(args, i, "--track", o.track) ||
            cli::takeValue(args, i, "--start", o.start) ||
            cli::takeValue(args, i, "--out", o.out) ||
            cli::takeValue(args, i, "--device", o.device) ||
            cli::takeValue(args, i, "--callback", o.callback) ||
            cli::takeValue(args, i, "--preamp", o.preamp) ||
            cli::takeValue(args, i, "--eq", o.eq) || cli::takeValue(args, i, "--speed", o.speed) ||
            cli::takeValue(args, i, "--care", o.care) ||
            cli::takeValue(args, i, "--de-emphasis", o.deEmphasis))
            continue;
        if (args[i] == "--all") {
            o.all = true;
            continue;
        }
        // Throws for anything unmatched, including --help, which becomes HelpRequested.
        cli::rejectArgument(args[i]);
    }
    if (!o.drive.empty() && !o.image.empty())
        throw cli::UsageError("give --drive or --image, not both");
    if (o.all && !o.track.empty()) throw cli::UsageError("give --track or --all, not both");
    if (!o.start.empty() && o.track.empty()) throw cli::UsageError("--start needs --track");
    return o;
}

// "MM:SS" (or "M:SS.mmm") into milliseconds: one or two digits of minutes,
// two of seconds below 60, up to three of a fraction. Digits only: no sign,
// space or other form a number reader would let through.
int64_t parseStart(const std::string& text) {
    // Declared as returning int64_t so that "return fail();" compiles in this function, though it
    // always throws.
    const auto fail = [&]() -> int64_t {
        throw cli::UsageError("--start takes MM:SS, not \"" + text + "\"");
    };
    // The value of the digits from at to the next character not a digit, and
    // their count in n.
    size_t at = 0;
    auto digits = [&](size_t& n) {
        long v = 0;
        for (n = 0; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++n)
            v = v * 10 + (text[at] - '0');
        return v;
    };
    size_t n = 0;
    const long minutes = digits(n);
    // Minutes take one or two digits followed by a colon; at++ consumes the colon only when the
    // earlier tests pass.
    if (n < 1 || n > 2 || at >= text.size() || text[at++] != ':') return fail();
    const long seconds = digits(n);
    // Exactly two digits of seconds: "1:5" fails, and "1:05" is 65 s.
    if (n != 2 || seconds > 59) return fail();
    long millis = 0;
    // Anything after the seconds must be a dot and one to three digits that end the text.
    if (at < text.size()) {
        if (text[at++] != '.') return fail();
        millis = digits(n);
        if (n < 1 || n > 3 || at != text.size()) return fail();
        // Pads the fraction to milliseconds: ".5" is 500, ".25" is 250, ".125" is 125. "12:34.5"
        // then gives (12*60+34)*1000+500 = 754500.
        for (; n < 3; ++n)
            millis *= 10;
    }
    return (int64_t(minutes) * 60 + seconds) * 1000 + millis;
}

player::ReadCare readCare(const std::string& name) {
    if (name == "plain") return player::ReadCare::Plain;
    if (name == "jitter") return player::ReadCare::Jitter;
    if (name == "full") return player::ReadCare::Full;
    throw cli::UsageError("--care takes plain, jitter or full, not \"" + name + "\"");
}

// What the reader did for each track, one line per kind, for tracks with
// anything to tell: "track 3: 2 sectors concealed at 02:31.40" (the first
// concealed sector, into the track, MM:SS.FF).
void printReadReports(const player::Player& player, int tracks) {
    for (int t = 0; t < tracks; ++t) {
        const player::TrackReadReport r = player.readReport(t);
        // Printed only when at least one count is nonzero; "s" is dropped only for a count of
        // exactly 1.
        if (r.jitterCorrected || r.readsRetried || r.sectorsRepaired)
            std::fprintf(stderr,
                         "track %d: %d jitter correction%s, %d read%s retried, %d sector%s "
                         "repaired\n",
                         t + 1, r.jitterCorrected, r.jitterCorrected == 1 ? "" : "s",
                         r.readsRetried, r.readsRetried == 1 ? "" : "s", r.sectorsRepaired,
                         r.sectorsRepaired == 1 ? "" : "s");
        if (r.sectorsConcealed > 0) {
            const int32_t f = r.firstConcealedFrame;
            std::fprintf(stderr, "track %d: %d sector%s concealed at %02d:%02d.%02d\n", t + 1,
                         r.sectorsConcealed, r.sectorsConcealed == 1 ? "" : "s", f / 4500,
                         f / 75 % 60, f % 75);
        }
    }
}

platform::Delivery callbackMode(const std::string& name) {
    if (name == "thread") return platform::Delivery::OwnThread;
    if (name == "window") return platform::Delivery::MainThread;
    if (name == "callback") return platform::Delivery::BackendThread;
    throw cli::UsageError("--callback takes thread, window or callback, not \"" + name + "\"");
}

// The drive to play: an image added to the library's list, or the drive
// number of the command line.
int32_t selectDrive(const Options& o, int32_t driveNumber) {
    // The library's own messages are discarded; failures reach the user through the exceptions
    // thrown here and below.
    platform::cdda::setCddaMessageHandler([](const std::string&) {});
    if (o.image.empty()) return driveNumber;
    // Checked first so that a missing or unreadable image is reported with the system's reason
    // text.
    if (access(o.image.c_str(), R_OK) != 0)
        throw std::runtime_error(o.image + ": " + std::strerror(errno));
    return cli::addImageDrive(o.image);
}

// Every option is parsed and checked before any file or card is touched, so a usage error creates
// nothing. Then come the card, the drive, the player and disc, the track range, the output device,
// the preamp and equalizer, and finally the play loop and reports. It returns 0, 1 on errors or
// 130 on interrupt; main turns usage errors into 2.
int run(const std::vector<std::string>& args) {
    const Options o = parseArgs(args);
    const platform::Delivery mode = callbackMode(o.callback);
    const player::ReadCare care = readCare(o.care);
    if (o.deEmphasis != "follow" && o.deEmphasis != "never")
        throw cli::UsageError("--de-emphasis takes follow or never, not \"" + o.deEmphasis + "\"");
    // Absent options take their defaults here: preamp 16384, device MapperId, drive 0, start 0,
    // and track 0, which means the whole disc.
    const int32_t preamp = o.preamp.empty() ? 16384 : parseNumber(o.preamp, "--preamp", 0, 32768);
    const int32_t device =
        o.device.empty() ? stream::MapperId : parseNumber(o.device, "--device", -1, 9999);
    const int32_t driveNumber = o.drive.empty() ? 0 : cli::parseDriveNumber(o.drive);
    const int trackNumber = o.track.empty() ? 0 : parseNumber(o.track, "--track", 1, 99);
    const int64_t startMs = o.start.empty() ? 0 : parseStart(o.start);
    const int speed = o.speed.empty() ? player::DeviceSettings::DefaultReadSpeed
                                      : parseNumber(o.speed, "--speed", 0, 99);

    // The sound card: the virtual one writing the file, or the real one.
    std::unique_ptr<platform::audio::WaveOutBackend> card;
    platform::audio::VirtualCard* virtualCard = nullptr;
    std::unique_ptr<OutputFile> outFile;
    // The output file is made before the card, which needs its temp path. If a later step throws,
    // the unique_ptr destroys it and the temp file is removed.
    if (!o.out.empty()) {
        outFile = std::make_unique<OutputFile>(o.out, playInputs(o));
        platform::audio::VirtualCard::Config c;
        // Manual speed: the transport paces this card through paceCard below.
        c.speed = platform::audio::VirtualCard::Speed::Manual;
        c.recordToMemory = false;
        c.wavPath = outFile->tempPath();
        auto v = std::make_unique<platform::audio::VirtualCard>(c);
        // Non-owning pointer for the calls only the virtual card has (wavError, finishWav,
        // playedFrames). It is non-null exactly when --out was given, and card owns the object.
        virtualCard = v.get();
        card = std::move(v);
    } else {
        // An unset or empty OPAL_AUDIO selects "alsa".
        const char* env = std::getenv("OPAL_AUDIO");
        const std::string name = env && *env ? env : "alsa";
        card = platform::audio::createBackend(name);
        if (!card) throw std::runtime_error("OPAL_AUDIO names no sound back-end: \"" + name + "\"");
        if (card->deviceCount() == 0)
            throw std::runtime_error(std::string("no sound card: ") + card->backendName() +
                                     " lists no playback device and its default device does "
                                     "not open (play into a file with --out FILE.wav)");
    }

    // An image is added to the library's drive list here, so the range check below counts it.
    const int32_t drive = selectDrive(o, driveNumber);
    // Errors of the chain's own threads reach the main thread through the
    // player, which ends the play with them.
    player::Player player(card.get());
    player::Transport& transport = player.transport();
    if (virtualCard) transport.paceCard(*virtualCard);
    player::PlayerChain& chain = transport.chain();
    stream::CdReader& reader = chain.cdReader();
    if (drive < 0 || drive >= reader.devices().count())
        throw std::runtime_error("there is no drive " + std::to_string(drive) +
                                 (reader.devices().count() == 0
                                      ? std::string(": no drives and no disc images found")
                                      : std::string(" (see opal-cli drives)")));
    reader.setDeviceId(drive);
    player.setReadCare(care);
    player.setDeEmphasisFollowsFlag(o.deEmphasis == "follow");
    const std::string name = o.image.empty() ? reader.deviceName() : o.image;
    player.setReadSpeed(speed);
    player.reload();
    const player::Disc& disc = player.disc();
    if (disc.status == player::Disc::Status::NoDisc ||
        disc.status == player::Disc::Status::Unreadable)
        throw std::runtime_error(name + ": " + disc.reason);

    // first and last are 0-based and inclusive. By default they span every track, data tracks
    // included; the audio count below sorts those out.
    const int count = reader.trackCount();
    int first = 0, last = count - 1;
    if (trackNumber > 0) {
        const int n = trackNumber;
        if (n > count)
            throw std::runtime_error("--track " + o.track + ": the disc has tracks 1 to " +
                                     std::to_string(count));
        if (reader.track(n - 1).isAudio == 0)
            throw std::runtime_error("track " + o.track + " is a data track");
        first = last = n - 1;
    }
    // Runs only for a start above zero. Since --start needs --track, first is that track here.
    // "0:00" skips the check and plays from the beginning.
    if (startMs > 0 && startMs >= transport.trackLengthMs(first))
        throw std::runtime_error("--start " + o.start + ": track " + o.track + " is " +
                                 clockText(transport.trackLengthMs(first)) + " long");
    // A range holding only data tracks fails here instead of playing nothing.
    int audio = 0;
    for (int t = first; t <= last; ++t)
        audio += reader.track(t).isAudio != 0;
    if (audio == 0) throw std::runtime_error(name + ": the disc has no audio track");
    // The transport plays from first through last; playFrom below starts it.
    transport.setCurrentTrack(first);
    transport.setLastTrack(last);

    stream::WaveOutput& out = chain.waveOutput();
    // MapperId skips the range test; any other number must be below numDevs.
    if (device != stream::MapperId && device >= out.numDevs())
        throw std::runtime_error("there is no sound device " + std::to_string(device) + " (" +
                                 std::to_string(out.numDevs()) + " found)");
    out.setDeviceId(device);
    out.setDelivery(mode);
    chain.preAmp().setVolume(preamp);
    // "off" disables the equalizer, a file name loads its filters, and no --eq leaves the chain's
    // equalizer as it is.
    eq::Equalizer& eq = chain.equalizer();
    if (o.eq == "off") {
        eq.setEnabled(false);
    } else if (!o.eq.empty()) {
        try {
            eq.filters().loadFromFile(o.eq);
            // Gains the player could not show are a damaged preset, not a
            // loud one.
            if (const std::string why = eq::presetGainProblem(eq.filters()); !why.empty())
                throw std::runtime_error("a damaged preset: " + why);
        } catch (const eq::ObjectStreamError& e) {
            throw std::runtime_error(o.eq + ": " + e.what() +
                                     (e.detail().empty() ? "" : " (" + e.detail() + ")"));
        } catch (const std::exception& e) {
            throw std::runtime_error(o.eq + ": " + e.what());
        }
    }

    // On a terminal, one progress line is rewritten with "\r" every 250 ms. Otherwise each track
    // gets a "playing" line and a full progress line every 5 s.
    const bool tty = isatty(STDERR_FILENO) != 0;
    int shownTrack = -1;
    // Called by the transport when a track begins. shownTrack gates the progress output, so
    // nothing is printed for a track before it has started.
    transport.onTrackStarted = [&](int t) {
        if (!tty) std::fprintf(stderr, "track %d: playing\n", t + 1);
        shownTrack = t;
    };
    // Prints nothing unless a started track is playing. The position is capped at the length, so
    // the percentage stays at or below 100, and a zero length shows 100. At 90 s of a 180 s third
    // track of 12: "track 3/12  1:30 / 3:00   50%".
    auto progress = [&](bool final) {
        const int t = transport.currentTrack();
        if (t < 0 || t != shownTrack || transport.state() != player::Transport::State::Playing)
            return;
        const int64_t len = transport.trackLengthMs(t);
        const int64_t pos = std::min<int64_t>(transport.positionMs(), len);
        const int pct = len > 0 ? static_cast<int>(pos * 100 / len) : 100;
        std::fprintf(stderr, "%strack %d/%d  %s / %s  %3d%%%s", tty ? "\r" : "", t + 1, count,
                     clockText(pos).c_str(), clockText(len).c_str(), pct,
                     tty && !final ? "" : "\n");
        std::fflush(stderr);
    };

    // Installed just before playing and removed when run leaves by any path.
    SigintGuard sigint;
    auto& loop = platform::mainDispatcher();
    player.playFrom(first, startMs);
    bool interrupted = false, wavFailed = false;
    auto lastShown = std::chrono::steady_clock::now();
    const auto every = std::chrono::milliseconds(tty ? 250 : 5000);
    // Each pass lets the main dispatcher wait and process its work, then checks for a signal, a
    // WAV error and progress time. stop is only asked for; the loop runs on until the transport is
    // no longer active.
    while (transport.active()) {
        loop.waitAndProcess(50);
        // interrupted makes sure a repeated signal asks for the stop only once.
        if (gInterrupted && !interrupted) {
            interrupted = true;
            transport.stop();
        }
        // A full disk ends the play at once: the rest could not be kept.
        if (virtualCard && !wavFailed && !virtualCard->wavError().empty()) {
            wavFailed = true;
            transport.stop();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastShown >= every) {
            progress(false);
            lastShown = now;
        }
    }
    // The terminal's progress line has no line feed of its own, so one is added once play ends.
    if (tty && shownTrack >= 0) std::fprintf(stderr, "\n");
    // A bounded wait; a device that does not close is reported and makes the exit code 1.
    const bool closed = transport.waitClosed(5000);
    std::string wavError;
    if (virtualCard) {
        // Finished before wavError is read, so errors from closing the file are included.
        virtualCard->finishWav();
        wavError = virtualCard->wavError();
        // Named as the user knows it, not by its temporary name.
        if (const size_t at = wavError.find(outFile->tempPath()); at != std::string::npos)
            wavError.replace(at, outFile->tempPath().size(), o.out);
    }

    // The reports are printed after every play, even an interrupted or failed one.
    printReadReports(player, count);
    for (const std::string& e : transport.errors()) {
        // The device prefixes end in a line feed and a carriage return.
        std::string text = e;
        for (char& c : text)
            if (c == '\r' || c == '\n') c = ' ';
        std::fprintf(stderr, "opal-cli play: %s\n", text.c_str());
    }
    if (!closed) std::fprintf(stderr, "opal-cli play: the sound device did not close\n");
    // A WAV error takes precedence, with 1; then an interrupt, with 130; then other errors, with
    // 1. None of these commits, so the destructor removes the temp file.
    if (!wavError.empty()) {
        std::fprintf(stderr, "opal-cli play: %s\n", wavError.c_str());
        return 1;
    }
    if (interrupted) {
        std::fprintf(stderr, "opal-cli play: interrupted\n");
        return 130;
    }
    if (!transport.errors().empty() || !closed) return 1;
    // Nothing played leaves no file behind.
    if (outFile && virtualCard->playedFrames() > 0) outFile->commit();
    std::fprintf(stderr, "%d track%s played\n", transport.completedTracks(),
                 transport.completedTracks() == 1 ? "" : "s");
    return 0;
}

// main finds a command by this name in commandTable and shows its usage and summary in help and
// error text.
const cli::CliCommand kCommand{
    "play",
    "play [--drive N | --image FILE] [--track N [--start MM:SS] | --all] [--out FILE.wav] "
    "[--device N] "
    "[--callback thread|window|callback] [--preamp V] [--eq FILE|off] [--speed N (0 fastest)] "
    "[--care plain|jitter|full] [--de-emphasis follow|never]",
    "play a disc through the player's stream chain (to the sound card, or to a WAV file); "
    "--care: how carefully the drive reads (default jitter correction)",
    run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
