// SPDX-License-Identifier: MIT
// Shared by the CD tests: scratch folders, images, the simulated drive.
#pragma once

#include "libqpxdae/DiscImage.h"
#include "platform/cdda/qpxdae.h"

#include <string>
#include <vector>

namespace cddatest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::vector<uint8_t> readAll(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// The bytes DiscSynth gives for frames lsn .. lsn + count - 1.
std::vector<uint8_t> synthFrames(const libqpxdae::DiscLayout& layout, int32_t lsn, int32_t count);
// The frame address stamped into a frame (see DiscSynth.h).
int32_t stampOf(const uint8_t* frame);

// The library's extras, looked up in the loaded library (loads it).
struct Extras {
    decltype(&qpx_AddImageDrive) addImageDrive;
    decltype(&qpx_GetDevicePath) getDevicePath;
    decltype(&qpxsim_AddDrive) simAddDrive;
    decltype(&qpxsim_Command) simCommand;
    decltype(&qpxsim_ReadCount) simReadCount;
    decltype(&qpxsim_Blocked) simBlocked;
    decltype(&qpx_GetMediaStamp) getMediaStamp;
    decltype(&qpx_SpinDrive) spinDrive;
    decltype(&qpx_GetMaxSpeed) getMaxSpeed;
    decltype(&qpx_SetReadCare) setReadCare;
    decltype(&qpx_GetReadReport) getReadReport;
};
const Extras& lib();

// A new simulated drive holding the disc of layout; returns its index.
int32_t addSimDrive(const libqpxdae::DiscLayout& layout);
// "disc 150,15150/57851 data=2" for a layout.
std::string discCommand(const libqpxdae::DiscLayout& layout);

} // namespace cddatest
