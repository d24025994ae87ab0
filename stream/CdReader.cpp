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

namespace {

constexpr int32_t kFrameBytes = 2352;
constexpr int32_t kChunkFrameBytes = 2368;

// The "/G" switch of the command line, from the kernel's copy of it.
bool CommandLineHasGSwitch() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = all.find('\0'); // skip the program
    while (pos != std::string::npos && pos + 1 < all.size()) {
        const size_t end = all.find('\0', pos + 1);
        std::string arg =
            all.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        std::transform(arg.begin(), arg.end(), arg.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        if (arg == "/G" || arg == "-G") return true;
        pos = end;
    }
    return false;
}

} // namespace

// ---- Device list -----------------------------------------------------------

TMMCDDeviceInfo& TMMCDDeviceList::Items(int32_t index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return *FItems[static_cast<size_t>(index)];
}

const TMMCDDeviceInfo& TMMCDDeviceList::Items(int32_t index) const {
    return const_cast<TMMCDDeviceList*>(this)->Items(index);
}

// ---- Reader ------------------------------------------------------------------

TMMCDReader::TMMCDReader() {
    WAVEFORMATEX format{};
    BuildPCMFormat(format, 16, 2, 44100);
    TMMDSPComponent::ChangePWaveFormat(&format);

    if (!LoadCDDALibrary()) throw EMMCDDAError("Unable to load " + CDDALibraryName());
    FGSwitch = CommandLineHasGSwitch();
    int32_t error = CDDA_ERR_INIT_PENDING;
    uint8_t gswitch = FGSwitch ? 1 : 0;
    FCDDAHandle = CDDA().cdda_Init(&error, &gswitch);
    if (error != 0) Raise(error);

    FCDText = std::make_unique<TMMCDTextInfo>();

    const int32_t n = CDDA().cdda_GetNumDevices(FCDDAHandle);
    for (int32_t i = 0; i < n; ++i) {
        char name[256] = {};
        char letter = 0;
        if (CDDA().cdda_GetDeviceName(FCDDAHandle, i, name, sizeof name) != 0) continue;
        if (CDDA().cdda_GetDriveLetter(FCDDAHandle, i, &letter) != 0) continue;
        name[sizeof name - 1] = 0;
        FDevices.Add({name, letter, dtAUTO});
    }
}

TMMCDReader::~TMMCDReader() {
    DestroyLinks();
    if (FCopyOpen) {
        try {
            Close();
        } catch (const std::exception&) {
            // A drive that fails to close cannot stop the reader from going.
        }
    }
    if (FCDText && CDDALibraryLoaded()) CDDA().cdda_FreeCDText(FCDDAHandle, &FCDText->Record);
    FCDText.reset();
    if (CDDALibraryLoaded()) CDDA().cdda_Done(&FCDDAHandle);
}

std::string TMMCDReader::ErrorText(int32_t code) const {
    char text[256] = {};
    if (CDDA().cdda_GetErrorText(code, text, sizeof text) != 0) text[0] = 0;
    text[sizeof text - 1] = 0;
    return text;
}

void TMMCDReader::Raise(int32_t code) const {
    throw EMMCDDAError(ErrorText(code));
}

void TMMCDReader::RefuseWhileOpen() const {
    if (FCopyOpen) throw EMMCDDAError(MMErrorText(60));
}

void TMMCDReader::SetBlockCount(int32_t value) {
    RefuseWhileOpen();
    FBlockCount = std::max(value, 1);
}

void TMMCDReader::SetCopyMode(TMMCDCopyMode value) {
    RefuseWhileOpen();
    FCopyMode = value;
}

void TMMCDReader::SetDeviceID(TMMDeviceId value) {
    RefuseWhileOpen();
    if (value == FDeviceID) return;
    Check(CDDA().cdda_SetDeviceID(FCDDAHandle, value));
    // A drive the library knows but the list skipped raises the list-index error.
    Check(CDDA().cdda_SetDeviceType(FCDDAHandle, FDevices.Items(value).DeviceType, 0));
    FSpeeds.Items.clear();
    FSpeeds.Items.emplace_back("Default", 65535);
    FDeviceID = value;
}

std::string TMMCDReader::DeviceName() const {
    if (FDeviceID < 0 || FDeviceID >= FDevices.Count()) return MMErrorText(61);
    return FDevices.Items(FDeviceID).Name;
}

std::string TMMCDReader::DriveLetter() const {
    if (FDeviceID < 0 || FDeviceID >= FDevices.Count()) return MMErrorText(61);
    return std::string(1, FDevices.Items(FDeviceID).DriveLetter);
}

TCDDeviceType TMMCDReader::DeviceType() const {
    if (FDeviceID < 0 || FDeviceID >= FDevices.Count()) return dtAUTO;
    return FDevices.Items(FDeviceID).DeviceType;
}

