// SPDX-License-Identifier: MIT
// The exported cdda_* functions: handles, the drive list, copies.
#include "libqpxdae/Drive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace libqpxdae;

namespace {

struct DriveEntry {
    std::unique_ptr<Drive> drive;
    SimDriveControl* sim = nullptr;
};

std::mutex gDrivesMutex;
// Drives live as long as the process: a handle on another thread may still
// hold one while the list grows. A deque, because callers keep a DriveEntry*
// after the list lock is released and a growing vector would move the entries.
std::deque<DriveEntry>& drives() {
    static auto* list = new std::deque<DriveEntry>;
    return *list;
}
bool gListed = false;

bool isDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isImageName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".cue" || ext == ".toc" || ext == ".nrg";
}

std::string libraryDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&cdda_Version), &info) && info.dli_fname) {
        std::string p = info.dli_fname;
        const size_t slash = p.rfind('/');
        return slash == std::string::npos ? "." : p.substr(0, slash);
    }
    return ".";
}

void listDrivesLocked() {
    if (gListed) return;
    gListed = true;
    auto& list = drives();
    std::vector<std::string> seen;
    for (const auto& dev : findRealDrives()) {
        char real[4096];
        const std::string key = ::realpath(dev.c_str(), real) ? real : dev;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        list.push_back({makeCdioDrive(dev, false, realDriveName(dev)), nullptr});
    }
    const std::string demo = libraryDir() + "/demo/demo.cue";
    if (isFile(demo)) list.push_back({makeCdioDrive(demo, true, "Opal demo disc"), nullptr});
    if (const char* env = std::getenv("OPAL_IMAGES")) {
        std::string all = env;
        size_t pos = 0;
        while (pos <= all.size()) {
            const size_t colon = std::min(all.find(':', pos), all.size());
            const std::string item = all.substr(pos, colon - pos);
            pos = colon + 1;
            if (item.empty()) continue;
            if (isDir(item)) {
                std::vector<std::string> names;
                if (DIR* d = ::opendir(item.c_str())) {
                    while (dirent* e = ::readdir(d))
                        if (isImageName(e->d_name)) names.push_back(item + "/" + e->d_name);
                    ::closedir(d);
                }
                std::sort(names.begin(), names.end());
                for (const auto& n : names)
                    list.push_back({makeCdioDrive(n, true), nullptr});
            } else {
                list.push_back({makeCdioDrive(item, true), nullptr});
            }
        }
    }
    if (const char* sim = std::getenv("OPAL_SIMDRIVE"); sim && *sim) {
        DriveEntry e;
        e.drive = makeSimDrive(sim, e.sim);
        list.push_back(std::move(e));
    }
}

DriveEntry* driveAt(int32_t index) {
    std::lock_guard lock(gDrivesMutex);
    listDrivesLocked();
    auto& list = drives();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return &list[static_cast<size_t>(index)];
}

int32_t driveCount() {
    std::lock_guard lock(gDrivesMutex);
    listDrivesLocked();
    return static_cast<int32_t>(drives().size());
}

enum class CopyKind { None, Burst, Sync };

struct Handle {
    std::mutex io; // everything below; a read holds it for its whole length
    int32_t device = -1;
    int32_t type = 0;
    Drive* open = nullptr; // the drive this handle holds open
    uint16_t speed = 65535;
    CopyKind copy = CopyKind::None;
    int32_t block = 0, next = 0, end = 0;
    std::unique_ptr<SyncReader> sync;
    std::atomic<bool> cancel{false}; // wakes a simulated late read when the copy ends
    ReadCare care = ReadCare::Jitter;
    // What the last read met, and its frames that could not be read.
    ReadReport report;
    std::vector<uint8_t> bad;

    Drive* selected() {
        DriveEntry* e = driveAt(device);
        return e ? e->drive.get() : nullptr;
    }
    void endCopy() {
        copy = CopyKind::None;
        sync.reset();
    }
    void closeLocked() {
        endCopy();
        if (open) open->close();
        open = nullptr;
    }
};

std::mutex gHandlesMutex;
std::map<uint32_t, std::shared_ptr<Handle>> gHandles;
uint32_t gNextHandle = 1;

