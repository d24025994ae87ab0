// SPDX-License-Identifier: MIT
// libqpxdae.so: the CD digital-audio extraction library.
//
// Loaded at run time by name (dlopen "libqpxdae.so", see platform/cdda/CddaLoader.h);
// nothing links against it. Every cdda_* function returns a 32-bit value;
// except where noted 0 means success and anything else is an error code that
// cdda_GetErrorText turns into a message a user can act on. Frame addresses
// ("lsn") count from the start of the program area, without the 150-frame
// lead-in; the MSF addresses of the table of contents include it.
//
// Drives, in the order cdda_GetNumDevices counts them:
//   1. real drives found by libcdio (/dev/sr0 ...);
//   2. disc images: the program's own demo disc (demo/demo.cue beside the
//      library), then every image named by the environment variable
//      OPAL_IMAGES: a ':'-separated list of image files (.cue, .toc, .nrg,
//      anything libcdio opens) and folders (their *.cue, *.toc and *.nrg files,
//      sorted by name); then images added with qpx_AddImageDrive;
//   3. simulated drives added with qpxsim_AddDrive or by OPAL_SIMDRIVE (below).
// The list is made once per process, on first use; later additions append.
// A drive's "drive letter" is its index as one character: '0'..'9', then
// 'A'..'Z' ('?' beyond); its device node or image path comes from
// qpx_GetDevicePath.
//
// Threads: any thread may call any function. One handle is safe to use from
// two threads at once (control on the main thread, reads on a reader thread):
// cdda_DoneBurstCopy / cdda_DoneSyncCopy / cdda_CloseDevice may arrive while a
// read of the same handle is under way; they wait for that read to finish.
//
// Status codes of cdda_GetDeviceStatus:
//   525 disc present and idle, 526 analogue playback running, 527 unknown,
//   528 analogue playback paused, 529 no disc (tray closed), 530 tray open.
//
// ---- Simulated drive (test double, always built) ----------------------------
// A drive with no hardware behind it whose disc and faults the test chooses.
// Its audio is the same synthetic content opal-cli make-image writes for the
// same table of contents (libqpxdae/DiscSynth.h), so a test can compare
// what it reads with DiscSynth::renderFrame. It is controlled by command lines,
// either through qpxsim_Command(drive, line) from the test process, or from
// another process through a control file: OPAL_SIMDRIVE=<path> adds one
// simulated drive at list creation whose commands are the lines of <path>,
// re-read whenever the file's modification time or size changes (the whole
// file is applied again from a fresh drive state, so write it whole).
// Commands (one per line, '#' starts a comment):
//   disc S1,S2,...[/LEADOUT] [data=N]   insert a disc: track starts as frame
//                                       addresses with lead-in (150 = first);
//                                       lead-out defaults to last start + 15000;
//                                       track N (1-based) is a data track
//   nodisc                              take the disc out (tray closed, empty)
//   open | close                        open or close the tray (the disc stays
//                                       in the tray while it is open)
//   fail FRAME                          every read that touches frame address
//                                       FRAME (lsn, no lead-in) or later fails
//                                       with "read error at MM:SS.FF"
//   delay FRAME MS                      every read touching FRAME or later
//                                       first waits MS milliseconds
//   busy on|off                         every call answers "drive busy"
//   spinup MS                           a disc put in (or a tray closed on
//                                       one) takes MS milliseconds to become
//                                       ready: status, readiness, table and
//                                       CD-Text calls wait until then
//   maxspeed N                          the drive reports N x as its fastest
// OPAL_SIMDRIVE_LOG=<path> makes every simulated drive append one line to
// <path> per request it gets of these kinds: "speed Nx", "speed max",
// "stop-unit", "start-unit".
//   scratch FROM TO [N]                 reads touching frame addresses FROM..TO
//                                       (both included) fail: the first N of
//                                       them, then they read right; without N
//                                       they always fail
//   jitter SAMPLES                      a read that continues the one before
//                                       (starts within two frames of its end)
//                                       returns audio shifted by SAMPLES
//                                       stereo samples (1..64), alternately
//                                       late and early; 0 turns it off
//   clear                               drop fail, delay, scratch, jitter, busy
// The disc line also takes pre=N1,N2,... : those tracks carry the
// pre-emphasis flag (control bit 0) in the table of contents.
//
// Sync copies of the simulated drive read with the care qpx_SetReadCare
// chose: with jitter correction each read overlaps the frame before and is
// moved back into place where it landed shifted.
// qpxsim_Command returns 0 or the error code of a malformed line.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
// One table-of-contents entry (21 bytes). Entry i describes track i + 1.
typedef struct TocTrack {
    uint8_t number;     // 1..99
    uint8_t control;    // Q-channel control nibble (4 = data)
    uint16_t reserved;  // 0
    uint32_t startMsf;  // packed MSF (minute | second << 8 | frame << 16), lead-in included
    uint32_t lengthMsf; // frame count - 1, packed MSF: Start + Length + 1 = next start
    uint8_t isAudio;    // 1 audio, 0 data
    int32_t startFrame; // start as a frame address (no lead-in)
    int32_t frameCount; // frames up to the next track or the lead-out
} TocTrack;