void TMMCDReader::SetDeviceType(TCDDeviceType value) {
    Check(CDDA().cdda_SetDeviceType(FCDDAHandle, value, 0));
    if (FDeviceID >= 0 && FDeviceID < FDevices.Count())
        FDevices.Items(FDeviceID).DeviceType = value;
}

void TMMCDReader::SetCopyVolume(int32_t value) {
    FCopyVolume = std::clamp(value, 0, 32768);
}

void TMMCDReader::SetIgnoreSpeed(bool value) {
    if (value == FIgnoreSpeed) return;
    RefuseWhileOpen();
    FIgnoreSpeed = value;
}

void TMMCDReader::OpenDevice() {
    Check(CDDA().cdda_OpenDevice(FCDDAHandle, 0));
    FDeviceOpen = true;
}

void TMMCDReader::CloseDevice() {
    Check(CDDA().cdda_CloseDevice(FCDDAHandle));
    FDeviceOpen = false;
}

bool TMMCDReader::DeviceReady() {
    const int32_t rc = CDDA().cdda_GetDeviceReady(FCDDAHandle);
    FLastErrorText = rc == 0 ? std::string() : ErrorText(rc);
    return rc == 0;
}

int32_t TMMCDReader::DeviceStatus() {
    switch (CDDA().cdda_GetDeviceStatus(FCDDAHandle)) {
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

bool TMMCDReader::ReadTOC() {
    FTOCValid = false;
    if (DeviceReady()) {
        const int32_t rc = CDDA().cdda_ReadTOC(FCDDAHandle, &FTracks.TOC);
        FLastErrorText = rc == 0 ? std::string() : ErrorText(rc);
        FTOCValid = rc == 0;
    }
    return FTOCValid;
}

uint32_t TMMCDReader::DiscIdentity() const {
    const int32_t n = TrackCount();
    if (n <= 0) return 0;
    const int32_t count = std::min(n, 100);
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = FTracks.TOC.Tracks[i].StartMSF;
        sum += static_cast<uint32_t>(MSFMinute(s)) * 65536u +
               static_cast<uint32_t>(MSFSecond(s)) * 256u + static_cast<uint32_t>(MSFFrame(s));
    }
    if (n < 4) {
        const TMMCDTrack& last = FTracks.TOC.Tracks[n - 1];
        sum += static_cast<uint32_t>(MSFToFrames(last.StartMSF) + MSFToFrames(last.LengthMSF) + 1);
    }
    return sum;
}

void TMMCDReader::SetRange(uint32_t StartMSF, uint32_t LengthMSF) {
    RefuseWhileOpen();
    // LengthMSF is a track's frame count - 1: the frame at Start + Length
    // belongs to the track and is played too.
    FStartFrame = MSFToFrames(StartMSF) - 150;
    FEndFrame = FStartFrame + MSFToFrames(LengthMSF) + 1;
}

void TMMCDReader::SetFrameRange(int32_t StartFrame, int32_t EndFrame) {
    RefuseWhileOpen();
    FStartFrame = StartFrame;
    FEndFrame = std::max(StartFrame, EndFrame);
}

bool TMMCDReader::SetSpeed(uint16_t speed) {
    RefuseWhileOpen();
    FSpeed = speed;
    return CDDA().cdda_SetSpeed(FCDDAHandle, speed) == 0;
}

void TMMCDReader::LockMedia(bool lock) {
    Check(CDDA().cdda_LockMedia(FCDDAHandle, lock ? 1 : 0));
}

void TMMCDReader::LoadMedia(bool load) {
    Check(CDDA().cdda_LoadMedia(FCDDAHandle, load ? 1 : 0));
}

void TMMCDReader::StopAudio() {
    Check(CDDA().cdda_StopAudio(FCDDAHandle));
}

void TMMCDReader::ChangePWaveFormat(const WAVEFORMATEX* format) {
    if (format && format != GetPWaveFormat()) {
        WAVEFORMATEX own{};
        BuildPCMFormat(own, 16, 2, 44100);
        if (std::memcmp(format, &own, sizeof own) != 0)
            throw EMMCDDAError("It's not allowed to change the WaveFormat");
    }
    TMMDSPComponent::ChangePWaveFormat(format);
}

void TMMCDReader::Open() {
    TMMDSPComponent::Open();
    if (FCopyOpen) return;
    StopAudio();
    const size_t bytes = static_cast<size_t>(FBlockCount) * kChunkFrameBytes;
    FChunkBuffer.reset(new char[bytes]());
    FChunkBytes = FChunkPos = 0;
    FCurrentFrame = FStartFrame;
    CDDA().cdda_CloseDevice(FCDDAHandle);
    Check(CDDA().cdda_OpenDevice(FCDDAHandle, 1));
    // Only the default speed is ever asked for; a drive that refuses it plays on.
    const uint16_t speed = FIgnoreSpeed ? 65535 : FSpeed;
    FSpeed = speed;
    CDDA().cdda_SetSpeed(FCDDAHandle, speed);
    FCopyOpen = true;
}

void TMMCDReader::Close() {
    if (FCopyOpen) {
        FCopyOpen = false;
        FChunkBuffer.reset();
        FChunkBytes = FChunkPos = 0;
        Check(CDDA().cdda_CloseDevice(FCDDAHandle));
        if (FDeviceOpen) Check(CDDA().cdda_OpenDevice(FCDDAHandle, 0));
    }
    TMMDSPComponent::Close();
}

void TMMCDReader::Start() {
    if (FCopyOpen && !FCopying) {
        FChunkBytes = FChunkPos = 0;
        FCurrentFrame = FStartFrame;
        LockMedia(true);
        if (FCopyMode == cmBurst)
            Check(CDDA().cdda_InitBurstCopy(FCDDAHandle, FBlockCount, FStartFrame,
                                            FEndFrame - FStartFrame));
        else if (FCopyMode == cmSync)
            Check(CDDA().cdda_InitSyncCopy(FCDDAHandle, FBlockCount, FStartFrame,
                                           FEndFrame - FStartFrame));
        FCopying = true;
    }
    TMMDSPComponent::Start();
}

void TMMCDReader::Stop() {
    if (FCopyOpen && FCopying) {
        FCopying = false;
        LockMedia(false);
        if (FCopyMode == cmBurst)
            Check(CDDA().cdda_DoneBurstCopy(FCDDAHandle));
        else if (FCopyMode == cmSync)
            Check(CDDA().cdda_DoneSyncCopy(FCDDAHandle));
    }
    TMMDSPComponent::Stop();
}

void TMMCDReader::BufferLoad(PWaveHdr hdr, bool& moreBuffers) {
    hdr->dwBytesRecorded =
        static_cast<uint32_t>(ReadBytes(hdr->lpData, static_cast<int32_t>(hdr->dwBufferLength)));
    moreBuffers = FCurrentFrame < FEndFrame || FChunkPos < FChunkBytes;
}

int32_t TMMCDReader::ReadBytes(char* dest, int32_t bytes) {
    if (!FCopyOpen) return 0;
    if (OnDataRead) OnDataRead(this);
    const int32_t served = ServeBytes(dest, bytes);
    if (OnDataReadEnd) OnDataReadEnd(this);
    return served;
}

int32_t TMMCDReader::ServeBytes(char* p, int32_t n) {
    if (!FCopyOpen || !FCopying) return 0;
    int32_t remaining = n;
    if (FChunkBytes > FChunkPos) {
        const int32_t k = std::min(remaining, FChunkBytes - FChunkPos);
        std::memcpy(p, FChunkBuffer.get() + FChunkPos, static_cast<size_t>(k));
        p += k;
        remaining -= k;
        FChunkPos += k;
    }
    while (remaining > 0 && FCopying && FCurrentFrame < FEndFrame) {
        const int32_t frames =
            FCurrentFrame + FBlockCount > FEndFrame ? FEndFrame - FCurrentFrame : FBlockCount;
        const int32_t chunk = frames * kFrameBytes;
        if (remaining >= chunk) {
            ReadFrames(FCurrentFrame, p, frames);
            p += chunk;
            remaining -= chunk;
        } else {
            ReadFrames(FCurrentFrame, FChunkBuffer.get(), frames);
            FChunkBytes = chunk;
            FChunkPos = std::min(remaining, chunk);
            std::memcpy(p, FChunkBuffer.get(), static_cast<size_t>(FChunkPos));
            p += FChunkPos;
            remaining -= FChunkPos;
        }
        FCurrentFrame += frames;
    }
    return n - remaining;
}

void TMMCDReader::ReadFrames(int32_t frame, char* dest, int32_t frames) {
    int32_t rc;
    switch (FCopyMode) {
    case cmBurst:
        rc = CDDA().cdda_ReadAudioBurst(FCDDAHandle, dest);
        break;
    case cmSync:
        rc = CDDA().cdda_ReadAudioSync(FCDDAHandle, dest);
        break;
    default:
        rc = CDDA().cdda_ReadAudio(FCDDAHandle, dest, frame, frames);
        break;
    }
    // After a Stop from the main thread the copy may have ended under the
    // read; what it left in dest no longer matters.
    if (rc != 0 && FCopying) Raise(rc);
    const int32_t volume = FCopyVolume.load();
    if (volume != 16384) ScalePCM(GetPWaveFormat(), dest, frames * kFrameBytes, volume, volume);
}
