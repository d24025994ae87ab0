// SPDX-License-Identifier: MIT
#include "stream/CdReader.h"

#include "discinfo/Msf.h"
#include "stream/PreAmp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace stream {

namespace {

// One CD frame of audio is 588 stereo samples of two 16-bit channels: 588 × 2 × 2 = 2352 bytes,
// the unit every read and offset below is counted in.
constexpr int32_t kFrameBytes = 2352;
// Only the chunk buffer is sized by this, 16 bytes per frame more than kFrameBytes; serveBytes
// never fills more than frames × kFrameBytes of it.
constexpr int32_t kChunkFrameBytes = 2368;
// Converts frame indexes to stereo sample indexes in takeReport: frame 3 of a block starts at
// sample 3 × 588 = 1764.
constexpr int32_t kSamplesPerFrame = 588;
// Size of the per-track count table; readCounts returns empty counts for any track at or above it.
constexpr int32_t kTracks = 100;

using SetReadCare = int32_t (*)(uint32_t, int32_t);
using GetReadReport = int32_t (*)(uint32_t, QpxReadReport*, uint8_t*, int32_t);

// The symbol is looked up once per process through the function-local static; it is null when the
// library lacks it, and every caller tests it before calling.
SetReadCare setReadCareFunction() {
    static const auto f =
        reinterpret_cast<SetReadCare>(platform::cdda::cddaLibrarySymbol("qpx_SetReadCare"));
    return f;
}
GetReadReport readReportFunction() {
    static const auto f =
        reinterpret_cast<GetReadReport>(platform::cdda::cddaLibrarySymbol("qpx_GetReadReport"));
    return f;
}

// The "/G" switch of the command line, from the kernel's copy of it.
bool commandLineHasGSwitch() {
    // The kernel's copy holds the arguments separated and ended by NUL bytes, the program name
    // first.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = all.find('\0'); // skip the program
    // The pos + 1 < size test stops at the final NUL, so no empty argument is read past it.
    while (pos != std::string::npos && pos + 1 < all.size()) {
        const size_t end = all.find('\0', pos + 1);
        std::string arg =
            all.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        // Uppercased so that "/g" and "-g" match as well.
        std::transform(arg.begin(), arg.end(), arg.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        if (arg == "/G" || arg == "-G") return true;
        pos = end;
    }
    return false;
}

} // namespace

// ---- Device list -----------------------------------------------------------

DriveInfo& DriveList::items(int32_t index) {
    // Indexes are checked against count(), so a device the constructor skipped can surface here as
    // an out_of_range throw.
    if (index < 0 || index >= count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[static_cast<size_t>(index)];
}

const DriveInfo& DriveList::items(int32_t index) const {
    // The const overload shares the bounds check; the cast only reads through the non-const path.
    return const_cast<DriveList*>(this)->items(index);
}

// ---- Reader ------------------------------------------------------------------

CdReader::CdReader() {
    // The format is fixed at 16-bit stereo 44100 Hz before the library is even loaded;
    // changeFormat later refuses any other.
    WaveFormat format{};
    makePcmFormat(format, 16, 2, 44100);
    StreamComponent::changeFormat(&format);

    if (!platform::cdda::loadCddaLibrary())
        throw CdReaderError("Unable to load " + platform::cdda::cddaLibraryName());
    gSwitch_ = commandLineHasGSwitch();
    // cdda_Init overwrites the error code; any nonzero value makes raise throw, and the
    // constructor fails.
    int32_t error = CDDA_ERR_INIT_PENDING;
    uint8_t gswitch = gSwitch_ ? 1 : 0;
    handle_ = platform::cdda::cddaLibrary().cdda_Init(&error, &gswitch);
    if (error != 0) raise(error);

    cdText_ = std::make_unique<CdTextInfo>();
    // One group of kCounts atomic counters per track, laid out track after track; readCounts and
    // takeReport use slots 0 to 4 of each group.
    counts_ = std::make_unique<std::atomic<int32_t>[]>(kTracks * kCounts);
    resetReadCounts();

    // A device whose name or letter cannot be fetched is skipped, so list positions can drift from
    // the library's device numbers after it.
    const int32_t n = platform::cdda::cddaLibrary().cdda_GetNumDevices(handle_);
    for (int32_t i = 0; i < n; ++i) {
        char name[256] = {};
        char letter = 0;
        if (platform::cdda::cddaLibrary().cdda_GetDeviceName(handle_, i, name, sizeof name) != 0)
            continue;
        if (platform::cdda::cddaLibrary().cdda_GetDriveLetter(handle_, i, &letter) != 0) continue;
        // Forces a terminator in case the library filled all 256 bytes.
        name[sizeof name - 1] = 0;
        devices_.add({name, letter, DriveType::Auto});
    }
}

namespace {

// Adds to list the drives the library has listed since (a disc image added
// while the reader lives); those listed keep their numbers.
void listNewDevices(uint32_t handle, DriveList& list) {
    // Starts at list.count(), taking the list's entries as the library's first devices; the first
    // failure returns, leaving later devices for a later call.
    const int32_t n = platform::cdda::cddaLibrary().cdda_GetNumDevices(handle);
    for (int32_t i = list.count(); i < n; ++i) {
        char name[256] = {};
        char letter = 0;
        if (platform::cdda::cddaLibrary().cdda_GetDeviceName(handle, i, name, sizeof name) != 0 ||
            platform::cdda::cddaLibrary().cdda_GetDriveLetter(handle, i, &letter) != 0)
            return;
        name[sizeof name - 1] = 0;
        list.add({name, letter, DriveType::Auto});
    }
}

} // namespace

// Links are destroyed first; a copy still open is closed with its exceptions swallowed, and
// library calls are made only while the library is still loaded.
CdReader::~CdReader() {
    destroyLinks();
    if (copyOpen_) {
        try {
            close();
        } catch (const std::exception&) {
            // A drive that fails to close cannot stop the reader from going.
        }
    }
    if (cdText_ && platform::cdda::cddaLibraryLoaded())
        platform::cdda::cddaLibrary().cdda_FreeCDText(handle_, &cdText_->record);
    cdText_.reset();
    if (platform::cdda::cddaLibraryLoaded()) platform::cdda::cddaLibrary().cdda_Done(&handle_);
}

// An empty string when the library cannot give text for the code.
std::string CdReader::errorText(int32_t code) const {
    char text[256] = {};
    if (platform::cdda::cddaLibrary().cdda_GetErrorText(code, text, sizeof text) != 0) text[0] = 0;
    text[sizeof text - 1] = 0;
    return text;
}

void CdReader::raise(int32_t code) const {
    throw CdReaderError(errorText(code));
}

// Guard for every setter that changes what an open copy reads.
void CdReader::refuseWhileOpen() const {
    if (copyOpen_) throw CdReaderError(StreamError::ChangedWhileOpen);
}

void CdReader::setBlockCount(int32_t value) {
    refuseWhileOpen();
    // A value below 1 becomes 1, so serveBytes always moves at least one frame per block.
    blockCount_ = std::max(value, 1);
}

void CdReader::setReadMode(ReadMode value) {
    refuseWhileOpen();
    readMode_ = value;
}

void CdReader::setDeviceId(DeviceId value) {
    refuseWhileOpen();
    // An unchanged id returns before any library call and keeps the speed list.
    if (value == deviceId_) return;
    // An image handed to the running player is a drive added since.
    if (value >= devices_.count()) listNewDevices(handle_, devices_);
    check(platform::cdda::cddaLibrary().cdda_SetDeviceID(handle_, value));
    // A drive the library knows but the list skipped raises the list-index error.
    check(platform::cdda::cddaLibrary().cdda_SetDeviceType(
        handle_, static_cast<int32_t>(devices_.items(value).deviceType), 0));
    // The speed list is reset to a single default entry; deviceId_ changes only once both library
    // calls and the list lookup have returned, so a throw keeps the old id.
    speeds_.items.clear();
    speeds_.items.emplace_back("Default", 65535);
    deviceId_ = value;
}

std::string CdReader::deviceName() const {
    // An invalid id yields the error's text rather than a throw.
    if (deviceId_ < 0 || deviceId_ >= devices_.count())
        return StreamError::text(StreamError::InvalidDeviceId);
    return devices_.items(deviceId_).name;
}

std::string CdReader::cdText(int32_t track, int32_t field) const {
    using ReadCdText = int32_t (*)(uint32_t, int32_t, int32_t, char*, int32_t);
    // Empty when the symbol is missing, the device was not opened with openDevice, or the read
    // fails.
    static const auto read =
        reinterpret_cast<ReadCdText>(platform::cdda::cddaLibrarySymbol("qpx_ReadCdText"));
    char buffer[1024] = {};
    if (!read || !deviceOpen_ || read(handle_, track, field, buffer, sizeof buffer) != 0) return {};
    return buffer;
}

std::string CdReader::driveLetter() const {
    if (deviceId_ < 0 || deviceId_ >= devices_.count())
        return StreamError::text(StreamError::InvalidDeviceId);
    return std::string(1, devices_.items(deviceId_).driveLetter);
}

DriveType CdReader::deviceType() const {
    // With no valid device the type reads as Auto.
    if (deviceId_ < 0 || deviceId_ >= devices_.count()) return DriveType::Auto;
    return devices_.items(deviceId_).deviceType;
}

void CdReader::setDeviceType(DriveType value) {
    // The library is told first; the list entry changes only for a valid device.
    check(
        platform::cdda::cddaLibrary().cdda_SetDeviceType(handle_, static_cast<int32_t>(value), 0));
    if (deviceId_ >= 0 && deviceId_ < devices_.count())
        devices_.items(deviceId_).deviceType = value;
}

void CdReader::setCopyVolume(int32_t value) {
    // Clamped to 0..32768; readFrames skips scaling entirely at 16384.
    copyVolume_ = std::clamp(value, 0, 32768);
}

void CdReader::setIgnoreSpeed(bool value) {
    // An unchanged value returns before the open check, so it may be set while a copy is open.
    if (value == ignoreSpeed_) return;
    refuseWhileOpen();
    ignoreSpeed_ = value;
}

void CdReader::setReadCare(ReadCare value) {
    refuseWhileOpen();
    readCare_ = value;
}

TrackReadCounts CdReader::readCounts(int32_t track) const {
    TrackReadCounts c;
    // A track outside 0..99 reads as default counts.
    if (track < 0 || track >= kTracks) return c;
    const std::atomic<int32_t>* p = &counts_[static_cast<size_t>(track) * kCounts];
    c.jitterCorrected = p[0].load(std::memory_order_relaxed);
    c.readsRetried = p[1].load(std::memory_order_relaxed);
    c.sectorsRepaired = p[2].load(std::memory_order_relaxed);
    c.sectorsConcealed = p[3].load(std::memory_order_relaxed);
    // -1 here means no frame of the track has been concealed.
    c.firstConcealed = p[4].load(std::memory_order_relaxed);
    return c;
}

void CdReader::resetReadCounts() {
    for (int32_t i = 0; i < kTracks * kCounts; ++i)
        counts_[static_cast<size_t>(i)].store(i % kCounts == 4 ? -1 : 0, std::memory_order_relaxed);
}

void CdReader::openDevice() {
    check(platform::cdda::cddaLibrary().cdda_OpenDevice(handle_, 0));
    // close() reopens in mode 0 while this flag is set, so an open made here survives a copy.
    deviceOpen_ = true;
}

void CdReader::closeDevice() {
    check(platform::cdda::cddaLibrary().cdda_CloseDevice(handle_));
    deviceOpen_ = false;
}

bool CdReader::deviceReady() {
    // Keeps the last failure's text for callers; emptied on success.
    const int32_t rc = platform::cdda::cddaLibrary().cdda_GetDeviceReady(handle_);
    lastErrorText_ = rc == 0 ? std::string() : errorText(rc);
    return rc == 0;
}

int32_t CdReader::deviceStatus() {
    // Five library status codes map to 1 to 5 in order; every other code maps to 0.
    switch (platform::cdda::cddaLibrary().cdda_GetDeviceStatus(handle_)) {
    case 525:
        return 1;
    case 526:
        return 2;
    case 528:
        return 3;
    case 529:
        return 4;
    case 530:
        return 5;
    default:
        return 0;
    }
}

bool CdReader::readToc() {
    // Cleared first so that a drive not ready or a failed read leaves the TOC invalid.
    tocValid_ = false;
    if (deviceReady()) {
        const int32_t rc = platform::cdda::cddaLibrary().cdda_ReadTOC(handle_, &tracks_.toc);
        lastErrorText_ = rc == 0 ? std::string() : errorText(rc);
        tocValid_ = rc == 0;
    }
    return tocValid_;
}

uint32_t CdReader::tocChecksum() const {
    const int32_t n = trackCount();
    if (n <= 0) return 0;
    const int32_t count = std::min(n, 100);
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Each track adds its start as minute × 65536 + second × 256 + frame: a start of 00:02:00
        // adds 2 × 256 = 512.
        const uint32_t s = tracks_.toc.tracks[i].startMsf;
        sum += static_cast<uint32_t>(discinfo::msfMinute(s)) * 65536u +
               static_cast<uint32_t>(discinfo::msfSecond(s)) * 256u +
               static_cast<uint32_t>(discinfo::msfFrame(s));
    }
    // Discs of one to three tracks also add the last track's end frame, start frames plus length
    // frames plus 1.
    if (n < 4) {
        const TocTrack& last = tracks_.toc.tracks[n - 1];
        sum += static_cast<uint32_t>(discinfo::msfToFrames(last.startMsf) +
                                     discinfo::msfToFrames(last.lengthMsf) + 1);
    }
    return sum;
}

void CdReader::setToc(const Toc& toc) {
    refuseWhileOpen();
    tracks_.toc = toc;
    // Valid only when the TOC has at least one track.
    tocValid_ = toc.count > 0;
}

bool CdReader::mediaStamp(uint64_t& stamp) const {
    using GetStamp = int32_t (*)(uint32_t, uint64_t*);
    static const auto get =
        reinterpret_cast<GetStamp>(platform::cdda::cddaLibrarySymbol("qpx_GetMediaStamp"));
    // False when the symbol is missing or the call fails; stamp is then not to be relied on.
    return get && get(handle_, &stamp) == 0;
}

bool CdReader::spinDrive(bool up) {
    using Spin = int32_t (*)(uint32_t, uint8_t);
    static const auto spin =
        reinterpret_cast<Spin>(platform::cdda::cddaLibrarySymbol("qpx_SpinDrive"));
    return spin && spin(handle_, up ? 1 : 0) == 0;
}

int32_t CdReader::maxSpeed(int32_t index) {
    using GetMax = int32_t (*)(int32_t, int32_t*);
    static const auto get =
        reinterpret_cast<GetMax>(platform::cdda::cddaLibrarySymbol("qpx_GetMaxSpeed"));
    int32_t x = 0;
    // 0 when the symbol is missing or the call fails; index goes straight to the library, not
    // through the handle.
    return get && get(index, &x) == 0 ? x : 0;
}

void CdReader::setRange(uint32_t startMsf, uint32_t lengthMsf) {
    refuseWhileOpen();
    // lengthMsf is a track's frame count - 1: the frame at Start + Length
    // belongs to the track and is played too.
    startFrame_ = discinfo::msfToFrames(startMsf) - 150;
    endFrame_ = startFrame_ + discinfo::msfToFrames(lengthMsf) + 1;
}

void CdReader::setFrameRange(int32_t startFrame, int32_t endFrame) {
    refuseWhileOpen();
    startFrame_ = startFrame;
    // An end before the start becomes an empty range, and serveBytes then reads nothing.
    endFrame_ = std::max(startFrame, endFrame);
}

bool CdReader::setSpeed(uint16_t speed) {
    refuseWhileOpen();
    // speed_ is stored even when the library refuses it; the return tells which.
    speed_ = speed;
    return platform::cdda::cddaLibrary().cdda_SetSpeed(handle_, speed) == 0;
}

void CdReader::lockMedia(bool lock) {
    check(platform::cdda::cddaLibrary().cdda_LockMedia(handle_, lock ? 1 : 0));
}

void CdReader::loadMedia(bool load) {
    check(platform::cdda::cddaLibrary().cdda_LoadMedia(handle_, load ? 1 : 0));
}

void CdReader::stopAudio() {
    check(platform::cdda::cddaLibrary().cdda_StopAudio(handle_));
}

void CdReader::changeFormat(const WaveFormat* format) {
    // Only a different non-null pointer is compared; the reader's own format passes at once.
    if (format && format != this->format()) {
        WaveFormat own{};
        makePcmFormat(own, 16, 2, 44100);
        // The compare is byte for byte over the whole struct, against a zero-initialised copy
        // built the same way.
        if (std::memcmp(format, &own, sizeof own) != 0)
            throw CdReaderError("It's not allowed to change the WaveFormat");
    }
    StreamComponent::changeFormat(format);
}

void CdReader::open() {
    // The base opens first; a second open returns without reallocating or reopening the drive.
    StreamComponent::open();
    if (copyOpen_) return;
    stopAudio();
    // One block's worth of chunk buffer, zero-filled, and one bad-frame flag per frame of a block:
    // a block count of 26 gives 61568 bytes.
    const size_t bytes = static_cast<size_t>(blockCount_) * kChunkFrameBytes;
    chunkBuffer_.reset(new char[bytes]());
    badFrames_.reset(new uint8_t[static_cast<size_t>(blockCount_)]());
    chunkBytes_ = chunkPos_ = 0;
    currentFrame_ = startFrame_;
    // The close result is ignored so that a device not open does not fail the open; the device is
    // then reopened in mode 1 for the copy.
    platform::cdda::cddaLibrary().cdda_CloseDevice(handle_);
    check(platform::cdda::cddaLibrary().cdda_OpenDevice(handle_, 1));
    // Only the default speed is ever asked for; a drive that refuses it plays on.
    const uint16_t speed = ignoreSpeed_ ? 65535 : speed_;
    speed_ = speed;
    // The result is ignored: a refused speed does not stop the copy.
    platform::cdda::cddaLibrary().cdda_SetSpeed(handle_, speed);
    copyOpen_ = true;
}

void CdReader::close() {
    if (copyOpen_) {
        // Cleared before the library call, so a throwing close still leaves the reader closed and
        // the destructor does not retry.
        copyOpen_ = false;
        chunkBuffer_.reset();
        badFrames_.reset();
        chunkBytes_ = chunkPos_ = 0;
        check(platform::cdda::cddaLibrary().cdda_CloseDevice(handle_));
        if (deviceOpen_) check(platform::cdda::cddaLibrary().cdda_OpenDevice(handle_, 0));
    }
    StreamComponent::close();
}

void CdReader::start() {
    // Only the first start of an open copy sets it up; each start resets the chunk, the read
    // position and the concealment state so that reading begins cleanly at startFrame_.
    if (copyOpen_ && !copying_) {
        chunkBytes_ = chunkPos_ = 0;
        currentFrame_ = startFrame_;
        badRun_ = 0;
        lastSample_[0] = lastSample_[1] = 0;
        fadeInPending_ = false;
        lockMedia(true);
        // Read care is applied only in Sync mode and only when the library exports the call.
        if (readMode_ == ReadMode::Sync && setReadCareFunction())
            check(setReadCareFunction()(handle_, static_cast<int32_t>(readCare_)));
        // Burst and Sync copies are set up here for the whole range; Normal mode sets nothing up
        // and passes frame addresses on each read.
        if (readMode_ == ReadMode::Burst)
            check(platform::cdda::cddaLibrary().cdda_InitBurstCopy(
                handle_, blockCount_, startFrame_, endFrame_ - startFrame_));
        else if (readMode_ == ReadMode::Sync)
            check(platform::cdda::cddaLibrary().cdda_InitSyncCopy(handle_, blockCount_, startFrame_,
                                                                  endFrame_ - startFrame_));
        // Set only after the setup calls return, so a throwing setup leaves serveBytes returning
        // 0.
        copying_ = true;
    }
    StreamComponent::start();
}

void CdReader::stop() {
    if (copyOpen_ && copying_) {
        // Cleared before the copy is ended, so a read failing underneath it does not raise.
        copying_ = false;
        lockMedia(false);
        if (readMode_ == ReadMode::Burst)
            check(platform::cdda::cddaLibrary().cdda_DoneBurstCopy(handle_));
        else if (readMode_ == ReadMode::Sync)
            check(platform::cdda::cddaLibrary().cdda_DoneSyncCopy(handle_));
    }
    StreamComponent::stop();
}

void CdReader::pull(AudioBlock* hdr, bool& moreBuffers) {
    // Up to capacity bytes are asked for; fewer come back at the range's end or after a stop.
    hdr->length = static_cast<uint32_t>(readBytes(hdr->data, static_cast<int32_t>(hdr->capacity)));
    // More buffers follow while frames remain on the drive or bytes of a read chunk are still
    // unserved.
    moreBuffers = currentFrame_ < endFrame_ || chunkPos_ < chunkBytes_;
}

int32_t CdReader::readBytes(char* dest, int32_t bytes) {
    if (!copyOpen_) return 0;
    // Both callbacks run around every serve while the copy is open, even one that yields no bytes.
    if (onDataRead) onDataRead(this);
    const int32_t served = serveBytes(dest, bytes);
    if (onDataReadEnd) onDataReadEnd(this);
    return served;
}

int32_t CdReader::serveBytes(char* p, int32_t n) {
    // Nothing is served until start() has begun the copy.
    if (!copyOpen_ || !copying_) return 0;
    int32_t remaining = n;
    // Bytes left over in the chunk from the previous call go out first.
    if (chunkBytes_ > chunkPos_) {
        const int32_t k = std::min(remaining, chunkBytes_ - chunkPos_);
        std::memcpy(p, chunkBuffer_.get() + chunkPos_, static_cast<size_t>(k));
        p += k;
        remaining -= k;
        chunkPos_ += k;
    }
    while (remaining > 0 && copying_ && currentFrame_ < endFrame_) {
        // A whole block, or what remains of the range: block count 26, frame 90, end 100 gives 10
        // frames, 23520 bytes.
        const int32_t frames =
            currentFrame_ + blockCount_ > endFrame_ ? endFrame_ - currentFrame_ : blockCount_;
        const int32_t chunk = frames * kFrameBytes;
        // A block that fits goes straight into the caller's buffer without a copy.
        if (remaining >= chunk) {
            readFrames(currentFrame_, p, frames);
            p += chunk;
            remaining -= chunk;
        } else {
            // Otherwise the block is read into the chunk buffer and only its first remaining bytes
            // go out; the rest waits for the next call, and remaining drops to 0, ending the loop.
            readFrames(currentFrame_, chunkBuffer_.get(), frames);
            chunkBytes_ = chunk;
            chunkPos_ = std::min(remaining, chunk);
            std::memcpy(p, chunkBuffer_.get(), static_cast<size_t>(chunkPos_));
            p += chunkPos_;
            remaining -= chunkPos_;
        }
        // currentFrame_ counts frames read from the drive, not frames served, which is why pull
        // also checks the chunk.
        currentFrame_ += frames;
    }
    return n - remaining;
}

void CdReader::readFrames(int32_t frame, char* dest, int32_t frames) {
    int32_t rc;
    // Burst and Sync read the next block of the copy set up in start; only Normal passes the frame
    // address.
    switch (readMode_) {
    case ReadMode::Burst:
        rc = platform::cdda::cddaLibrary().cdda_ReadAudioBurst(handle_, dest);
        break;
    case ReadMode::Sync:
        rc = platform::cdda::cddaLibrary().cdda_ReadAudioSync(handle_, dest);
        break;
    default:
        rc = platform::cdda::cddaLibrary().cdda_ReadAudio(handle_, dest, frame, frames);
        break;
    }
    // After a Stop from the main thread the copy may have ended under the
    // read; what it left in dest no longer matters.
    if (rc != 0 && copying_) raise(rc);
    // Reports are taken only for Burst and Sync reads that succeeded.
    if (rc == 0 && readMode_ != ReadMode::Normal) takeReport(frame, dest, frames);
    const int32_t volume = copyVolume_.load();
    // Scaling runs after concealment, so concealed samples are scaled as well.
    if (volume != 16384) scalePcm(format(), dest, frames * kFrameBytes, volume, volume);
}

int32_t CdReader::trackOf(int32_t frame) const {
    // Capped at 99 tracks; scanning down returns the last track starting at or before frame, and 0
    // for a frame before every track.
    const int32_t n = std::min<int32_t>(tracks_.toc.count, kTracks - 1);
    for (int32_t i = n - 1; i >= 0; --i)
        if (frame >= tracks_.toc.tracks[i].startFrame) return i;
    return 0;
}

void CdReader::takeReport(int32_t frame, char* dest, int32_t frames) {
    const GetReadReport report = readReportFunction();
    // Without the symbol, the flag buffer or a report, the block is left as read, and the
    // concealment state and lastSample_ are kept.
    if (!report || !badFrames_) return;
    QpxReadReport r{};
    if (report(handle_, &r, badFrames_.get(), frames) != 0) return;
    const bool counted = r.jitterCorrected || r.readsRetried || r.sectorsRepaired;
    if (counted) {
        // These group counts go to the track of the block's first frame, even when the block
        // crosses into the next track.
        std::atomic<int32_t>* c = &counts_[static_cast<size_t>(trackOf(frame)) * kCounts];
        c[0].fetch_add(r.jitterCorrected, std::memory_order_relaxed);
        c[1].fetch_add(r.readsRetried, std::memory_order_relaxed);
        c[2].fetch_add(r.sectorsRepaired, std::memory_order_relaxed);
    }
    auto* samples = reinterpret_cast<int16_t*>(dest);
    // Stereo samples in the block: 26 frames give 15288.
    const int32_t total = frames * kSamplesPerFrame;
    if (r.sectorsUnreadable == 0) {
        // A clean block ends any bad run and pays a fade-in still owed, over an empty bad range.
        badRun_ = 0;
        if (fadeInPending_) conceal(samples, total, 0, 0);
    } else {
        // Walks the flags, taking each stretch of consecutive bad frames as [i, end).
        for (int32_t i = 0; i < frames;) {
            if (!badFrames_[static_cast<size_t>(i)]) {
                badRun_ = 0;
                ++i;
                continue;
            }
            int32_t end = i;
            while (end < frames && badFrames_[static_cast<size_t>(end)])
                ++end;
            // The error text is fetched only when a bad run begins, so a throw reports the run's
            // first error.
            if (badRun_ == 0 && platform::cdda::cddaLibrary().cdda_GetErrorText(
                                    r.firstError, badRunText_, sizeof badRunText_) != 0)
                badRunText_[0] = 0;
            // The run carries across blocks until a good frame resets it; reaching
            // kMaxConcealedRun frames throws instead of concealing.
            badRun_ += end - i;
            if (badRun_ >= kMaxConcealedRun) {
                badRunText_[sizeof badRunText_ - 1] = 0;
                throw CdReaderError(badRunText_);
            }
            // Each bad frame counts against its own track, and slot 4 takes, once per track, the
            // offset within the track of its first concealed frame.
            for (int32_t f = i; f < end; ++f) {
                const int32_t at = frame + f;
                const int32_t t = trackOf(at);
                std::atomic<int32_t>* c = &counts_[static_cast<size_t>(t) * kCounts];
                c[3].fetch_add(1, std::memory_order_relaxed);
                int32_t none = -1;
                c[4].compare_exchange_strong(none, at - tracks_.toc.tracks[t].startFrame,
                                             std::memory_order_relaxed);
            }
            conceal(samples, total, i * kSamplesPerFrame, end * kSamplesPerFrame);
            i = end;
        }
    }
    // The block's last stereo sample, after concealment, becomes the left edge for a gap that
    // opens the next block.
    lastSample_[0] = samples[2 * (total - 1)];
    lastSample_[1] = samples[2 * (total - 1) + 1];
    // Called only when some count changed or a frame was concealed.
    if ((counted || r.sectorsUnreadable) && onReadCountsChanged) onReadCountsChanged();
}

// samples: count stereo samples of a chunk; [badFrom, badTo) could not be
// read (empty: only a fade-in still owed from the chunk before).
void CdReader::conceal(int16_t* samples, int32_t count, int32_t badFrom, int32_t badTo) {
    // A run that ended the last chunk in silence: the good samples that
    // open this one fade in.
    if (fadeInPending_ && (badFrom > 0 || badTo <= badFrom)) {
        // A gap opening the block at sample 0 skips this, and the flag keeps the gap starting from
        // silence; otherwise the ramp runs up to the gap or over the whole block, at most
        // kConcealFadeSamples.
        const int32_t n = std::min(kConcealFadeSamples, badTo <= badFrom ? count : badFrom);
        for (int32_t k = 0; k < n; ++k)
            for (int c = 0; c < 2; ++c)
                samples[2 * k + c] =
                    static_cast<int16_t>(samples[2 * k + c] * (k + 1) / (kConcealFadeSamples + 1));
        fadeInPending_ = false;
    }
    // An empty range only paid the fade-in.
    if (badTo <= badFrom) return;
    const int32_t len = badTo - badFrom;
    for (int c = 0; c < 2; ++c) {
        // The left edge is the sample before the gap, or the previous block's last sample, or 0
        // when that block ended faded to silence.
        const int32_t before =
            badFrom > 0 ? samples[2 * (badFrom - 1) + c] : (fadeInPending_ ? 0 : lastSample_[c]);
        if (badTo < count) {
            // The sample after is here: a straight line across the gap.
            const int32_t after = samples[2 * badTo + c];
            // Worked: before 100, after 400, a gap of 2 gives 200 and 300.
            for (int32_t k = 0; k < len; ++k)
                samples[2 * (badFrom + k) + c] =
                    static_cast<int16_t>(before + (after - before) * (k + 1) / (len + 1));
        } else {
            // The read ends inside the gap: fade out to silence, and the
            // next chunk fades in.
            for (int32_t k = 0; k < len; ++k)
                samples[2 * (badFrom + k) + c] = static_cast<int16_t>(
                    k < kConcealFadeSamples
                        ? before * (kConcealFadeSamples - k) / (kConcealFadeSamples + 1)
                        : 0);
        }
    }
    // A fade-in is owed to the next block only when the gap ran to this block's end.
    fadeInPending_ = badTo >= count;
}

} // namespace stream
