// SPDX-License-Identifier: MIT
// The CD audio reader: the source at the head of the stream chain, over the
// extraction library libqpxdae.so (platform/cdda/qpxdae.h), which it loads by
// name at run time.
//
// Threads: construction, destruction, the setters, the public drive
// operations and Open/Close/Start/Stop run on the main thread. pull runs
// on the thread that pulls (the ring buffer's); it allocates nothing. A Stop
// on the main thread ends a running pull after the chunk in progress.
// copyVolume may change from the main thread at any time (read once per chunk).
// A reader in no chain (the player's drive thread has one, on a handle of
// its own) may instead be used by one other thread, made and destroyed on
// the main thread.
//
// Units: frame = 1/75 s = 2352 bytes of 16-bit stereo 44100 Hz PCM. Table of
// contents addresses are packed MSF with the 150-frame lead-in; frame
// addresses passed to the library have none.
#pragma once

#include "platform/cdda/CddaLoader.h"
#include "stream/StreamComponent.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace stream {

using NotifyEvent = std::function<void(void* sender)>;

class CdReaderError : public StreamError {
  public:
    using StreamError::StreamError;
};

enum class ReadMode { Normal, Burst, Sync };

// How carefully a sync copy reads: plain reads, jitter correction, or full
// verification that never skips a sector.
enum class ReadCare { Plain, Jitter, Full };

// What the reader did for one track of the disc since the counts were reset.
struct TrackReadCounts {
    int32_t jitterCorrected = 0;
    int32_t readsRetried = 0;
    int32_t sectorsRepaired = 0;
    int32_t sectorsConcealed = 0; // could not be read: concealed
    // The first concealed frame, as frames into the track; -1 for none.
    int32_t firstConcealed = -1;
    bool operator==(const TrackReadCounts&) const = default;
};

enum class DriveType {
    Auto,
    Atapi,
    Cyber,
    Dec,
    Grundig,
    Hitachi,
    Hp,
    Ibm,
    Ims,
    Kodak,
    Matshita,
    Mitsumi,
    Mp,
    Ms,
    Nec,
    Philips,
    Pioneer,
    Plasmon,
    Plextor,
    Ricoh,
    Sony,
    Toshiba,
    Teac,
    Yamaha
};

using DeviceId = int32_t;

// ---- Owned records -----------------------------------------------------------

struct DriveInfo {
    std::string name;
    char driveLetter = 0;
    DriveType deviceType = DriveType::Auto;
};

// Owns its records. items() with an index outside 0..count()-1 throws
// std::out_of_range (the list-index error).
class DriveList {
  public:
    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    DriveInfo& items(int32_t index);
    const DriveInfo& items(int32_t index) const;
    void add(DriveInfo info) { items_.push_back(std::make_unique<DriveInfo>(std::move(info))); }
    void clear() { items_.clear(); }

  private:
    std::vector<std::unique_ptr<DriveInfo>> items_;
};

struct TrackList {
    Toc toc{}; // zero-filled at creation, filled by cdda_ReadTOC
};

struct CdTextInfo {
    CdTextRecord record{};
};

// Selectable read speeds: a text with a value (65535 = the drive's default).
struct SpeedList {
    std::vector<std::pair<std::string, int32_t>> items;
};

// ---- The reader --------------------------------------------------------------

class CdReader : public StreamComponent {
  public:
    // Loads the library (throws CdReaderError "Unable to load <file>"), starts
    // it and lists its drives; no drive is selected (deviceId -1).
    CdReader();
    ~CdReader() override;

    bool publishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    int32_t blockCount() const { return blockCount_; }
    // Frames per library read, at least 1; refused while the copy is open
    // (the chunk buffer is sized at Open).
    void setBlockCount(int32_t value);
    ReadMode readMode() const { return readMode_; }
    void setReadMode(ReadMode value);
    DeviceId deviceId() const { return deviceId_; }
    void setDeviceId(DeviceId value);
    // Devices[deviceId]'s name and letter, or "Invalid deviceId".
    std::string deviceName() const;
    std::string driveLetter() const;
    DriveType deviceType() const;
    void setDeviceType(DriveType value);
    // 0..32768, 16384 = unchanged; any thread, takes effect with the next chunk.
    int32_t copyVolume() const { return copyVolume_.load(); }
    void setCopyVolume(int32_t value);
    bool ignoreSpeed() const { return ignoreSpeed_; }
    void setIgnoreSpeed(bool value);
    // The care of sync copies (the library's default until set: jitter
    // correction); refused while the copy is open.
    ReadCare readCare() const { return readCare_; }
    void setReadCare(ReadCare value);

    // A run of this many frames that cannot be read (one second) ends the
    // play with the library's error for its first frame: the disc cannot be
    // read there. Shorter runs are concealed: interpolated from the sample
    // before to the sample after, or faded out to silence and in again over
    // kConcealFadeSamples where a read ends inside the run.
    static constexpr int32_t kMaxConcealedRun = 75;
    static constexpr int32_t kConcealFadeSamples = 132; // 3 ms
    // Counts per track (0-based) of the table of contents read last, since
    // resetReadCounts. Written on the pulling thread; any thread may read.
    TrackReadCounts readCounts(int32_t track) const;
    // Main thread, while no copy runs.
    void resetReadCounts();
    // Fired on the pulling thread after a chunk changed the counts; it must
    // not block (set it before the chain opens).
    std::function<void()> onReadCountsChanged;