std::shared_ptr<Handle> find(uint32_t h) {
    std::lock_guard lock(gHandlesMutex);
    const auto it = gHandles.find(h);
    return it == gHandles.end() ? nullptr : it->second;
}

#define HANDLE_OR_FAIL(h)                                                                          \
    auto hp = find(h);                                                                             \
    if (!hp) return CDDA_ERR_BAD_HANDLE;                                                           \
    Handle& H = *hp

int32_t copyText(const std::string& text, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return CDDA_ERR_BAD_ARGUMENT;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return 0;
}

// Waits out a simulated late read; false when the copy ended meanwhile. The
// drive is asked again as the wait goes on, so a test can release a read it
// held back ("clear").
bool waitDelay(Handle& H, Drive* drive, int32_t lsn, int32_t count, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (H.cancel.load()) return false;
        if (drive->delayBefore(lsn, count) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A plain read, tried again when it fails and then frame by frame, so that
// a sector that cannot be read costs only itself.
int32_t readPlain(Drive& drive, int32_t lsn, int32_t count, uint8_t* out, Handle& H) {
    if (H.bad.size() < static_cast<size_t>(count)) H.bad.resize(static_cast<size_t>(count));
    return readRecovering(
        [&drive](int32_t at, int32_t n, uint8_t* to) { return drive.readAudio(at, n, to); }, lsn,
        count, out, H.bad.data(), H.report, 3);
}

int32_t initCopy(uint32_t h, CopyKind kind, int32_t blockFrames, int32_t first, int32_t count) {
    HANDLE_OR_FAIL(h);
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    if (blockFrames < 1 || first < 0 || count < 0) return CDDA_ERR_BAD_ARGUMENT;
    H.endCopy();
    if (kind == CopyKind::Sync)
        if (int32_t rc = H.open->beginSync(first, count, H.care, H.sync)) return rc;
    H.report = {};
    H.bad.assign(static_cast<size_t>(blockFrames), 0);
    H.copy = kind;
    H.block = blockFrames;
    H.next = first;
    H.end = first + count;
    H.cancel = false;
    return 0;
}

int32_t readCopy(uint32_t h, CopyKind kind, void* dest) {
    HANDLE_OR_FAIL(h);
    if (!dest) return CDDA_ERR_BAD_ARGUMENT;
    int32_t lsn, n;
    Drive* drive;
    {
        std::lock_guard lock(H.io);
        if (H.copy != kind || !H.open) return CDDA_ERR_NO_COPY;
        n = std::min(H.block, H.end - H.next);
        if (n <= 0) return CDDA_ERR_COPY_END;
        lsn = H.next;
        drive = H.open;
    }
    if (int ms = drive->delayBefore(lsn, n); ms > 0 && !waitDelay(H, drive, lsn, n, ms))
        return CDDA_ERR_NO_COPY;
    std::lock_guard lock(H.io);
    if (H.copy != kind || !H.open || H.next != lsn) return CDDA_ERR_NO_COPY;
    auto* out = static_cast<uint8_t*>(dest);
    H.report = {};
    const int32_t rc = kind == CopyKind::Sync ? H.sync->read(out, n, H.bad.data(), H.report)
                                              : readPlain(*H.open, lsn, n, out, H);
    if (rc == 0) H.next += n;
    return rc;
}

int32_t doneCopy(uint32_t h, CopyKind kind) {
    HANDLE_OR_FAIL(h);
    H.cancel = true;
    std::lock_guard lock(H.io);
    if (H.copy == kind) H.endCopy();
    return 0;
}

} // namespace

extern "C" {

uint32_t cdda_Version(void) {
    return 0x0100;
}

uint32_t cdda_Init(int32_t* error, uint8_t* gswitch) {
    if (gswitch && *gswitch) setVerbose(true);
    driveCount();
    std::lock_guard lock(gHandlesMutex);
    const uint32_t h = gNextHandle++;
    gHandles[h] = std::make_shared<Handle>();
    if (error) *error = 0;
    return h;
}

int32_t cdda_Done(uint32_t* handle) {
    if (!handle) return CDDA_ERR_BAD_ARGUMENT;
    std::shared_ptr<Handle> hp;
    {
        std::lock_guard lock(gHandlesMutex);
        const auto it = gHandles.find(*handle);
        if (it == gHandles.end()) return CDDA_ERR_BAD_HANDLE;
        hp = it->second;
        gHandles.erase(it);
    }
    hp->cancel = true;
    std::lock_guard lock(hp->io);
    hp->closeLocked();
    *handle = 0;
    return 0;
}

int32_t cdda_GetNumDevices(uint32_t handle) {
    if (!find(handle)) return 0;
    return driveCount();
}

int32_t cdda_GetDeviceName(uint32_t handle, int32_t index, char* buffer, int32_t size) {
    HANDLE_OR_FAIL(handle);
    (void)H;
    DriveEntry* e = driveAt(index);
    if (!e) return CDDA_ERR_BAD_DRIVE;
    return copyText(e->drive->name(), buffer, size);
}

int32_t cdda_GetDriveLetter(uint32_t handle, int32_t index, char* letter) {
    HANDLE_OR_FAIL(handle);
    (void)H;
    if (!letter) return CDDA_ERR_BAD_ARGUMENT;
    if (!driveAt(index)) return CDDA_ERR_BAD_DRIVE;
    static const char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    *letter = index < 36 ? kLetters[index] : '?';
    return 0;
}

int32_t cdda_SetDeviceID(uint32_t handle, int32_t index) {
    HANDLE_OR_FAIL(handle);
    if (!driveAt(index)) return CDDA_ERR_BAD_DRIVE;
    H.cancel = true;
    std::lock_guard lock(H.io);
    if (index != H.device) H.closeLocked();
    H.device = index;
    return 0;
}

int32_t cdda_SetDeviceType(uint32_t handle, int32_t type, int32_t) {
    HANDLE_OR_FAIL(handle);
    if (type < 0 || type > 23) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    H.type = type; // libcdio finds the command set by itself
    return 0;
}

int32_t cdda_OpenDevice(uint32_t handle, int32_t mode) {
    HANDLE_OR_FAIL(handle);
    if (mode != 0 && mode != 1) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    Drive* d = H.selected();
    if (!d) return CDDA_ERR_NO_DRIVE_SELECTED;
    H.closeLocked();
    if (int32_t rc = d->open()) return rc;
    H.open = d;
    if (H.speed != 65535) d->setSpeed(H.speed);
    return 0;
}

int32_t cdda_CloseDevice(uint32_t handle) {
    HANDLE_OR_FAIL(handle);
    H.cancel = true;
    std::lock_guard lock(H.io);
    H.closeLocked(); // closing a drive that is not open is no failure
    return 0;
}

int32_t cdda_GetDeviceReady(uint32_t handle) {
    HANDLE_OR_FAIL(handle);
    Drive* d = H.selected();
    return d ? d->ready() : CDDA_ERR_NO_DRIVE_SELECTED;
}

int32_t cdda_GetDeviceStatus(uint32_t handle) {
    auto hp = find(handle);
    Drive* d = hp ? hp->selected() : nullptr;
    return d ? d->status() : CDDA_STATUS_UNKNOWN;
}

int32_t cdda_ReadTOC(uint32_t handle, Toc* toc) {
    HANDLE_OR_FAIL(handle);
    if (!toc) return CDDA_ERR_BAD_ARGUMENT;
    Drive* d = H.selected();
    return d ? d->readToc(*toc) : CDDA_ERR_NO_DRIVE_SELECTED;
}

int32_t cdda_FreeCDText(uint32_t handle, CdTextRecord* text) {
    (void)handle;
    if (text) std::memset(text, 0, sizeof *text);
    return 0;
}

int32_t cdda_SetSpeed(uint32_t handle, uint16_t speed) {
    HANDLE_OR_FAIL(handle);
    std::lock_guard lock(H.io);
    H.speed = speed;
    return H.open ? H.open->setSpeed(speed) : 0;
}

int32_t cdda_LockMedia(uint32_t handle, uint8_t lock) {
    HANDLE_OR_FAIL(handle);
    std::lock_guard g(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    return H.open->lockMedia(lock != 0);
}

int32_t cdda_LoadMedia(uint32_t handle, uint8_t load) {
    HANDLE_OR_FAIL(handle);
    Drive* d = H.selected();
    return d ? d->loadMedia(load != 0) : CDDA_ERR_NO_DRIVE_SELECTED;
}

int32_t cdda_StopAudio(uint32_t handle) {
    HANDLE_OR_FAIL(handle);
    std::lock_guard lock(H.io);
    return H.open ? H.open->stopAudio() : 0;
}

int32_t cdda_ReadAudio(uint32_t handle, void* dest, int32_t frame, int32_t count) {
    HANDLE_OR_FAIL(handle);
    if (!dest || frame < 0 || count < 1) return CDDA_ERR_BAD_ARGUMENT;
    Drive* d;
    {
        std::lock_guard lock(H.io);
        if (!H.open) return CDDA_ERR_NOT_OPEN;
        d = H.open;
    }
    if (int ms = d->delayBefore(frame, count); ms > 0) {
        H.cancel = false;
        if (!waitDelay(H, d, frame, count, ms)) return CDDA_ERR_NOT_OPEN;
    }
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    H.report = {};
    std::fill(H.bad.begin(), H.bad.end(), 0);
    // The addressed read answers as the drive does: its caller chose the
    // frames and decides what a failure means.
    return H.open->readAudio(frame, count, static_cast<uint8_t*>(dest));
}

int32_t cdda_InitBurstCopy(uint32_t handle, int32_t blockFrames, int32_t first, int32_t count) {
    return initCopy(handle, CopyKind::Burst, blockFrames, first, count);
}
int32_t cdda_ReadAudioBurst(uint32_t handle, void* dest) {
    return readCopy(handle, CopyKind::Burst, dest);
}
int32_t cdda_DoneBurstCopy(uint32_t handle) {
    return doneCopy(handle, CopyKind::Burst);
}

int32_t cdda_InitSyncCopy(uint32_t handle, int32_t blockFrames, int32_t first, int32_t count) {
    return initCopy(handle, CopyKind::Sync, blockFrames, first, count);
}
int32_t cdda_ReadAudioSync(uint32_t handle, void* dest) {
    return readCopy(handle, CopyKind::Sync, dest);
}
int32_t cdda_DoneSyncCopy(uint32_t handle) {
    return doneCopy(handle, CopyKind::Sync);
}

int32_t cdda_GetErrorText(int32_t code, char* buffer, int32_t size) {
    bool known = false;
    const std::string text = errorText(code, known);
    if (!known) {
        copyText("unknown CD library error " + std::to_string(code), buffer, size);
        return CDDA_ERR_BAD_ARGUMENT;
    }
    return copyText(text, buffer, size);
}

int32_t cdda_GetDeviceCaps(uint32_t handle, uint32_t* caps) {
    HANDLE_OR_FAIL(handle);
    if (!caps) return CDDA_ERR_BAD_ARGUMENT;
    Drive* d = H.selected();
    if (!d) return CDDA_ERR_NO_DRIVE_SELECTED;
    *caps = d->caps();
    return 0;
}

int32_t cdda_ReadCDText(uint32_t handle, CdTextRecord* text) {
    HANDLE_OR_FAIL(handle);
    (void)H;
    if (!text) return CDDA_ERR_BAD_ARGUMENT;
    std::memset(text, 0, sizeof *text);
    return 0;
}

int32_t cdda_ReadISRC(uint32_t handle, int32_t track, char* isrc13) {
    HANDLE_OR_FAIL(handle);
    if (!isrc13 || track < 1 || track > 99) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    return H.open->readIsrc(track, isrc13);
}

int32_t cdda_GetPosition(uint32_t handle, uint32_t* msf) {
    HANDLE_OR_FAIL(handle);
    if (!msf) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    int32_t track = 0;
    return H.open->position(*msf, track);
}

int32_t cdda_GetCurrentTrack(uint32_t handle, int32_t* track) {
    HANDLE_OR_FAIL(handle);
    if (!track) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    uint32_t msf = 0;
    return H.open->position(msf, *track);
}

int32_t cdda_PlayAudio(uint32_t handle, int32_t frame, int32_t count) {
    HANDLE_OR_FAIL(handle);
    if (frame < 0 || count < 1) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    return H.open->playAudio(frame, count);
}

int32_t cdda_PauseAudio(uint32_t handle) {
    HANDLE_OR_FAIL(handle);
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    return H.open->pauseAudio(true);
}

int32_t cdda_ResumeAudio(uint32_t handle) {
    HANDLE_OR_FAIL(handle);
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    return H.open->pauseAudio(false);
}

int32_t qpx_AddImageDrive(const char* path) {
    if (!path || !*path) return -CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(gDrivesMutex);
    listDrivesLocked();
    auto& list = drives();
    list.push_back({makeCdioDrive(path, true), nullptr});
    return static_cast<int32_t>(list.size() - 1);
}

int32_t qpx_ReadCdText(uint32_t handle, int32_t track, int32_t field, char* buffer, int32_t size) {
    HANDLE_OR_FAIL(handle);
    if (!buffer || size < 1 || track < 0 || track > 99 || field < 0 || field > 1)
        return CDDA_ERR_BAD_ARGUMENT;
    buffer[0] = 0;
    std::string text;
    {
        std::lock_guard lock(H.io);
        if (!H.open) return CDDA_ERR_NOT_OPEN;
        if (int32_t rc = H.open->readCdText(track, field, text)) return rc;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return 0;
}

int32_t qpx_GetMediaStamp(uint32_t handle, uint64_t* stamp) {
    HANDLE_OR_FAIL(handle);
    if (!stamp) return CDDA_ERR_BAD_ARGUMENT;
    Drive* d = H.selected();
    return d ? d->mediaStamp(*stamp) : CDDA_ERR_NO_DRIVE_SELECTED;
}

int32_t qpx_SpinDrive(uint32_t handle, uint8_t up) {
    HANDLE_OR_FAIL(handle);
    std::lock_guard lock(H.io);
    if (!H.open) return CDDA_ERR_NOT_OPEN;
    return H.open->spin(up != 0);
}

int32_t qpx_GetMaxSpeed(int32_t index, int32_t* speed) {
    if (!speed) return CDDA_ERR_BAD_ARGUMENT;
    DriveEntry* e = driveAt(index);
    if (!e) return CDDA_ERR_BAD_DRIVE;
    return e->drive->maxSpeed(*speed);
}

int32_t qpx_SetReadCare(uint32_t handle, int32_t care) {
    HANDLE_OR_FAIL(handle);
    if (care < 0 || care > 2) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    H.care = static_cast<ReadCare>(care);
    return 0;
}

int32_t qpx_GetReadReport(uint32_t handle, QpxReadReport* report, uint8_t* bad, int32_t size) {
    HANDLE_OR_FAIL(handle);
    if (!report || size < 0 || (size > 0 && !bad)) return CDDA_ERR_BAD_ARGUMENT;
    std::lock_guard lock(H.io);
    report->jitterCorrected = H.report.jitter;
    report->readsRetried = H.report.retries;
    report->sectorsRepaired = H.report.repaired;
    report->sectorsUnreadable = H.report.unreadable;
    report->firstError = H.report.firstError;
    const size_t n = std::min(H.bad.size(), static_cast<size_t>(size));
    std::memcpy(bad, H.bad.data(), n);
    std::memset(bad + n, 0, static_cast<size_t>(size) - n);
    return 0;
}

int32_t qpx_GetDevicePath(int32_t index, char* buffer, int32_t size) {
    DriveEntry* e = driveAt(index);
    if (!e) return CDDA_ERR_BAD_DRIVE;
    return copyText(e->drive->path(), buffer, size);
}

int32_t qpxsim_AddDrive(void) {
    std::lock_guard lock(gDrivesMutex);
    listDrivesLocked();
    auto& list = drives();
    DriveEntry e;
    e.drive = makeSimDrive("", e.sim);
    list.push_back(std::move(e));
    return static_cast<int32_t>(list.size() - 1);
}

int32_t qpxsim_Command(int32_t index, const char* line) {
    DriveEntry* e = driveAt(index);
    if (!e || !e->sim) return CDDA_ERR_BAD_DRIVE;
    return e->sim->command(line ? line : "");
}

int32_t qpxsim_ReadCount(int32_t index) {
    DriveEntry* e = driveAt(index);
    if (!e || !e->sim) return -CDDA_ERR_BAD_DRIVE;
    return e->sim->readCount();
}

int32_t qpxsim_Blocked(int32_t index) {
    DriveEntry* e = driveAt(index);
    if (!e || !e->sim) return -CDDA_ERR_BAD_DRIVE;
    return e->sim->blockedCount();
}

} // extern "C"
