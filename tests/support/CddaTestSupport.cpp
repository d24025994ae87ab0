// SPDX-License-Identifier: MIT
#include "tests/support/CddaTestSupport.h"

#include "platform/cdda/CddaLoader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

using namespace libqpxdae;
using namespace platform::cdda;

namespace cddatest {

// mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder, so
// path_ holds the real name only after the call succeeds; a failure throws before path_ is set.
TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "opal-cdda-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

// The error_code overload of remove_all is used so a folder that cannot be removed is left behind
// quietly instead of throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Frames are rendered back to back, frame i at offset i * kFrameBytes, so a count of 0 gives an
// empty vector.
std::vector<uint8_t> synthFrames(const libqpxdae::DiscLayout& layout, int32_t lsn, int32_t count) {
    const libqpxdae::DiscSynth synth(layout);
    std::vector<uint8_t> out(static_cast<size_t>(count) * libqpxdae::kFrameBytes);
    for (int32_t i = 0; i < count; ++i)
        synth.renderFrame(lsn + i, out.data() + static_cast<size_t>(i) * libqpxdae::kFrameBytes);
    return out;
}

// Bit b of the stamp is the low bit of int16 sample 2b, so the first 64 samples (128 bytes) carry
// 32 bits; e.g. low bits set only in samples 0 and 2 give 3.
int32_t stampOf(const uint8_t* frame) {
    const auto* s = reinterpret_cast<const int16_t*>(frame);
    uint32_t v = 0;
    for (int b = 0; b < 32; ++b)
        v |= static_cast<uint32_t>(s[2 * b] & 1) << b;
    return static_cast<int32_t>(v);
}

// The function-local static is built once, on first call; if building it throws, the next call
// tries again.
const Extras& lib() {
    static const Extras extras = [] {
        if (!loadCddaLibrary()) throw std::runtime_error("Unable to load " + cddaLibraryName());
        Extras e{};
        e.addImageDrive =
            reinterpret_cast<decltype(e.addImageDrive)>(cddaLibrarySymbol("qpx_AddImageDrive"));
        e.getDevicePath =
            reinterpret_cast<decltype(e.getDevicePath)>(cddaLibrarySymbol("qpx_GetDevicePath"));
        e.simAddDrive =
            reinterpret_cast<decltype(e.simAddDrive)>(cddaLibrarySymbol("qpxsim_AddDrive"));
        e.simCommand =
            reinterpret_cast<decltype(e.simCommand)>(cddaLibrarySymbol("qpxsim_Command"));
        e.simReadCount =
            reinterpret_cast<decltype(e.simReadCount)>(cddaLibrarySymbol("qpxsim_ReadCount"));
        e.simBlocked =
            reinterpret_cast<decltype(e.simBlocked)>(cddaLibrarySymbol("qpxsim_Blocked"));
        e.getMediaStamp =
            reinterpret_cast<decltype(e.getMediaStamp)>(cddaLibrarySymbol("qpx_GetMediaStamp"));
        e.spinDrive = reinterpret_cast<decltype(e.spinDrive)>(cddaLibrarySymbol("qpx_SpinDrive"));
        e.getMaxSpeed =
            reinterpret_cast<decltype(e.getMaxSpeed)>(cddaLibrarySymbol("qpx_GetMaxSpeed"));
        e.setReadCare =
            reinterpret_cast<decltype(e.setReadCare)>(cddaLibrarySymbol("qpx_SetReadCare"));
        e.getReadReport =
            reinterpret_cast<decltype(e.getReadReport)>(cddaLibrarySymbol("qpx_GetReadReport"));
        // All eleven entry points must resolve, or the library is rejected as a whole.
        if (!e.addImageDrive || !e.getDevicePath || !e.simAddDrive || !e.simCommand ||
            !e.simReadCount || !e.simBlocked || !e.getMediaStamp || !e.spinDrive ||
            !e.getMaxSpeed || !e.setReadCare || !e.getReadReport)
            throw std::runtime_error("the library lacks its test extras");
        return e;
    }();
    return extras;
}

// Starts {150, 15150}, leadout 57851 and data {false, true} give "disc 150,15150/57851 data=2":
// data tracks are numbered from 1.
std::string discCommand(const libqpxdae::DiscLayout& layout) {
    std::string cmd = "disc ";
    for (size_t i = 0; i < layout.starts.size(); ++i)
        cmd += (i ? "," : "") + std::to_string(layout.starts[i]);
    cmd += "/" + std::to_string(layout.leadout);
    for (size_t i = 0; i < layout.data.size(); ++i)
        if (layout.data[i]) cmd += " data=" + std::to_string(i + 1);
    return cmd;
}

// The drive is added first and the disc is then described to it; any nonzero reply to the command
// throws.
int32_t addSimDrive(const libqpxdae::DiscLayout& layout) {
    const int32_t index = lib().simAddDrive();
    if (lib().simCommand(index, discCommand(layout).c_str()) != 0)
        throw std::runtime_error("the simulated drive refused " + discCommand(layout));
    return index;
}

} // namespace cddatest
