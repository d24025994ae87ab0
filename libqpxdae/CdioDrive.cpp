// SPDX-License-Identifier: MIT
// Real drives and disc images through libcdio; sector synchronisation through
// libcdio-paranoia.
#include "libqpxdae/Drive.h"
#include "libqpxdae/ImageCheck.h"

#define DO_NOT_WANT_PARANOIA_COMPATIBILITY
// cdio.h first: the other libcdio headers rely on its types.
#include <cdio/cdio.h>

#include <cdio/audio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace libqpxdae {

namespace {

// libcdio reports why an image would not open only through its log; keep the
// last warning of this thread so the error text can say it.
thread_local std::string tLastLog;
bool gVerbose = false;

void logHandler(cdio_log_level_t level, const char* message) {
    if (level >= CDIO_LOG_WARN) tLastLog = message ? message : "";
    if (gVerbose || level >= CDIO_LOG_ASSERT) std::fprintf(stderr, "libcdio: %s\n", message);
}

void installLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(logHandler); });
}

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The files a cue sheet names (FILE lines), as paths beside the sheet.
std::vector<std::string> cueFiles(const std::string& cue) {
    return imageNamedFiles(cue);
}

// The first file a cue sheet names that cannot be read, with the reason, or
// "" when all can; libcdio itself only says "init failed".
std::string missingCueFile(const std::string& cue) {
    for (const auto& path : cueFiles(cue))
        if (::access(path.c_str(), R_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
}

// libcdio's cue driver takes the audio from the file named after the sheet
// ("x.cue" -> "x.bin") whatever its FILE line says, and refuses the sheet when
// that file is missing. Says so, with the fix, or "" when that is not the cause.
std::string misnamedCueFile(const std::string& cue) {
    const auto files = cueFiles(cue);
    const size_t dot = cue.rfind('.');
    const std::string own = cue.substr(0, dot) + ".bin";
    if (files.size() != 1 || files[0] == own || ::access(own.c_str(), F_OK) == 0) return {};
    return "libcdio reads a cue sheet's audio only from the file of the sheet's own name; "
           "rename or link " +
           baseName(files[0]) + " to " + baseName(own);
}

// TRACK lines of a cue sheet; -1 when it cannot be read.
int cueTrackCount(const std::string& cue) {
    std::string text, why;
    if (!readRegularFile(cue, 1 << 20, text, why)) return -1;
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t p = text.find_first_not_of(" \t", pos);
        if (p != std::string::npos && p + 5 < end &&
            strncasecmp(text.c_str() + p, "TRACK", 5) == 0 &&
            (text[p + 5] == ' ' || text[p + 5] == '\t'))
            ++n;
        pos = end + 1;
    }
    return n;
}

// Why libcdio refused a cue sheet whose files are all there, in words a user
// can act on; "" when none of the known causes applies.
std::string cueSheetProblem(const std::string& cue) {
    return misnamedCueFile(cue);
}

CdIo_t* openImage(const std::string& path) {
    switch (imageKindOf(path)) {
    case ImageKind::Cue:
        return cdio_open_cue(path.c_str());
    case ImageKind::Toc:
        return cdio_open_cdrdao(path.c_str());
    case ImageKind::Nrg:
        return cdio_open_nrg(path.c_str());
    case ImageKind::Other:
        break;
    }
    return cdio_open(path.c_str(), DRIVER_UNKNOWN);
}

std::atomic<bool> gChildProbe{true};
constexpr int kProbeRead = 0;

// What identifies one version of an image: the file and those it names.
std::string imageIdentity(const std::string& path) {
    std::string id;
    std::vector<std::string> files{path};
    for (const std::string& f : imageNamedFiles(path))
        files.push_back(f);
    for (const std::string& f : files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) continue;
        id += f + ':' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
              std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
              std::to_string(st.st_mtim.tv_nsec) + '\n';
    }
    return id;
}

