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
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

  private:
    std::string FPath;
};

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// The bytes DiscSynth gives for frames lsn .. lsn + count - 1.
std::vector<uint8_t> SynthFrames(const cdda::DiscLayout& layout, int32_t lsn, int32_t count);
// The frame address stamped into a frame (see DiscSynth.h).
int32_t StampOf(const uint8_t* frame);

// The library's extras, looked up in the loaded library (loads it).
struct Extras {
    decltype(&qpx_AddImageDrive) AddImageDrive;
    decltype(&qpx_GetDevicePath) GetDevicePath;
    decltype(&qpxsim_AddDrive) SimAddDrive;
    decltype(&qpxsim_Command) SimCommand;
    decltype(&qpxsim_ReadCount) SimReadCount;
};
const Extras& Lib();

// A new simulated drive holding the disc of layout; returns its index.
int32_t AddSimDrive(const cdda::DiscLayout& layout);
// "disc 150,15150/57851 data=2" for a layout.
std::string DiscCommand(const cdda::DiscLayout& layout);

} // namespace cddatest