    // Fired on the pulling thread before and after each load request is served.
    NotifyEvent onDataRead;
    NotifyEvent onDataReadEnd;

    DriveList& devices() { return devices_; }
    const SpeedList& speeds() const { return speeds_; }
    const Toc& toc() const { return tracks_.toc; }

    // ---- Drive operations (main thread; raise CdReaderError with the library's text) ----
    void openDevice();
    void closeDevice();
    bool deviceReady();
    // Why the last deviceReady or readToc answered false, in the library's
    // words ("no disc in drive"); empty after success.
    const std::string& lastErrorText() const { return lastErrorText_; }
    int32_t deviceStatus(); // 0..5; 5 = tray open
    bool readToc();
    bool tocValid() const { return tocValid_; }
    int32_t trackCount() const { return tracks_.toc.count; }
    TocTrack track(int32_t index) const {
        return tracks_.toc.tracks[index];
    } // 0 <= index < trackCount
    uint32_t tocChecksum() const;
    // The frames of a track: startMsf (with lead-in) up to and including
    // startMsf + lengthMsf, lengthMsf being the track's frame count - 1.
    void setRange(uint32_t startMsf, uint32_t lengthMsf);
    // The same by frame addresses (no lead-in): startFrame .. endFrame - 1.
    void setFrameRange(int32_t startFrame, int32_t endFrame);
    int32_t startFrame() const { return startFrame_; }
    int32_t endFrame() const { return endFrame_; }
    bool setSpeed(uint16_t speed);
    void lockMedia(bool lock);
    void loadMedia(bool load);
    void stopAudio();

    // CD-Text of the open disc in UTF-8 (drives, and cue sheets' TITLE and
    // PERFORMER lines): track 0 the disc, 1..99 a track; field 0 the title,
    // 1 the performer. "" when there is none or the library cannot tell.
    std::string cdText(int32_t track, int32_t field) const;

    // A table read by another reader of the same drive (the player's drive
    // thread) taken as this one's, so that plays find their tracks in it.
    // Refused while the copy is open, as setRange is.
    void setToc(const Toc& toc);
    // The library's stamp of the selected drive's medium (qpx_GetMediaStamp):
    // false when the drive cannot tell.
    bool mediaStamp(uint64_t& stamp) const;
    // Spins the open drive down or up; false when it cannot.
    bool spinDrive(bool up);
    // The fastest read speed (multiples of 1x) drive index reports, 0 when
    // it reports none.
    static int32_t maxSpeed(int32_t index);

    bool deviceIsOpen() const { return deviceOpen_; }
    bool copyOpen() const { return copyOpen_.load(); }
    bool copying() const { return copying_.load(); }

    // ---- Stream operations ----
    void changeFormat(const WaveFormat* format) override;
    void open() override;
    void close() override;
    void start() override;
    void stop() override;
    void pull(AudioBlock* hdr, bool& moreBuffers) override;

    // Serves up to bytes at dest (pulling thread); returns the bytes written.
    int32_t readBytes(char* dest, int32_t bytes);

  private:
    [[noreturn]] void raise(int32_t code) const;
    std::string errorText(int32_t code) const;
    void check(int32_t code) const {
        if (code != 0) raise(code);
    }
    void refuseWhileOpen() const;
    int32_t serveBytes(char* p, int32_t n);
    void readFrames(int32_t frame, char* dest, int32_t frames);
    // Takes the last read's report from the library: counts it and conceals
    // its frames that could not be read.
    void takeReport(int32_t frame, char* dest, int32_t frames);
    void conceal(int16_t* samples, int32_t count, int32_t badFrom, int32_t badTo);
    int32_t trackOf(int32_t frame) const;

    uint32_t handle_ = 0;
    bool gSwitch_ = false;
    uint16_t speed_ = 65535;
    bool deviceOpen_ = false;
    std::atomic<bool> copyOpen_{false};
    std::atomic<bool> copying_{false};
    bool tocValid_ = false;
    std::string lastErrorText_;
    int32_t startFrame_ = 0, endFrame_ = 0;
    int32_t currentFrame_ = 0;
    std::unique_ptr<char[]> chunkBuffer_;
    int32_t chunkBytes_ = 0, chunkPos_ = 0;

    int32_t blockCount_ = 10;
    ReadMode readMode_ = ReadMode::Normal;
    DeviceId deviceId_ = -1;
    std::atomic<int32_t> copyVolume_{16384};
    bool ignoreSpeed_ = false;
    ReadCare readCare_ = ReadCare::Jitter;

    // Per track: jitter, retries, repaired, concealed, first concealed.
    static constexpr int kCounts = 5;
    std::unique_ptr<std::atomic<int32_t>[]> counts_;
    // Pulling thread: the frames of the last chunk that could not be read,
    // the run of them so far and its first error, and the concealment's
    // memory of the last sample handed out.
    std::unique_ptr<uint8_t[]> badFrames_;
    int32_t badRun_ = 0;
    // The library's message for the run's first frame, taken when the run
    // begins: its codes are forgotten after a few hundred failures.
    char badRunText_[256] = {};
    int16_t lastSample_[2] = {0, 0};
    bool fadeInPending_ = false;

    DriveList devices_;
    TrackList tracks_;
    std::unique_ptr<CdTextInfo> cdText_;
    SpeedList speeds_;
};

} // namespace stream
