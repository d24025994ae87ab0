// SPDX-License-Identifier: MIT
// Real drives and disc images through libcdio; sector synchronisation through
// libcdio-paranoia.
#include "libqpxdae/Drive.h"

#define DO_NOT_WANT_PARANOIA_COMPATIBILITY
// cdio.h first: the other libcdio headers rely on its types.
#include <cdio/cdio.h>

#include <cdio/audio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cdda {

namespace {

// libcdio reports why an image would not open only through its log; keep the
// last warning of this thread so the error text can say it.
thread_local std::string tLastLog;
bool gVerbose = false;

void LogHandler(cdio_log_level_t level, const char* message) {
    if (level >= CDIO_LOG_WARN) tLastLog = message ? message : "";
    if (gVerbose || level >= CDIO_LOG_ASSERT) std::fprintf(stderr, "libcdio: %s\n", message);
}

void InstallLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(LogHandler); });
}

bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The files a cue sheet names (FILE lines), as paths beside the sheet.
std::vector<std::string> CueFiles(const std::string& cue) {
    std::vector<std::string> files;
    FILE* f = std::fopen(cue.c_str(), "r");
    if (!f) return files;
    const size_t slash = cue.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : cue.substr(0, slash + 1);
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (strncasecmp(p, "FILE", 4) != 0 || (p[4] != ' ' && p[4] != '\t')) continue;
        p += 5;
        while (*p == ' ' || *p == '\t')
            ++p;
        std::string name;
        if (*p == '"') {
            const char* end = std::strchr(p + 1, '"');
            if (!end) continue;
            name.assign(p + 1, end);
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                name += *p++;
        }
        if (!name.empty()) files.push_back(name[0] == '/' ? name : dir + name);
    }
    std::fclose(f);
    return files;
}

// The first file a cue sheet names that cannot be read, with the reason, or
// "" when all can; libcdio itself only says "init failed".
std::string MissingCueFile(const std::string& cue) {
    for (const auto& path : CueFiles(cue))
        if (::access(path.c_str(), R_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
}

// libcdio's cue driver takes the audio from the file named after the sheet
// ("x.cue" -> "x.bin") whatever its FILE line says, and refuses the sheet when
// that file is missing. Says so, with the fix, or "" when that is not the cause.
std::string MisnamedCueFile(const std::string& cue) {
    const auto files = CueFiles(cue);
    const size_t dot = cue.rfind('.');
    const std::string own = cue.substr(0, dot) + ".bin";
    if (files.size() != 1 || files[0] == own || ::access(own.c_str(), F_OK) == 0) return {};
    return "libcdio reads a cue sheet's audio only from the file of the sheet's own name; "
           "rename or link " +
           BaseName(files[0]) + " to " + BaseName(own);
}

// TRACK lines of a cue sheet; -1 when it cannot be read.
int CueTrackCount(const std::string& cue) {
    FILE* f = std::fopen(cue.c_str(), "r");
    if (!f) return -1;
    char line[1024];
    int n = 0;
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (strncasecmp(p, "TRACK", 5) == 0 && (p[5] == ' ' || p[5] == '\t')) ++n;
    }
    std::fclose(f);
    return n;
}

// Why libcdio refused a cue sheet whose files are all there, in words a user
// can act on; "" when none of the known causes applies.
std::string CueSheetProblem(const std::string& cue) {
    if (std::string why = MisnamedCueFile(cue); !why.empty()) return why;
    const int tracks = CueTrackCount(cue);
    if (tracks > 99)
        return "the cue sheet lists " + std::to_string(tracks) + " tracks (a disc has 1 to 99)";
    return {};
}

thread_local bool tParanoiaError = false;
void ParanoiaCallback(long, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_READERR || mode == PARANOIA_CB_SKIP) tParanoiaError = true;
}

class CdioDrive;

class ParanoiaReader : public SyncReader {
  public:
    ParanoiaReader(CdioDrive& drive, cdrom_drive_t* d, cdrom_paranoia_t* p, int32_t first)
        : FDrive(drive), FD(d), FP(p), FNext(first) {}
    ~ParanoiaReader() override {
        cdio_paranoia_free(FP);
        cdio_cddap_close_no_free_cdio(FD);
    }
    int32_t Read(uint8_t* dest, int32_t count) override;