// libcdio's parsers trust the file they read, and a file they cannot take
// may crash or hang them. Each version of an image is therefore read once in
// a child process first: a child that dies or hangs costs the child, and the
// image is refused. "" when the child read the image (or could not start).
std::string probeInChild(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::string> known; // identity -> problem
    const std::string id = imageIdentity(path);
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(id); it != known.end()) return it->second;
    }
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        // Only the reading itself: no messages, no exit-time work of the parent.
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        cdio_log_set_handler([](cdio_log_level_t, const char*) {});
        CdIo_t* c = openImage(path);
        if (c) {
            const track_t first = cdio_get_first_track_num(c);
            const track_t n = cdio_get_num_tracks(c);
            if (first != CDIO_INVALID_TRACK && n != CDIO_INVALID_TRACK)
                for (int i = 0; i <= n; ++i) {
                    const auto t =
                        static_cast<track_t>(i == n ? CDIO_CDROM_LEADOUT_TRACK : first + i);
                    cdio_get_track_lsn(c, t);
                    cdio_get_track_format(c, t);
                }
            cdio_destroy(c);
        }
        ::_exit(kProbeRead);
    }
    std::string problem;
    int status = 0;
    // A child still reading after this long is caught in a loop.
    constexpr int kWaitMs = 10000;
    pid_t done = 0;
    for (int waited = 0; (done = ::waitpid(child, &status, WNOHANG)) == 0 && waited < kWaitMs;
         waited += 5)
        ::usleep(5000);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        problem = "reading it does not end";
    } else if (done == child && WIFSIGNALED(status)) {
        problem = "reading it crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    } else if (done == child && (!WIFEXITED(status) || WEXITSTATUS(status) != kProbeRead)) {
        // A sanitizer's report of a crash ends the child with its own status.
        problem = "reading it crashed";
    }
    std::lock_guard lock(mutex);
    known[id] = problem;
    return problem;
}

// What paranoia told while it read one frame; its callback has no context
// of its own, and each reader thread reads one frame at a time.
struct ParanoiaEvents {
    int jitter = 0, readErrors = 0, repairs = 0, skips = 0;
};
thread_local ParanoiaEvents tParanoia;
void paranoiaCallback(long, paranoia_cb_mode_t mode) {
    switch (mode) {
    case PARANOIA_CB_FIXUP_EDGE:
    case PARANOIA_CB_FIXUP_ATOM:
    case PARANOIA_CB_FIXUP_DROPPED:
    case PARANOIA_CB_FIXUP_DUPED:
    case PARANOIA_CB_DRIFT:
        ++tParanoia.jitter;
        break;
    case PARANOIA_CB_READERR:
        ++tParanoia.readErrors;
        break;
    case PARANOIA_CB_SCRATCH:
    case PARANOIA_CB_REPAIR:
        ++tParanoia.repairs;
        break;
    case PARANOIA_CB_SKIP:
        ++tParanoia.skips;
        break;
    default:
        break;
    }
}

int paranoiaMode(ReadCare care) {
    switch (care) {
    case ReadCare::Plain:
        return PARANOIA_MODE_DISABLE;
    case ReadCare::Jitter:
        // Overlapping reads matched at their edges: the drive's jitter is
        // taken out, and a sector paranoia cannot read is given up (skipped)
        // after its retries, to be concealed.
        return PARANOIA_MODE_OVERLAP;
    case ReadCare::Full:
        break;
    }
    return PARANOIA_MODE_FULL;
}

class CdioDrive;

class ParanoiaReader : public SyncReader {
  public:
    ParanoiaReader(CdioDrive& drive, cdrom_drive_t* d, cdrom_paranoia_t* p, int32_t first)
        : drive_(drive), cdda_(d), paranoia_(p), next_(first) {}
    ~ParanoiaReader() override {
        cdio_paranoia_free(paranoia_);
        cdio_cddap_close_no_free_cdio(cdda_);
    }
    int32_t read(uint8_t* dest, int32_t count, uint8_t* bad, ReadReport& report) override;

  private:
    CdioDrive& drive_;
    cdrom_drive_t* cdda_;
    cdrom_paranoia_t* paranoia_;
    int32_t next_;
};

class CdioDrive : public Drive {
  public:
    CdioDrive(std::string path, bool image) : path_(std::move(path)), image_(image) {
        installLogHandler();
        if (image_) {
            name_ = baseName(path_);
            const size_t dot = name_.rfind('.');
            if (dot != std::string::npos && dot > 0) name_.resize(dot);
            name_ = "Disc image " + name_;
        } else {
            name_ = "CD drive " + path_;
        }
    }
    ~CdioDrive() override {
        if (cdio_) cdio_destroy(cdio_);
        if (watch_) cdio_destroy(watch_);
        if (probe_) cdio_destroy(probe_);
    }

