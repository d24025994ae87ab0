// SPDX-License-Identifier: MIT
// The loader of the CD extraction library libqpxdae.so (platform/cdda/qpxdae.h),
// which the CD reader opens by name at run time. Process-wide.
#pragma once

#include "platform/cdda/qpxdae.h"

#include <functional>
#include <string>

namespace platform::cdda {

// The library's 34 entry points, looked up by name.
struct CddaFunctions {
    decltype(&::cdda_Version) cdda_Version;
    decltype(&::cdda_Init) cdda_Init;
    decltype(&::cdda_Done) cdda_Done;
    decltype(&::cdda_GetNumDevices) cdda_GetNumDevices;
    decltype(&::cdda_GetDeviceName) cdda_GetDeviceName;
    decltype(&::cdda_GetDriveLetter) cdda_GetDriveLetter;
    decltype(&::cdda_SetDeviceID) cdda_SetDeviceID;
    decltype(&::cdda_SetDeviceType) cdda_SetDeviceType;
    decltype(&::cdda_OpenDevice) cdda_OpenDevice;
    decltype(&::cdda_CloseDevice) cdda_CloseDevice;
    decltype(&::cdda_GetDeviceReady) cdda_GetDeviceReady;
    decltype(&::cdda_GetDeviceStatus) cdda_GetDeviceStatus;
    decltype(&::cdda_ReadTOC) cdda_ReadTOC;
    decltype(&::cdda_FreeCDText) cdda_FreeCDText;
    decltype(&::cdda_SetSpeed) cdda_SetSpeed;
    decltype(&::cdda_LockMedia) cdda_LockMedia;
    decltype(&::cdda_LoadMedia) cdda_LoadMedia;
    decltype(&::cdda_StopAudio) cdda_StopAudio;
    decltype(&::cdda_ReadAudio) cdda_ReadAudio;
    decltype(&::cdda_InitBurstCopy) cdda_InitBurstCopy;
    decltype(&::cdda_ReadAudioBurst) cdda_ReadAudioBurst;
    decltype(&::cdda_DoneBurstCopy) cdda_DoneBurstCopy;
    decltype(&::cdda_InitSyncCopy) cdda_InitSyncCopy;
    decltype(&::cdda_ReadAudioSync) cdda_ReadAudioSync;
    decltype(&::cdda_DoneSyncCopy) cdda_DoneSyncCopy;
    decltype(&::cdda_GetErrorText) cdda_GetErrorText;
    decltype(&::cdda_GetDeviceCaps) cdda_GetDeviceCaps;
    decltype(&::cdda_ReadCDText) cdda_ReadCDText;
    decltype(&::cdda_ReadISRC) cdda_ReadISRC;
    decltype(&::cdda_GetPosition) cdda_GetPosition;
    decltype(&::cdda_GetCurrentTrack) cdda_GetCurrentTrack;
    decltype(&::cdda_PlayAudio) cdda_PlayAudio;
    decltype(&::cdda_PauseAudio) cdda_PauseAudio;
    decltype(&::cdda_ResumeAudio) cdda_ResumeAudio;
};

// Loads libqpxdae.so once per process and looks up its functions; returns
// whether it is loaded. Looks first beside the running program
// (/proc/self/exe's folder), then where the installation puts it (lib/opal
// beside the program's bin folder), then on the system's library path. On failure the
// message hook is called with "Unable to load <file looked for>" (or "Cannot
// load CDDA Library !" when cdda_Version is missing). Main thread.
bool loadCddaLibrary();
// Whether loadCddaLibrary has succeeded (it is never unloaded).
bool cddaLibraryLoaded();
// The file name that was (or would be) loaded, for messages.
std::string cddaLibraryName();
// The entry points; valid once loadCddaLibrary returned true.
const CddaFunctions& cddaLibrary();
// Any other symbol of the loaded library (its qpx_* extras), or nullptr.
void* cddaLibrarySymbol(const char* name);
// Shown where the original showed a message box. Default: a line on stderr.
// The GUI installs its own; set it before the first reader is made.
void setCddaMessageHandler(std::function<void(const std::string&)> handler);

} // namespace platform::cdda
