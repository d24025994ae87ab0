// SPDX-License-Identifier: MIT
// The CD audio reader: the source at the head of the stream chain, over the
// extraction library libqpxdae.so (platform/cdda/qpxdae.h), which it loads by
// name at run time.
//
// Threads: construction, destruction, the setters, the public drive
// operations and Open/Close/Start/Stop run on the main thread. BufferLoad runs
// on the thread that pulls (the ring buffer's); it allocates nothing. A Stop
// on the main thread ends a running BufferLoad after the chunk in progress.
// CopyVolume may change from the main thread at any time (read once per chunk).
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

using TNotifyEvent = std::function<void(void* sender)>;

class EMMCDDAError : public EMMDSPError {
  public:
    using EMMDSPError::EMMDSPError;
};

enum TMMCDCopyMode { cmNormal, cmBurst, cmSync };

enum TCDDeviceType {
    dtAUTO,
    dtATAPI,
    dtCYBER,
    dtDEC,
    dtGRUNDIG,
    dtHITACHI,
    dtHP,
    dtIBM,
    dtIMS,
    dtKODAK,
    dtMATSHITA,
    dtMITSUMI,
    dtMP,
    dtMS,
    dtNEC,
    dtPHILIPS,
    dtPIONEER,
    dtPLASMON,
    dtPLEXTOR,
    dtRICOH,
    dtSONY,
    dtTOSHIBA,
    dtTEAC,
    dtYAMAHA
};

using TMMDeviceId = int32_t;

// ---- Owned records -----------------------------------------------------------

struct TMMCDDeviceInfo {
    std::string Name;
    char DriveLetter = 0;
    TCDDeviceType DeviceType = dtAUTO;
};

// Owns its records. Items() with an index outside 0..Count()-1 throws
// std::out_of_range (the list-index error).
class TMMCDDeviceList {
  public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TMMCDDeviceInfo& Items(int32_t index);
    const TMMCDDeviceInfo& Items(int32_t index) const;
    void Add(TMMCDDeviceInfo info) {
        FItems.push_back(std::make_unique<TMMCDDeviceInfo>(std::move(info)));
    }
    void Clear() { FItems.clear(); }

  private:
    std::vector<std::unique_ptr<TMMCDDeviceInfo>> FItems;
};

struct TMMCDTrackList {
    TMMCDTOC TOC{}; // zero-filled at creation, filled by cdda_ReadTOC
};

struct TMMCDTextInfo {
    TMMCDTextRecord Record{};
};

// Selectable read speeds: a text with a value (65535 = the drive's default).
struct TMMCDSpeedList {
    std::vector<std::pair<std::string, int32_t>> Items;
};

// ---- The reader --------------------------------------------------------------

class TMMCDReader : public TMMDSPComponent {
  public:
    // Loads the library (throws EMMCDDAError "Unable to load <file>"), starts
    // it and lists its drives; no drive is selected (DeviceID -1).
    TMMCDReader();
    ~TMMCDReader() override;

    bool PublishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    int32_t BlockCount() const { return FBlockCount; }
    // Frames per library read, at least 1; refused while the copy is open
    // (the chunk buffer is sized at Open).
    void SetBlockCount(int32_t value);
    TMMCDCopyMode CopyMode() const { return FCopyMode; }
    void SetCopyMode(TMMCDCopyMode value);
    TMMDeviceId DeviceID() const { return FDeviceID; }
    void SetDeviceID(TMMDeviceId value);
    // Devices[DeviceID]'s name and letter, or "Invalid DeviceID".
    std::string DeviceName() const;
    std::string DriveLetter() const;
    TCDDeviceType DeviceType() const;
    void SetDeviceType(TCDDeviceType value);
    // 0..32768, 16384 = unchanged; any thread, takes effect with the next chunk.
    int32_t CopyVolume() const { return FCopyVolume.load(); }
    void SetCopyVolume(int32_t value);
    bool IgnoreSpeed() const { return FIgnoreSpeed; }
    void SetIgnoreSpeed(bool value);