    std::string name() const override { return name_; }
    void setName(const std::string& name) { name_ = name; }
    std::string path() const override { return path_; }
    uint32_t caps() const override { return image_ ? (2u | 4u | 16u) : (1u | 2u | 4u | 8u); }

    int32_t open() override {
        std::lock_guard lock(mutex_);
        if (image_ && trayOpen_) return CDDA_ERR_TRAY_OPEN;
        if (!cdio_) {
            int32_t err = 0;
            cdio_ = image_ ? openImageSource(err) : openSource(err);
            if (!cdio_) return err;
            leadout_ = cdio_get_track_lsn(cdio_, CDIO_CDROM_LEADOUT_TRACK);
        }
        ++opens_;
        return 0;
    }

    void close() override {
        std::lock_guard lock(mutex_);
        if (opens_ > 0 && --opens_ == 0) {
            keepOrDestroy(cdio_, openVersion_);
            cdio_ = nullptr;
            locked_ = false;
        }
    }

    int32_t ready() override {
        int32_t err = 0;
        const track_t n = [&] {
            const Source c = Probe(err);
            return c ? cdio_get_num_tracks(c) : track_t(0);
        }();
        if (err != 0) return err;
        if (n != CDIO_INVALID_TRACK && n != 0) return 0;
        // An image always holds its "disc": one without tracks is a broken file.
        return image_ ? makeError("the disc image " + path_ + " lists no tracks")
                      : CDDA_ERR_NO_DISC;
    }

    int32_t status() override {
        if (image_) {
            {
                std::lock_guard lock(mutex_);
                if (trayOpen_) return CDDA_STATUS_TRAY_OPEN;
            }
            return ready() == 0 ? CDDA_STATUS_READY : CDDA_STATUS_NO_DISC;
        }
        int32_t err = 0;
        const Source c = Probe(err, /*quiet=*/true);
        if (!c) return CDDA_STATUS_UNKNOWN;
        int result = CDDA_STATUS_READY;
        if (mmc_get_tray_status(c) == 1) {
            result = CDDA_STATUS_TRAY_OPEN;
        } else {
            const track_t n = cdio_get_num_tracks(c);
            if (n == CDIO_INVALID_TRACK || n == 0) {
                result = CDDA_STATUS_NO_DISC;
            } else {
                cdio_subchannel_t sub{};
                if (cdio_audio_read_subchannel(c, &sub) == DRIVER_OP_SUCCESS) {
                    if (sub.audio_status == CDIO_MMC_READ_SUB_ST_PLAY) result = CDDA_STATUS_PLAYING;
                    if (sub.audio_status == CDIO_MMC_READ_SUB_ST_PAUSED)
                        result = CDDA_STATUS_PAUSED;
                }
            }
        }
        return result;
    }

    int32_t loadMedia(bool load) override {
        if (image_) {
            std::lock_guard lock(mutex_);
            if (!load && locked_)
                return makeError("the tray of " + name_ + " is locked while it plays");
            if (trayOpen_ != !load) ++trayMoves_;
            trayOpen_ = !load;
            return 0;
        }
        driver_return_code_t rc;
        if (load) {
            driver_id_t driver = DRIVER_DEVICE;
            rc = cdio_close_tray(path_.c_str(), &driver);
        } else {
            rc = cdio_eject_media_drive(path_.c_str());
        }
        if (rc == DRIVER_OP_SUCCESS) return 0;
        return makeError(
            std::string(load ? "cannot close the tray of " : "cannot eject the disc in ") + path_ +
            ": " + cdio_driver_errmsg(rc));
    }

    int32_t readToc(Toc& toc) override {
        int32_t err = 0;
        const Source c = Probe(err);
        if (!c) return err;
        const track_t first = cdio_get_first_track_num(c);
        const track_t n = cdio_get_num_tracks(c);
        int32_t rc;
        if (n == CDIO_INVALID_TRACK || first == CDIO_INVALID_TRACK) {
            rc = image_
                     ? makeError("the disc image " + path_ + " has no readable table of contents")
                     : CDDA_ERR_NO_DISC;
        } else {
            int32_t starts[100];
            bool audio[100];
            bool pre[100] = {};
            const int32_t count = n > 99 ? 100 : n;
            for (int32_t i = 0; i < count && i < 99; ++i) {
                const auto t = static_cast<track_t>(first + i);
                starts[i] = cdio_get_track_lsn(c, t);
                audio[i] = cdio_get_track_format(c, t) == TRACK_FORMAT_AUDIO;
                // A drive's table of contents, a cue sheet's FLAGS PRE and a
                // .toc file's PRE_EMPHASIS all arrive here.
                pre[i] = cdio_get_track_preemphasis(c, t) == CDIO_TRACK_FLAG_TRUE;
            }
            rc = fillToc(toc, count, starts, audio, cdio_get_track_lsn(c, CDIO_CDROM_LEADOUT_TRACK),
                         pre);
        }
        return rc;
    }

