// SPDX-License-Identifier: MIT
#include "tests/support/CddaTestSupport.h"

#include "platform/cdda/CddaLoader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace cddatest {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "opal-cdda-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    FPath = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<uint8_t> SynthFrames(const cdda::DiscLayout& layout, int32_t lsn, int32_t count) {
    const cdda::DiscSynth synth(layout);
    std::vector<uint8_t> out(static_cast<size_t>(count) * cdda::kFrameBytes);
    for (int32_t i = 0; i < count; ++i)
        synth.RenderFrame(lsn + i, out.data() + static_cast<size_t>(i) * cdda::kFrameBytes);
    return out;
}

int32_t StampOf(const uint8_t* frame) {
    const auto* s = reinterpret_cast<const int16_t*>(frame);
    uint32_t v = 0;
    for (int b = 0; b < 32; ++b)
        v |= static_cast<uint32_t>(s[2 * b] & 1) << b;
    return static_cast<int32_t>(v);
}

const Extras& Lib() {
    static const Extras extras = [] {
        if (!LoadCDDALibrary()) throw std::runtime_error("Unable to load " + CDDALibraryName());
        Extras e{};
        e.AddImageDrive =
            reinterpret_cast<decltype(e.AddImageDrive)>(CDDALibrarySymbol("qpx_AddImageDrive"));
        e.GetDevicePath =
            reinterpret_cast<decltype(e.GetDevicePath)>(CDDALibrarySymbol("qpx_GetDevicePath"));
        e.SimAddDrive =
            reinterpret_cast<decltype(e.SimAddDrive)>(CDDALibrarySymbol("qpxsim_AddDrive"));
        e.SimCommand =
            reinterpret_cast<decltype(e.SimCommand)>(CDDALibrarySymbol("qpxsim_Command"));
        e.SimReadCount =
            reinterpret_cast<decltype(e.SimReadCount)>(CDDALibrarySymbol("qpxsim_ReadCount"));
        if (!e.AddImageDrive || !e.GetDevicePath || !e.SimAddDrive || !e.SimCommand ||
            !e.SimReadCount)
            throw std::runtime_error("the library lacks its test extras");
        return e;
    }();
    return extras;
}

std::string DiscCommand(const cdda::DiscLayout& layout) {
    std::string cmd = "disc ";
    for (size_t i = 0; i < layout.starts.size(); ++i)
        cmd += (i ? "," : "") + std::to_string(layout.starts[i]);
    cmd += "/" + std::to_string(layout.leadout);
    for (size_t i = 0; i < layout.data.size(); ++i)
        if (layout.data[i]) cmd += " data=" + std::to_string(i + 1);
    return cmd;
}

int32_t AddSimDrive(const cdda::DiscLayout& layout) {
    const int32_t index = Lib().SimAddDrive();
    if (Lib().SimCommand(index, DiscCommand(layout).c_str()) != 0)
        throw std::runtime_error("the simulated drive refused " + DiscCommand(layout));
    return index;
}

} // namespace cddatest