    // Fired on the pulling thread before and after each load request is served.
    TNotifyEvent OnDataRead;
    TNotifyEvent OnDataReadEnd;

    TMMCDDeviceList& Devices() { return FDevices; }
    const TMMCDSpeedList& Speeds() const { return FSpeeds; }
    const TMMCDTOC& TOC() const { return FTracks.TOC; }

    // ---- Drive operations (main thread; raise EMMCDDAError with the library's text) ----
    void OpenDevice();
    void CloseDevice();
    bool DeviceReady();
    // Why the last DeviceReady or ReadTOC answered false, in the library's
    // words ("no disc in drive"); empty after success.
    const std::string& LastErrorText() const { return FLastErrorText; }
    int32_t DeviceStatus(); // 0..5; 5 = tray open
    bool ReadTOC();
    bool TOCValid() const { return FTOCValid; }
    int32_t TrackCount() const { return FTracks.TOC.Count; }
    TMMCDTrack GetTrack(int32_t index) const {
        return FTracks.TOC.Tracks[index];
    } // 0 <= index < TrackCount
    uint32_t DiscIdentity() const;
    // The frames of a track: StartMSF (with lead-in) up to and including
    // StartMSF + LengthMSF, LengthMSF being the track's frame count - 1.
    void SetRange(uint32_t StartMSF, uint32_t LengthMSF);
    // The same by frame addresses (no lead-in): StartFrame .. EndFrame - 1.
    void SetFrameRange(int32_t StartFrame, int32_t EndFrame);
    int32_t StartFrame() const { return FStartFrame; }
    int32_t EndFrame() const { return FEndFrame; }
    bool SetSpeed(uint16_t speed);
    void LockMedia(bool lock);
    void LoadMedia(bool load);
    void StopAudio();

    bool DeviceIsOpen() const { return FDeviceOpen; }
    bool CopyOpen() const { return FCopyOpen.load(); }
    bool Copying() const { return FCopying.load(); }

    // ---- Stream operations ----
    void ChangePWaveFormat(const WAVEFORMATEX* format) override;
    void Open() override;
    void Close() override;
    void Start() override;
    void Stop() override;
    void BufferLoad(PWaveHdr hdr, bool& moreBuffers) override;

    // Serves up to bytes at dest (pulling thread); returns the bytes written.
    int32_t ReadBytes(char* dest, int32_t bytes);

  private:
    [[noreturn]] void Raise(int32_t code) const;
    std::string ErrorText(int32_t code) const;
    void Check(int32_t code) const {
        if (code != 0) Raise(code);
    }
    void RefuseWhileOpen() const;
    int32_t ServeBytes(char* dest, int32_t bytes);
    void ReadFrames(int32_t frame, char* dest, int32_t frames);

    uint32_t FCDDAHandle = 0;
    bool FGSwitch = false;
    uint16_t FSpeed = 65535;
    bool FDeviceOpen = false;
    std::atomic<bool> FCopyOpen{false};
    std::atomic<bool> FCopying{false};
    bool FTOCValid = false;
    std::string FLastErrorText;
    int32_t FStartFrame = 0, FEndFrame = 0;
    int32_t FCurrentFrame = 0;
    std::unique_ptr<char[]> FChunkBuffer;
    int32_t FChunkBytes = 0, FChunkPos = 0;

    int32_t FBlockCount = 10;
    TMMCDCopyMode FCopyMode = cmNormal;
    TMMDeviceId FDeviceID = -1;
    std::atomic<int32_t> FCopyVolume{16384};
    bool FIgnoreSpeed = false;

    TMMCDDeviceList FDevices;
    TMMCDTrackList FTracks;
    std::unique_ptr<TMMCDTextInfo> FCDText;
    TMMCDSpeedList FSpeeds;
};