    int32_t readAudio(int32_t lsn, int32_t count, uint8_t* dest) override {
        std::lock_guard lock(mutex_);
        if (int32_t rc = checkOpenLocked()) return rc;
        // libcdio answers reads past the end of a bin file with zeros.
        if (leadout_ != CDIO_INVALID_LSN && lsn + count > leadout_)
            return makeError("read error at " + frameTime(std::max(lsn, leadout_)) +
                             ": beyond the end of the disc");
        // Drives refuse long READ CD commands; images take any length.
        const int32_t piece = image_ ? count : 26;
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(piece, count - done);
            if (cdio_read_audio_sectors(cdio_, dest + static_cast<size_t>(done) * 2352, lsn + done,
                                        static_cast<uint32_t>(n)) != DRIVER_OP_SUCCESS)
                return readError(lsn + done);
            done += n;
        }
        return 0;
    }

    int32_t beginSync(int32_t first, int32_t, ReadCare care,
                      std::unique_ptr<SyncReader>& out) override {
        std::lock_guard lock(mutex_);
        if (int32_t rc = checkOpenLocked()) return rc;
        char* messages = nullptr;
        cdrom_drive_t* d = cdio_cddap_identify_cdio(cdio_, CDDA_MESSAGE_LOGIT, &messages);
        std::string why = messages ? messages : "";
        if (messages) cdio_cddap_free_messages(messages);
        if (!d) return makeError("cannot start a synchronised copy on " + path_ + ": " + why);
        if (cdio_cddap_open(d) != 0) {
            cdio_cddap_close_no_free_cdio(d);
            return makeError("cannot start a synchronised copy on " + path_);
        }
        cdrom_paranoia_t* p = cdio_paranoia_init(d);
        if (!p) {
            cdio_cddap_close_no_free_cdio(d);
            return CDDA_ERR_NO_MEMORY;
        }
        cdio_paranoia_modeset(p, paranoiaMode(care));
        cdio_paranoia_seek(p, first, SEEK_SET);
        out = std::make_unique<ParanoiaReader>(*this, d, p, first);
        return 0;
    }

    int32_t lockMedia(bool lock) override {
        std::lock_guard g(mutex_);
        if (!image_ && cdio_) {
            const driver_return_code_t rc = mmc_prevent_allow_medium_removal(cdio_, false, lock, 0);
            // Drives without the command still play; only a refusal with a
            // reason is worth reporting.
            if (rc != DRIVER_OP_SUCCESS && rc != DRIVER_OP_UNSUPPORTED &&
                rc != DRIVER_OP_NOT_PERMITTED)
                return makeError("cannot lock the tray of " + path_ + ": " +
                                 cdio_driver_errmsg(rc));
        }
        locked_ = lock;
        return 0;
    }

    // SET CD SPEED in kB/s: 176 per 1x of audio, 0xFFFF the drive's
    // fastest. The drive's own choice sends nothing, so that a play that
    // asks for it does not undo the speed chosen for it.
    int32_t setSpeed(uint16_t speed) override {
        std::lock_guard g(mutex_);
        if (image_ || !cdio_ || speed == 65535) return 0;
        const int kbs = speed == 0 ? 0xFFFF : std::min(speed * 176, 0xFFFE);
        if (mmc_set_speed(cdio_, kbs, 0) == DRIVER_OP_SUCCESS) return 0;
        // Drives without the MMC command may still take the kernel's.
        return cdio_set_speed(cdio_, speed) == DRIVER_OP_SUCCESS ? 0 : CDDA_ERR_NOT_SUPPORTED;
    }

    // START STOP UNIT with the start bit alone: the tray is left as it is
    // (LoEj clear), and the drive answers at once (Immed).
    int32_t spin(bool up) override {
        std::lock_guard g(mutex_);
        if (image_ || !cdio_) return 0;
        mmc_cdb_t cdb = {{0}};
        CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_START_STOP_UNIT);
        cdb.field[1] = 1;
        cdb.field[4] = up ? 1 : 0;
        const driver_return_code_t rc = mmc_run_cmd(cdio_, 0, &cdb, SCSI_MMC_DATA_NONE, 0, nullptr);
        return rc == DRIVER_OP_SUCCESS ? 0 : CDDA_ERR_NOT_SUPPORTED;
    }

    // An image is another disc when its file, or a file it names, changed;
    // a drive is asked the kernel's media-changed status, which costs no
    // read of the disc. Both count a tray moved by loadMedia.
    int32_t mediaStamp(uint64_t& stamp) override {
        if (image_) {
            const uint64_t files = std::hash<std::string>{}(imageIdentity(path_));
            std::lock_guard g(mutex_);
            stamp = files + trayMoves_;
            return 0;
        }
        std::lock_guard g(mutex_);
        if (!watch_) {
            if (::access(path_.c_str(), R_OK) != 0) return CDDA_ERR_NOT_SUPPORTED;
            watch_ = cdio_open(path_.c_str(), DRIVER_DEVICE);
            if (!watch_) return CDDA_ERR_NOT_SUPPORTED;
            // Whatever happened before the watch began is a change.
            ++mediaChanges_;
        }
        const int changed = cdio_get_media_changed(watch_);
        if (changed < 0) return CDDA_ERR_NOT_SUPPORTED;
        if (changed > 0) ++mediaChanges_;
        stamp = mediaChanges_ + trayMoves_;
        return 0;
    }

    // The capabilities page's maximum read speed (kB/s), which most drives
    // still fill in although later MMC versions made it obsolete.
    int32_t maxSpeed(int32_t& x) override {
        if (image_) return CDDA_ERR_NOT_SUPPORTED;
        if (::access(path_.c_str(), R_OK) != 0) return CDDA_ERR_NOT_SUPPORTED;
        CdIo_t* c = cdio_open(path_.c_str(), DRIVER_DEVICE);
        if (!c) return CDDA_ERR_NOT_SUPPORTED;
        uint8_t buf[64] = {};
        int32_t rc = CDDA_ERR_NOT_SUPPORTED;
        if (mmc_mode_sense_10(c, buf, sizeof buf, CDIO_MMC_CAPABILITIES_PAGE) ==
            DRIVER_OP_SUCCESS) {
            const size_t page = 8u + (size_t(buf[6]) << 8 | buf[7]);
            if (page + 10 <= sizeof buf && (buf[page] & 0x3F) == CDIO_MMC_CAPABILITIES_PAGE) {
                const int kbs = buf[page + 8] << 8 | buf[page + 9];
                if (kbs >= 176) {
                    x = (kbs + 88) / 176;
                    rc = 0;
                }
            }
        }
        cdio_destroy(c);
        return rc;
    }

    int32_t stopAudio() override {
        std::lock_guard g(mutex_);
        if (image_ || !cdio_) return 0;
        cdio_subchannel_t sub{};
        if (cdio_audio_read_subchannel(cdio_, &sub) != DRIVER_OP_SUCCESS) return 0;
        if (sub.audio_status != CDIO_MMC_READ_SUB_ST_PLAY &&
            sub.audio_status != CDIO_MMC_READ_SUB_ST_PAUSED)
            return 0;
        return cdio_audio_stop(cdio_) == DRIVER_OP_SUCCESS
                   ? 0
                   : makeError("cannot stop the drive's playback");
    }

    int32_t playAudio(int32_t lsn, int32_t count) override {
        std::lock_guard g(mutex_);
        if (image_) return CDDA_ERR_NOT_SUPPORTED;
        if (int32_t rc = checkOpenLocked()) return rc;
        msf_t a, b;
        cdio_lsn_to_msf(lsn, &a);
        cdio_lsn_to_msf(lsn + count, &b);
        return cdio_audio_play_msf(cdio_, &a, &b) == DRIVER_OP_SUCCESS ? 0 : CDDA_ERR_NOT_SUPPORTED;
    }

    int32_t pauseAudio(bool pause) override {
        std::lock_guard g(mutex_);
        if (image_) return CDDA_ERR_NOT_SUPPORTED;
        if (int32_t rc = checkOpenLocked()) return rc;
        const driver_return_code_t rc = pause ? cdio_audio_pause(cdio_) : cdio_audio_resume(cdio_);
        return rc == DRIVER_OP_SUCCESS ? 0 : CDDA_ERR_NOT_SUPPORTED;
    }

    int32_t position(uint32_t& msf, int32_t& track) override {
        msf = 0;
        track = 0;
        std::lock_guard g(mutex_);
        if (image_) return CDDA_ERR_NOT_SUPPORTED;
        if (int32_t rc = checkOpenLocked()) return rc;
        cdio_subchannel_t sub{};
        if (cdio_audio_read_subchannel(cdio_, &sub) != DRIVER_OP_SUCCESS)
            return CDDA_ERR_NOT_SUPPORTED;
        const lsn_t lsn = cdio_msf_to_lsn(&sub.abs_addr);
        const int32_t frames = lsn + 150;
        msf = static_cast<uint32_t>(frames / 4500) | static_cast<uint32_t>(frames / 75 % 60) << 8 |
              static_cast<uint32_t>(frames % 75) << 16;
        track = sub.track;
        return 0;
    }

    int32_t readIsrc(int32_t track, char* isrc13) override {
        isrc13[0] = 0;
        std::lock_guard g(mutex_);
        if (int32_t rc = checkOpenLocked()) return rc;
        char* isrc = cdio_get_track_isrc(cdio_, static_cast<track_t>(track));
        if (!isrc) return CDDA_ERR_NOT_SUPPORTED;
        std::snprintf(isrc13, 13, "%s", isrc);
        cdio_free(isrc);
        return 0;
    }

    // libcdio reads CD-Text from a drive's lead-in and from a cue sheet's
    // TITLE and PERFORMER lines, as UTF-8.
    int32_t readCdText(int32_t track, int32_t field, std::string& out) override {
        out.clear();
        std::lock_guard g(mutex_);
        if (int32_t rc = checkOpenLocked()) return rc;
        const cdtext_t* text = cdio_get_cdtext(cdio_);
        if (!text) return 0;
        const char* value =
            cdtext_get_const(text, field == 1 ? CDTEXT_FIELD_PERFORMER : CDTEXT_FIELD_TITLE,
                             static_cast<track_t>(track));
        if (value) out = value;
        return 0;
    }

    int32_t readParanoia(cdrom_paranoia_t* p, int32_t& next, uint8_t* dest, int32_t count,
                         uint8_t* bad, ReadReport& report) {
        std::lock_guard g(mutex_);
        if (int32_t rc = checkOpenLocked()) return rc;
        if (leadout_ != CDIO_INVALID_LSN && next + count > leadout_)
            return makeError("read error at " + frameTime(std::max(next, leadout_)) +
                             ": beyond the end of the disc");
        for (int32_t i = 0; i < count; ++i) {
            tParanoia = {};
            uint8_t* out = dest + static_cast<size_t>(i) * 2352;
            const int16_t* frame = cdio_paranoia_read_limited(p, paranoiaCallback, 20);
            if (!frame) return readError(next);
            report.jitter += tParanoia.jitter;
            report.retries += tParanoia.readErrors;
            report.repaired += tParanoia.repairs;
            bad[i] = 0;
            if (tParanoia.skips > 0) {
                // What paranoia hands back for a skipped sector is not the
                // sector: silence, for the reader to conceal.
                std::memset(out, 0, 2352);
                bad[i] = 1;
                ++report.unreadable;
                if (report.firstError == 0) report.firstError = readError(next);
            } else {
                if (tParanoia.readErrors > 0 && tParanoia.repairs == 0) ++report.repaired;
                std::memcpy(out, frame, 2352);
            }
            ++next;
        }
        return 0;
    }

  private:
    int32_t checkOpenLocked() {
        if (image_ && trayOpen_) return CDDA_ERR_TRAY_OPEN;
        if (!cdio_) return CDDA_ERR_NOT_OPEN;
        return 0;
    }

    int32_t readError(int32_t lsn) {
        return makeError("read error at " + frameTime(lsn) +
                         (image_ ? " (" + path_ + " may be cut short)" : ""));
    }

    // A libcdio source to look at the disc with, released with the Source.
    // A real drive's is fresh, so that a changed disc is seen. An image's is
    // the one parse of its files as they are now (see imageVersion), lent
    // under its lock: the open source's while the image is open, else the
    // one kept for looking.
    class Source {
      public:
        Source() = default;
        Source(CdIo_t* c, bool owned, std::unique_lock<std::mutex> lock = {})
            : cdio_(c), owned_(owned), lock_(std::move(lock)) {}
        Source(Source&& o) noexcept
            : cdio_(std::exchange(o.cdio_, nullptr)), owned_(o.owned_), lock_(std::move(o.lock_)) {}
        Source& operator=(Source&&) = delete;
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        ~Source() {
            if (owned_ && cdio_) cdio_destroy(cdio_);
        }
        operator CdIo_t*() const { return cdio_; }

      private:
        CdIo_t* cdio_ = nullptr;
        bool owned_ = false;
        std::unique_lock<std::mutex> lock_;
    };

    Source Probe(int32_t& err, bool quiet = false) {
        {
            std::lock_guard lock(mutex_);
            if (image_ && trayOpen_) {
                err = CDDA_ERR_TRAY_OPEN;
                return {};
            }
        }
        if (!image_) return {openSource(err, quiet), true};
        const std::string version = imageVersion();
        {
            std::unique_lock lock(mutex_);
            if (cdio_ && openVersion_ == version) return {cdio_, false, std::move(lock)};
        }
        std::unique_lock lock(probeMutex_);
        if (!probe_ || probeVersion_ != version) {
            if (probe_) cdio_destroy(probe_);
            probe_ = openSource(err, quiet);
            if (!probe_) return {};
            probeVersion_ = version;
        }
        return {probe_, false, std::move(lock)};
    }

    // The image's source for open(): the parse kept for looking when it is
    // of the files as they are, else a new one. Under mutex_.
    CdIo_t* openImageSource(int32_t& err) {
        openVersion_ = imageVersion();
        {
            std::lock_guard lock(probeMutex_);
            if (probe_ && probeVersion_ == openVersion_) return std::exchange(probe_, nullptr);
        }
        return openSource(err);
    }

    // A closed image's source is kept for looking at the disc. Under mutex_.
    void keepOrDestroy(CdIo_t* c, const std::string& version) {
        if (image_) {
            std::lock_guard lock(probeMutex_);
            if (!probe_) {
                probe_ = c;
                probeVersion_ = version;
                return;
            }
        }
        cdio_destroy(c);
    }

    // What tells one version of the image's files from another without
    // reading them: the status of the image file and of each file it names.
    // The names are read from the image once per version of the image file.
    std::string imageVersion() {
        auto status = [](const std::string& f) {
            struct stat st {};
            if (::stat(f.c_str(), &st) != 0) return f + ":" + std::strerror(errno) + '\n';
            return f + ':' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                   std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                   std::to_string(st.st_mtim.tv_nsec) + '\n';
        };
        std::lock_guard lock(imageMutex_);
        std::string version = status(path_);
        if (version != imageStatus_) {
            imageStatus_ = version;
            namedFiles_ = imageNamedFiles(path_);
        }
        for (const std::string& f : namedFiles_)
            version += status(f);
        return version;
    }

    // Why the image cannot be handed to libcdio ("" when it can), checked
    // once per version of its files.
    std::string imageCheck() {
        const std::string version = imageVersion();
        std::lock_guard lock(imageMutex_);
        if (version != checkedVersion_) {
            checkedProblem_ = checkImage();
            checkedVersion_ = version;
        }
        return checkedProblem_;
    }

    std::string checkImage() const {
        if (endsWith(path_, ".cue")) {
            const std::string missing = missingCueFile(path_);
            if (!missing.empty()) return "the disc image " + path_ + " needs " + missing;
            // libcdio leaks what it allocated for a sheet without tracks: do
            // not hand it one.
            if (cueTrackCount(path_) == 0) return "the disc image " + path_ + " lists no tracks";
        }
        std::string why = imageProblem(path_);
        if (why.empty() && gChildProbe) why = probeInChild(path_);
        if (!why.empty()) return "not a disc image Opal can read: " + path_ + " (" + why + ")";
        return {};
    }

    CdIo_t* openSource(int32_t& err, bool quiet = false) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            err = makeError(
                std::string(image_ ? "cannot open the disc image " : "cannot open the drive ") +
                path_ + ": " + std::strerror(errno));
            return nullptr;
        }
        if (!image_) {
            if (::access(path_.c_str(), R_OK) != 0) {
                err =
                    errno == EACCES
                        ? makeError("permission denied on " + path_ +
                                    " (is your user in the cdrom group?)")
                        : makeError("cannot open the drive " + path_ + ": " + std::strerror(errno));
                return nullptr;
            }
        } else if (!S_ISREG(st.st_mode)) {
            err = makeError("not a disc image: " + path_ + " (not a regular file)");
            return nullptr;
        }
        if (image_) {
            const std::string problem = imageCheck();
            if (!problem.empty()) {
                err = makeError(problem);
                return nullptr;
            }
        }
        tLastLog.clear();
        errno = 0;
        CdIo_t* c = nullptr;
        if (!image_)
            c = cdio_open(path_.c_str(), DRIVER_DEVICE);
        else
            c = openImage(path_);
        if (c) return c;
        if (!image_ && errno == EBUSY) {
            err = CDDA_ERR_BUSY;
        } else if (!image_) {
            err =
                quiet
                    ? CDDA_ERR_NO_DISC
                    : makeError("cannot open the drive " + path_ +
                                (errno ? std::string(": ") + std::strerror(errno) : std::string()));
        } else {
            std::string why = tLastLog;
            while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
                why.pop_back();
            if (why == "init failed") why.clear(); // says nothing a user can act on
            const std::string cause =
                endsWith(path_, ".cue") ? cueSheetProblem(path_) : std::string();
            if (!cause.empty()) why = cause;
            err = makeError("not a disc image libcdio can read: " + path_ +
                            (why.empty() ? "" : " (" + why + ")"));
        }
        return nullptr;
    }

    std::string path_;
    bool image_;
    std::string name_;
    std::mutex mutex_;
    CdIo_t* cdio_ = nullptr;
    CdIo_t* watch_ = nullptr; // a drive's source for the media-changed status
    uint64_t mediaChanges_ = 0;
    uint64_t trayMoves_ = 0;
    std::string openVersion_; // the image's version cdio_ was parsed from
    // An image's parse kept for looking at the disc while it is not open.
    std::mutex probeMutex_;
    CdIo_t* probe_ = nullptr;
    std::string probeVersion_;
    // imageVersion's and imageCheck's memory.
    std::mutex imageMutex_;
    std::string imageStatus_;
    std::vector<std::string> namedFiles_;
    std::string checkedVersion_, checkedProblem_;
    lsn_t leadout_ = CDIO_INVALID_LSN;
    int opens_ = 0;
    bool trayOpen_ = false;
    bool locked_ = false;
};

