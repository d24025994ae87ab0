// SPDX-License-Identifier: MIT
// Inside libqpxdae.so: the drive back-ends behind the cdda_* functions.
#pragma once

#include "platform/cdda/qpxdae.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libqpxdae {

// An error code for cdda_GetErrorText: fixed codes keep their own text; other
// failures get a fresh code that remembers text (the most recent 256 are kept).
int32_t makeError(const std::string& text);
// The text of code, or nullptr for an unknown code.
std::string errorText(int32_t code, bool& known);
// "read error at 12:34.56" for a frame address.
std::string frameTime(int32_t lsn);

// How carefully a copy reads (qpx_SetReadCare): as the drive answers, with
// jitter corrected, or verified throughout and never skipping a sector.
enum class ReadCare : int32_t { Plain = 0, Jitter = 1, Full = 2 };

// What one read met. A frame that could not be read after the retries is
// handed out as silence and marked, so that the reader can conceal it.
struct ReadReport {
    int32_t jitter = 0;     // reads found shifted and put back in place
    int32_t retries = 0;    // reads tried again after a failure
    int32_t repaired = 0;   // frames that failed and were then read right
    int32_t unreadable = 0; // frames that could not be read: silence, marked
    int32_t firstError = 0; // the error of the first of those
};

// Reads [lsn, lsn + count) through read(lsn, n, dest) -> error code, trying
// a failed read again until tries reads have failed, then frame by frame.
// Frames that still fail are zero-filled and marked in bad (count bytes,
// 1 = unreadable). A failure that is not a read error (a fixed code: the
// drive is not open, the tray is open, no disc) ends it at once and is
// returned; otherwise the result is 0.
template <typename Read>
int32_t readRecovering(Read&& read, int32_t lsn, int32_t count, uint8_t* dest, uint8_t* bad,
                       ReadReport& report, int tries) {
    for (int32_t i = 0; i < count; ++i)
        bad[i] = 0;
    int32_t rc = read(lsn, count, dest);
    for (int t = 1; rc >= CDDA_ERR_DYNAMIC_BASE && t < tries; ++t) {
        ++report.retries;
        rc = read(lsn, count, dest);
    }
    if (rc < CDDA_ERR_DYNAMIC_BASE) return rc; // read, or the drive is gone
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* frame = dest + static_cast<size_t>(i) * 2352;
        int32_t frc = count == 1 ? rc : read(lsn + i, 1, frame);
        const bool failed = frc != 0;
        // A single frame has had its tries already.
        for (int t = count == 1 ? tries : 1; frc >= CDDA_ERR_DYNAMIC_BASE && t < tries; ++t) {
            ++report.retries;
            frc = read(lsn + i, 1, frame);
        }
        if (frc != 0 && frc < CDDA_ERR_DYNAMIC_BASE) return frc;
        if (frc == 0) {
            if (failed) ++report.repaired;
            continue;
        }
        for (size_t b = 0; b < 2352; ++b)
            frame[b] = 0;
        bad[i] = 1;
        ++report.unreadable;
        if (report.firstError == 0) report.firstError = frc;
    }
    return 0;
}

// Reads a range sequentially with the care it was made with.
// Made by Drive::beginSync and used by one thread at a time.
class SyncReader {
  public:
    virtual ~SyncReader() = default;
    // The next count frames of the range, in order, 2352 bytes each; frames
    // that cannot be read are silence, marked in bad (count bytes) and
    // counted in report (which the caller zeroes). Nonzero only when the
    // copy cannot go on (the drive is gone); a frame that cannot be read
    // is no failure.
    virtual int32_t read(uint8_t* dest, int32_t count, uint8_t* bad, ReadReport& report) = 0;
};

// One drive: a real drive, an image or a simulated drive. Every member may
// be called from any thread; implementations lock what they share. Opens are
// counted: the drive's medium stays open while any handle holds it open.
class Drive {
  public:
    virtual ~Drive() = default;
    virtual std::string name() const = 0;
    virtual std::string path() const = 0;
    virtual uint32_t caps() const = 0;