  private:
    CdioDrive& FDrive;
    cdrom_drive_t* FD;
    cdrom_paranoia_t* FP;
    int32_t FNext;
};

class CdioDrive : public Drive {
  public:
    CdioDrive(std::string path, bool image) : FPath(std::move(path)), FImage(image) {
        InstallLogHandler();
        if (FImage) {
            FName = BaseName(FPath);
            const size_t dot = FName.rfind('.');
            if (dot != std::string::npos && dot > 0) FName.resize(dot);
            FName = "Disc image " + FName;
        } else {
            FName = "CD drive " + FPath;
        }
    }
    ~CdioDrive() override {
        if (FCdio) cdio_destroy(FCdio);
    }

    std::string Name() const override { return FName; }
    void SetName(const std::string& name) { FName = name; }
    std::string Path() const override { return FPath; }
    uint32_t Caps() const override { return FImage ? (2u | 4u | 16u) : (1u | 2u | 4u | 8u); }

    int32_t Open() override {
        std::lock_guard lock(FMutex);
        if (FImage && FTrayOpen) return CDDA_ERR_TRAY_OPEN;
        if (!FCdio) {
            int32_t err = 0;
            FCdio = OpenSource(err);
            if (!FCdio) return err;
            FLeadout = cdio_get_track_lsn(FCdio, CDIO_CDROM_LEADOUT_TRACK);
        }
        ++FOpens;
        return 0;
    }

    void Close() override {
        std::lock_guard lock(FMutex);
        if (FOpens > 0 && --FOpens == 0) {
            cdio_destroy(FCdio);
            FCdio = nullptr;
            FLocked = false;
        }
    }

    int32_t Ready() override {
        int32_t err = 0;
        CdIo_t* c = Probe(err);
        if (!c) return err;
        const track_t n = cdio_get_num_tracks(c);
        cdio_destroy(c);
        if (n != CDIO_INVALID_TRACK && n != 0) return 0;
        // An image always holds its "disc": one without tracks is a broken file.
        return FImage ? MakeError("the disc image " + FPath + " lists no tracks") : CDDA_ERR_NO_DISC;
    }

    int32_t Status() override {
        if (FImage) {
            {
                std::lock_guard lock(FMutex);
                if (FTrayOpen) return CDDA_STATUS_TRAY_OPEN;
            }
            return Ready() == 0 ? CDDA_STATUS_READY : CDDA_STATUS_NO_DISC;
        }
        int32_t err = 0;
        CdIo_t* c = Probe(err, /*quiet=*/true);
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
        cdio_destroy(c);
        return result;
    }

    int32_t LoadMedia(bool load) override {
        if (FImage) {
            std::lock_guard lock(FMutex);
            if (!load && FLocked)
                return MakeError("the tray of " + FName + " is locked while it plays");
            FTrayOpen = !load;
            return 0;
        }
        driver_return_code_t rc;
        if (load) {
            driver_id_t driver = DRIVER_DEVICE;
            rc = cdio_close_tray(FPath.c_str(), &driver);
        } else {
            rc = cdio_eject_media_drive(FPath.c_str());
        }
        if (rc == DRIVER_OP_SUCCESS) return 0;
        return MakeError(
            std::string(load ? "cannot close the tray of " : "cannot eject the disc in ") + FPath +
            ": " + cdio_driver_errmsg(rc));
    }

    int32_t ReadToc(TMMCDTOC& toc) override {
        int32_t err = 0;
        CdIo_t* c = Probe(err);
        if (!c) return err;
        const track_t first = cdio_get_first_track_num(c);
        const track_t n = cdio_get_num_tracks(c);
        int32_t rc;
        if (n == CDIO_INVALID_TRACK || first == CDIO_INVALID_TRACK) {
            rc = FImage
                     ? MakeError("the disc image " + FPath + " has no readable table of contents")
                     : CDDA_ERR_NO_DISC;
        } else {
            int32_t starts[100];
            bool audio[100];
            const int32_t count = n > 99 ? 100 : n;
            for (int32_t i = 0; i < count && i < 99; ++i) {
                starts[i] = cdio_get_track_lsn(c, static_cast<track_t>(first + i));
                audio[i] =
                    cdio_get_track_format(c, static_cast<track_t>(first + i)) == TRACK_FORMAT_AUDIO;
            }
            rc =
                FillToc(toc, count, starts, audio, cdio_get_track_lsn(c, CDIO_CDROM_LEADOUT_TRACK));
        }
        cdio_destroy(c);
        return rc;
    }