typedef struct Toc {
    int32_t count; // tracks on the disc, 1..99 after a successful cdda_ReadTOC
    TocTrack tracks[100];
} Toc;

// CD-Text record handed to cdda_ReadCDText / cdda_FreeCDText: opaque.
typedef struct CdTextRecord {
    uint8_t data[32];
} CdTextRecord;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TocTrack) == 21, "TocTrack is 21 bytes");
static_assert(sizeof(Toc) == 2104, "Toc is 2104 bytes");
#endif

enum {
    CDDA_STATUS_READY = 525,
    CDDA_STATUS_PLAYING = 526,
    CDDA_STATUS_UNKNOWN = 527,
    CDDA_STATUS_PAUSED = 528,
    CDDA_STATUS_NO_DISC = 529,
    CDDA_STATUS_TRAY_OPEN = 530,
};

// Error codes with fixed texts (cdda_GetErrorText). Codes from 10000 up carry
// a text made at the time of the failure (a path, a position, libcdio's own
// words); the most recent 256 of them can be looked up.
enum {
    CDDA_OK = 0,
    CDDA_ERR_INIT_PENDING = 1, // preset of cdda_Init's error variable
    CDDA_ERR_BAD_HANDLE = 2,
    CDDA_ERR_BAD_DRIVE = 3,
    CDDA_ERR_NO_DRIVE_SELECTED = 4,
    CDDA_ERR_NOT_OPEN = 5,
    CDDA_ERR_NO_DISC = 6,
    CDDA_ERR_TRAY_OPEN = 7,
    CDDA_ERR_BUSY = 8,
    CDDA_ERR_BAD_ARGUMENT = 9,
    CDDA_ERR_NO_COPY = 10,
    CDDA_ERR_COPY_END = 11,
    CDDA_ERR_NOT_SUPPORTED = 12,
    CDDA_ERR_BAD_TOC = 13,
    CDDA_ERR_NO_MEMORY = 14,
    CDDA_ERR_DYNAMIC_BASE = 10000,
};

uint32_t cdda_Version(void); // 0x0100: 1.0
uint32_t cdda_Init(int32_t* error, uint8_t* gswitch);
int32_t cdda_Done(uint32_t* handle);
int32_t cdda_GetNumDevices(uint32_t handle);
int32_t cdda_GetDeviceName(uint32_t handle, int32_t index, char* buffer, int32_t size);
int32_t cdda_GetDriveLetter(uint32_t handle, int32_t index, char* letter);
int32_t cdda_SetDeviceID(uint32_t handle, int32_t index);
int32_t cdda_SetDeviceType(uint32_t handle, int32_t type, int32_t reserved);
int32_t cdda_OpenDevice(uint32_t handle, int32_t mode); // 0 control, 1 extraction
int32_t cdda_CloseDevice(uint32_t handle);
int32_t cdda_GetDeviceReady(uint32_t handle);
int32_t cdda_GetDeviceStatus(uint32_t handle);
int32_t cdda_ReadTOC(uint32_t handle, Toc* toc);
int32_t cdda_FreeCDText(uint32_t handle, CdTextRecord* text);
// 0: the drive's fastest; 65535: the drive's own choice (nothing is sent);
// else that multiple of 1x. Applied now when the drive is open, else at open.
int32_t cdda_SetSpeed(uint32_t handle, uint16_t speed);
int32_t cdda_LockMedia(uint32_t handle, uint8_t lock);
int32_t cdda_LoadMedia(uint32_t handle, uint8_t load); // 1 close tray, 0 eject
int32_t cdda_StopAudio(uint32_t handle);
int32_t cdda_ReadAudio(uint32_t handle, void* dest, int32_t frame, int32_t count);
int32_t cdda_InitBurstCopy(uint32_t handle, int32_t blockFrames, int32_t first, int32_t count);
int32_t cdda_ReadAudioBurst(uint32_t handle, void* dest);
int32_t cdda_DoneBurstCopy(uint32_t handle);
int32_t cdda_InitSyncCopy(uint32_t handle, int32_t blockFrames, int32_t first, int32_t count);
int32_t cdda_ReadAudioSync(uint32_t handle, void* dest);
int32_t cdda_DoneSyncCopy(uint32_t handle);
int32_t cdda_GetErrorText(int32_t code, char* buffer, int32_t size);
// Bit 0 analogue playback, bit 1 tray, bit 2 lock, bit 3 speed, bit 4 image.
int32_t cdda_GetDeviceCaps(uint32_t handle, uint32_t* caps);
int32_t cdda_ReadCDText(uint32_t handle, CdTextRecord* text); // no CD-Text: fills zeros
int32_t cdda_ReadISRC(uint32_t handle, int32_t track, char* isrc13);
int32_t cdda_GetPosition(uint32_t handle, uint32_t* msf); // analogue playback position
int32_t cdda_GetCurrentTrack(uint32_t handle, int32_t* track);
int32_t cdda_PlayAudio(uint32_t handle, int32_t frame, int32_t count);
int32_t cdda_PauseAudio(uint32_t handle);
int32_t cdda_ResumeAudio(uint32_t handle);