    virtual int32_t open() = 0;
    virtual void close() = 0;
    // No open needed for these three.
    virtual int32_t ready() = 0;
    virtual int32_t status() = 0;
    virtual int32_t loadMedia(bool load) = 0;

    virtual int32_t readToc(Toc& toc) = 0;
    virtual int32_t readAudio(int32_t lsn, int32_t count, uint8_t* dest) = 0;
    virtual int32_t beginSync(int32_t first, int32_t count, ReadCare care,
                              std::unique_ptr<SyncReader>& out) = 0;
    // Milliseconds a read of [lsn, lsn + count) is to be held back before it
    // starts (simulated late reads); the caller waits without holding locks.
    virtual int delayBefore(int32_t, int32_t) { return 0; }

    virtual int32_t lockMedia(bool) { return 0; }
    // 0 the drive's fastest, 65535 the drive's own choice (nothing is sent),
    // else that multiple of 1x (176.4 kB/s).
    virtual int32_t setSpeed(uint16_t) { return 0; }
    // Spins the disc down (false) or up (true) without touching the tray.
    virtual int32_t spin(bool) { return 0; }
    // A number that changes whenever the medium may have changed (a disc in
    // or out, the tray, an image file rewritten), without reading the disc:
    // what a watcher asks at every look before it reads anything.
    // CDDA_ERR_NOT_SUPPORTED when the drive cannot tell.
    virtual int32_t mediaStamp(uint64_t&) { return CDDA_ERR_NOT_SUPPORTED; }
    // The fastest read speed the drive reports, as a multiple of 1x.
    virtual int32_t maxSpeed(int32_t&) { return CDDA_ERR_NOT_SUPPORTED; }
    virtual int32_t stopAudio() { return 0; }
    virtual int32_t playAudio(int32_t, int32_t) { return CDDA_ERR_NOT_SUPPORTED; }
    virtual int32_t pauseAudio(bool) { return CDDA_ERR_NOT_SUPPORTED; }
    virtual int32_t position(uint32_t& msf, int32_t& track) {
        msf = 0;
        track = 0;
        return CDDA_ERR_NOT_SUPPORTED;
    }
    // CD-Text of the disc (track 0) or of a track (1..99), UTF-8: field 0 the
    // title, 1 the performer. "" when the disc has none for it.
    virtual int32_t readCdText(int32_t, int32_t, std::string& out) {
        out.clear();
        return 0;
    }
    virtual int32_t readIsrc(int32_t, char* isrc13) {
        isrc13[0] = 0;
        return CDDA_ERR_NOT_SUPPORTED;
    }
};

// Fills toc from track starts (frame addresses, no lead-in) and the lead-out;
// refuses 0 or more than 99 tracks and tracks without frames. preemphasis
// (null: none) sets control bit 0 of the tracks mastered with pre-emphasis.
int32_t fillToc(Toc& toc, int32_t count, const int32_t* startLsn, const bool* audio,
                int32_t leadoutLsn, const bool* preemphasis = nullptr);

// A drive reached through libcdio: a device node (real drive) or an image file.
// name empty: "CD drive <path>" or "Disc image <file name>".
std::unique_ptr<Drive> makeCdioDrive(const std::string& path, bool image,
                                     const std::string& name = {});
// "<vendor> <model> (<device>)" as the drive reports itself, or "CD drive <device>".
std::string realDriveName(const std::string& device);
// Real drives libcdio finds, device nodes.
std::vector<std::string> findRealDrives();

// The simulated drive; controlFile empty: commands only through command().
class SimDriveControl {
  public:
    virtual ~SimDriveControl() = default;
    virtual int32_t command(const std::string& line) = 0;
    virtual int32_t readCount() const = 0;
    // Calls now held back by a spin-up ("spinup MS").
    virtual int32_t blockedCount() const = 0;
};
std::unique_ptr<Drive> makeSimDrive(const std::string& controlFile, SimDriveControl*& control);

void setVerbose(bool verbose);
// Whether an image is read once in a child process before this process reads
// it (on by default; the fuzzer turns it off to see the parsers fail itself).
void setChildProbe(bool on);

} // namespace libqpxdae
