// SPDX-License-Identifier: MIT
// The 74-minute disc image the reading and playing benchmarks share: made
// once per run in $TMPDIR, silent and sparse unless OPAL_BENCH_TONES is set
// (then the synthetic tunes, 783 MB written out), read once so that every
// benchmark finds it in the page cache, and added to the CD library as an
// image drive. Removed again when the run ends.
#pragma once

#include "libqpxdae/DiscImage.h"
#include "platform/cdda/qpxdae.h"
#include "stream/CdReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace benchimage {

constexpr int32_t k74Minutes = 74 * 4500;

struct Image {
    std::string dir, cue, bin;
    int32_t drive = -1;

    explicit Image(int tracks) {
        std::string templ = (std::filesystem::temp_directory_path() / "opal-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        dir = templ;
        cue = dir + "/74min.cue";
        bin = libqpxdae::binPathFor(cue);
        libqpxdae::DiscLayout layout;
        for (int i = 0; i < tracks; ++i)
            layout.starts.push_back(150 + i * (k74Minutes / tracks));
        layout.leadout = 150 + k74Minutes;
        layout.silent = std::getenv("OPAL_BENCH_TONES") == nullptr;
        libqpxdae::writeDiscImage(cue, layout);
        if (const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            std::vector<char> buf(1 << 20);
            while (::read(fd, buf.data(), buf.size()) > 0) {
            }
            ::close(fd);
        }
        if (!platform::cdda::loadCddaLibrary())
            throw std::runtime_error("Unable to load " + platform::cdda::cddaLibraryName());
        auto add = reinterpret_cast<decltype(&qpx_AddImageDrive)>(
            platform::cdda::cddaLibrarySymbol("qpx_AddImageDrive"));
        drive = add(cue.c_str());
    }
    ~Image() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

} // namespace benchimage