// ---- Extras for the program's tools and tests (not used by the reader) ----
// Adds an image file as a drive; returns its drive index, or minus an error code.
int32_t qpx_AddImageDrive(const char* path);
// CD-Text of the open disc, UTF-8, zero-terminated (cut to size): track 0
// is the disc, 1..99 a track; field 0 the title, 1 the performer. An empty
// text when the disc has none for it.
int32_t qpx_ReadCdText(uint32_t handle, int32_t track, int32_t field, char* buffer, int32_t size);
// A number that changes whenever the selected drive's medium may have
// changed (a disc in or out, the tray, an image's files rewritten), got
// without reading the disc: a real drive's kernel media-changed status, an
// image's file stamps. CDDA_ERR_NOT_SUPPORTED when the drive cannot tell.
int32_t qpx_GetMediaStamp(uint32_t handle, uint64_t* stamp);
// Spins the open drive's disc down (0, START STOP UNIT) or up (1); the tray
// stays as it is.
int32_t qpx_SpinDrive(uint32_t handle, uint8_t up);
// The fastest read speed the drive at index reports, as a multiple of 1x;
// CDDA_ERR_NOT_SUPPORTED when it reports none (images always).
int32_t qpx_GetMaxSpeed(int32_t index, int32_t* speed);
// Device node or image path of a drive, zero-terminated.
int32_t qpx_GetDevicePath(int32_t index, char* buffer, int32_t size);
// How carefully sync copies read from the next cdda_InitSyncCopy on: 0 plain
// reads (the drive's answer as it is), 1 jitter correction (the default), 2
// full verification that never skips a sector (libcdio-paranoia's modes on a
// drive or an image). In burst and sync copies every read is tried again after
// a failure; a sector that still cannot be read is handed out as silence and
// reported below, and the copy goes on.
int32_t qpx_SetReadCare(uint32_t handle, int32_t care);

// What the last read of a copy met (cdda_ReadAudioBurst, cdda_ReadAudioSync;
// cdda_ReadAudio clears it, as it fails rather than conceals): counts for that
// read, and in bad one byte per frame of it (up to size; 1 = could not be
// read, handed out as silence).
typedef struct QpxReadReport {
    int32_t jitterCorrected;   // reads found shifted and moved back into place
    int32_t readsRetried;      // reads tried again after a failure
    int32_t sectorsRepaired;   // sectors that failed and were then read right
    int32_t sectorsUnreadable; // sectors that could not be read
    int32_t firstError;        // error code (cdda_GetErrorText) of the first of those; 0 none
} QpxReadReport;
int32_t qpx_GetReadReport(uint32_t handle, QpxReadReport* report, uint8_t* bad, int32_t size);

// Adds a simulated drive (tray closed, no disc); returns its drive index.
int32_t qpxsim_AddDrive(void);
// Applies one command line (see above) to the simulated drive at index.
int32_t qpxsim_Command(int32_t index, const char* line);
// Library reads the simulated drive at index has served so far (every
// cdda_ReadAudio, cdda_ReadAudioBurst and cdda_ReadAudioSync call that reached
// it, failed or not); minus an error code for a drive that is not simulated.
int32_t qpxsim_ReadCount(int32_t index);
// Calls the simulated drive at index holds back now, waiting out a spin-up.
int32_t qpxsim_Blocked(int32_t index);

#ifdef __cplusplus
}
#endif