    int32_t ReadAudio(int32_t lsn, int32_t count, uint8_t* dest) override {
        std::lock_guard lock(FMutex);
        if (int32_t rc = CheckOpenLocked()) return rc;
        // libcdio answers reads past the end of a bin file with zeros.
        if (FLeadout != CDIO_INVALID_LSN && lsn + count > FLeadout)
            return MakeError("read error at " + FrameTime(std::max(lsn, FLeadout)) +
                             ": beyond the end of the disc");
        // Drives refuse long READ CD commands; images take any length.
        const int32_t piece = FImage ? count : 26;
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(piece, count - done);
            if (cdio_read_audio_sectors(FCdio, dest + static_cast<size_t>(done) * 2352, lsn + done,
                                        static_cast<uint32_t>(n)) != DRIVER_OP_SUCCESS)
                return ReadError(lsn + done);
            done += n;
        }
        return 0;
    }

    int32_t BeginSync(int32_t first, int32_t, std::unique_ptr<SyncReader>& out) override {
        std::lock_guard lock(FMutex);
        if (int32_t rc = CheckOpenLocked()) return rc;
        char* messages = nullptr;
        cdrom_drive_t* d = cdio_cddap_identify_cdio(FCdio, CDDA_MESSAGE_LOGIT, &messages);
        std::string why = messages ? messages : "";
        if (messages) cdio_cddap_free_messages(messages);
        if (!d) return MakeError("cannot start a synchronised copy on " + FPath + ": " + why);
        if (cdio_cddap_open(d) != 0) {
            cdio_cddap_close_no_free_cdio(d);
            return MakeError("cannot start a synchronised copy on " + FPath);
        }
        cdrom_paranoia_t* p = cdio_paranoia_init(d);
        if (!p) {
            cdio_cddap_close_no_free_cdio(d);
            return CDDA_ERR_NO_MEMORY;
        }
        cdio_paranoia_modeset(p, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        cdio_paranoia_seek(p, first, SEEK_SET);
        out = std::make_unique<ParanoiaReader>(*this, d, p, first);
        return 0;
    }

    int32_t Lock(bool lock) override {
        std::lock_guard g(FMutex);
        if (!FImage && FCdio) {
            const driver_return_code_t rc = mmc_prevent_allow_medium_removal(FCdio, false, lock, 0);
            // Drives without the command still play; only a refusal with a
            // reason is worth reporting.
            if (rc != DRIVER_OP_SUCCESS && rc != DRIVER_OP_UNSUPPORTED &&
                rc != DRIVER_OP_NOT_PERMITTED)
                return MakeError("cannot lock the tray of " + FPath + ": " +
                                 cdio_driver_errmsg(rc));
        }
        FLocked = lock;
        return 0;
    }

    int32_t SetSpeed(uint16_t speed) override {
        std::lock_guard g(FMutex);
        if (FImage || !FCdio) return 0;
        // The kernel's CDROM_SELECT_SPEED takes 0 for the drive's own choice.
        const int x = speed == 65535 ? 0 : speed;
        return cdio_set_speed(FCdio, x) == DRIVER_OP_SUCCESS ? 0 : CDDA_ERR_NOT_SUPPORTED;
    }

    int32_t StopAudio() override {
        std::lock_guard g(FMutex);
        if (FImage || !FCdio) return 0;
        cdio_subchannel_t sub{};
        if (cdio_audio_read_subchannel(FCdio, &sub) != DRIVER_OP_SUCCESS) return 0;
        if (sub.audio_status != CDIO_MMC_READ_SUB_ST_PLAY &&
            sub.audio_status != CDIO_MMC_READ_SUB_ST_PAUSED)
            return 0;
        return cdio_audio_stop(FCdio) == DRIVER_OP_SUCCESS
                   ? 0
                   : MakeError("cannot stop the drive's playback");
    }

    int32_t PlayAudio(int32_t lsn, int32_t count) override {
        std::lock_guard g(FMutex);
        if (FImage) return CDDA_ERR_NOT_SUPPORTED;
        if (int32_t rc = CheckOpenLocked()) return rc;
        msf_t a, b;
        cdio_lsn_to_msf(lsn, &a);
        cdio_lsn_to_msf(lsn + count, &b);
        return cdio_audio_play_msf(FCdio, &a, &b) == DRIVER_OP_SUCCESS ? 0 : CDDA_ERR_NOT_SUPPORTED;
    }

    int32_t PauseAudio(bool pause) override {
        std::lock_guard g(FMutex);
        if (FImage) return CDDA_ERR_NOT_SUPPORTED;
        if (int32_t rc = CheckOpenLocked()) return rc;
        const driver_return_code_t rc = pause ? cdio_audio_pause(FCdio) : cdio_audio_resume(FCdio);
        return rc == DRIVER_OP_SUCCESS ? 0 : CDDA_ERR_NOT_SUPPORTED;
    }

    int32_t Position(uint32_t& msf, int32_t& track) override {
        msf = 0;
        track = 0;
        std::lock_guard g(FMutex);
        if (FImage) return CDDA_ERR_NOT_SUPPORTED;
        if (int32_t rc = CheckOpenLocked()) return rc;
        cdio_subchannel_t sub{};
        if (cdio_audio_read_subchannel(FCdio, &sub) != DRIVER_OP_SUCCESS)
            return CDDA_ERR_NOT_SUPPORTED;
        const lsn_t lsn = cdio_msf_to_lsn(&sub.abs_addr);
        const int32_t frames = lsn + 150;
        msf = static_cast<uint32_t>(frames / 4500) | static_cast<uint32_t>(frames / 75 % 60) << 8 |
              static_cast<uint32_t>(frames % 75) << 16;
        track = sub.track;
        return 0;
    }

    int32_t ReadISRC(int32_t track, char* isrc13) override {
        isrc13[0] = 0;
        std::lock_guard g(FMutex);
        if (int32_t rc = CheckOpenLocked()) return rc;
        char* isrc = cdio_get_track_isrc(FCdio, static_cast<track_t>(track));
        if (!isrc) return CDDA_ERR_NOT_SUPPORTED;
        std::snprintf(isrc13, 13, "%s", isrc);
        cdio_free(isrc);
        return 0;
    }

    int32_t ReadParanoia(cdrom_paranoia_t* p, int32_t& next, uint8_t* dest, int32_t count) {
        std::lock_guard g(FMutex);
        if (int32_t rc = CheckOpenLocked()) return rc;
        if (FLeadout != CDIO_INVALID_LSN && next + count > FLeadout)
            return MakeError("read error at " + FrameTime(std::max(next, FLeadout)) +
                             ": beyond the end of the disc");
        for (int32_t i = 0; i < count; ++i) {
            tParanoiaError = false;
            const int16_t* frame = cdio_paranoia_read_limited(p, ParanoiaCallback, 5);
            if (!frame || tParanoiaError) return ReadError(next);
            std::memcpy(dest + static_cast<size_t>(i) * 2352, frame, 2352);
            ++next;
        }
        return 0;
    }

  private:
    int32_t CheckOpenLocked() {
        if (FImage && FTrayOpen) return CDDA_ERR_TRAY_OPEN;
        if (!FCdio) return CDDA_ERR_NOT_OPEN;
        return 0;
    }

    int32_t ReadError(int32_t lsn) {
        return MakeError("read error at " + FrameTime(lsn) +
                         (FImage ? " (" + FPath + " may be cut short)" : ""));
    }

    // A fresh libcdio source, so that a disc changed in a real drive is seen.
    CdIo_t* Probe(int32_t& err, bool quiet = false) {
        {
            std::lock_guard lock(FMutex);
            if (FImage && FTrayOpen) {
                err = CDDA_ERR_TRAY_OPEN;
                return nullptr;
            }
        }
        CdIo_t* c = OpenSource(err, quiet);
        return c;
    }

    CdIo_t* OpenSource(int32_t& err, bool quiet = false) {
        struct stat st {};
        if (::stat(FPath.c_str(), &st) != 0) {
            err = MakeError(
                std::string(FImage ? "cannot open the disc image " : "cannot open the drive ") +
                FPath + ": " + std::strerror(errno));
            return nullptr;
        }
        if (!FImage) {
            if (::access(FPath.c_str(), R_OK) != 0) {
                err =
                    errno == EACCES
                        ? MakeError("permission denied on " + FPath +
                                    " (is your user in the cdrom group?)")
                        : MakeError("cannot open the drive " + FPath + ": " + std::strerror(errno));
                return nullptr;
            }
        } else if (!S_ISREG(st.st_mode)) {
            err = MakeError("not a disc image: " + FPath);
            return nullptr;
        }
        if (FImage && EndsWith(FPath, ".cue")) {
            const std::string missing = MissingCueFile(FPath);
            if (!missing.empty()) {
                err = MakeError("the disc image " + FPath + " needs " + missing);
                return nullptr;
            }
            // libcdio leaks what it allocated for a sheet without tracks: do
            // not hand it one.
            if (CueTrackCount(FPath) == 0) {
                err = MakeError("the disc image " + FPath + " lists no tracks");
                return nullptr;
            }
        }
        tLastLog.clear();
        errno = 0;
        CdIo_t* c = nullptr;
        if (!FImage)
            c = cdio_open(FPath.c_str(), DRIVER_DEVICE);
        else if (EndsWith(FPath, ".cue"))
            c = cdio_open_cue(FPath.c_str());
        else if (EndsWith(FPath, ".toc"))
            c = cdio_open_cdrdao(FPath.c_str());
        else if (EndsWith(FPath, ".nrg"))
            c = cdio_open_nrg(FPath.c_str());
        else
            c = cdio_open(FPath.c_str(), DRIVER_UNKNOWN);
        if (c) return c;
        if (!FImage && errno == EBUSY) {
            err = CDDA_ERR_BUSY;
        } else if (!FImage) {
            err =
                quiet
                    ? CDDA_ERR_NO_DISC
                    : MakeError("cannot open the drive " + FPath +
                                (errno ? std::string(": ") + std::strerror(errno) : std::string()));
        } else {
            std::string why = tLastLog;
            while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
                why.pop_back();
            if (why == "init failed") why.clear(); // says nothing a user can act on
            const std::string cause =
                EndsWith(FPath, ".cue") ? CueSheetProblem(FPath) : std::string();
            if (!cause.empty()) why = cause;
            err = MakeError("not a disc image libcdio can read: " + FPath +
                            (why.empty() ? "" : " (" + why + ")"));
        }
        return nullptr;
    }

    std::string FPath;
    bool FImage;
    std::string FName;
    std::mutex FMutex;
    CdIo_t* FCdio = nullptr;
    lsn_t FLeadout = CDIO_INVALID_LSN;
    int FOpens = 0;
    bool FTrayOpen = false;
    bool FLocked = false;
};

int32_t ParanoiaReader::Read(uint8_t* dest, int32_t count) {
    return FDrive.ReadParanoia(FP, FNext, dest, count);
}

} // namespace

void SetVerbose(bool verbose) {
    gVerbose = verbose;
}

std::unique_ptr<Drive> MakeCdioDrive(const std::string& path, bool image, const std::string& name) {
    auto d = std::make_unique<CdioDrive>(path, image);
    if (!name.empty()) d->SetName(name);
    return d;
}

std::string RealDriveName(const std::string& device) {
    InstallLogHandler();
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

std::vector<std::string> FindRealDrives() {
    InstallLogHandler();
    std::vector<std::string> out;
    char** list = cdio_get_devices(DRIVER_DEVICE);
    if (!list) return out;
    for (char** p = list; *p; ++p)
        out.emplace_back(*p);
    cdio_free_device_list(list);
    return out;
}

} // namespace cdda