int32_t ParanoiaReader::read(uint8_t* dest, int32_t count, uint8_t* bad, ReadReport& report) {
    return drive_.readParanoia(paranoia_, next_, dest, count, bad, report);
}

} // namespace

void setChildProbe(bool on) {
    gChildProbe = on;
}

void setVerbose(bool verbose) {
    gVerbose = verbose;
}

std::unique_ptr<Drive> makeCdioDrive(const std::string& path, bool image, const std::string& name) {
    auto d = std::make_unique<CdioDrive>(path, image);
    if (!name.empty()) d->setName(name);
    return d;
}

std::string realDriveName(const std::string& device) {
    installLogHandler();
    std::string name = "CD drive " + device;
    if (::access(device.c_str(), R_OK) != 0) return name;
    if (CdIo_t* c = cdio_open(device.c_str(), DRIVER_DEVICE)) {
        cdio_hwinfo_t hw{};
        if (cdio_get_hwinfo(c, &hw)) {
            std::string model = std::string(hw.psz_vendor) + " " + hw.psz_model;
            while (!model.empty() && model.back() == ' ')
                model.pop_back();
            if (model.find_first_not_of(' ') != std::string::npos)
                name = model + " (" + device + ")";
        }
        cdio_destroy(c);
    }
    return name;
}

std::vector<std::string> findRealDrives() {
    installLogHandler();
    std::vector<std::string> out;
    char** list = cdio_get_devices(DRIVER_DEVICE);
    if (!list) return out;
    for (char** p = list; *p; ++p)
        out.emplace_back(*p);
    cdio_free_device_list(list);
    return out;
}

} // namespace libqpxdae
