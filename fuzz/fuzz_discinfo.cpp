// SPDX-License-Identifier: MIT
// Feeds arbitrary files to the disc-information reader (the INI reader
// under it). Besides the sanitizers it checks that a file's titles, once
// read, are written and read back unchanged (control characters aside,
// which the writer turns into spaces), and that no more tracks than a disc
// can have come out of any file.
#include "discinfo/DiscInfoFile.h"
#include "platform/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace discinfo;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string& folder() {
    static const std::string dir = [] {
        // In memory: every save is synced, which on a disk would hold
        // each run up for milliseconds.
        char tmpl[] = "/dev/shm/opal-fuzz-discinfo-XXXXXX";
        check(::mkdtemp(tmpl) != nullptr);
        ::setenv("OPAL_DATA_DIR", tmpl, 1);
        // Not folder(): its string is gone by the time exit handlers run.
        std::atexit([] { std::filesystem::remove_all(std::getenv("OPAL_DATA_DIR")); });
        return std::string(tmpl);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    folder();
    const std::string file = discInfoFileName("1234abcd");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const DiscTitles first = loadDiscInfo("1234abcd");
    check(first.tracks.size() <= static_cast<size_t>(kMaxDiscTracks));
    platform::readIniKeys("Tracks", file);
    platform::readIniString("Title", "Title", "", file);

    ::unlink(file.c_str());
    saveDiscInfo("1234abcd", first.title, first.tracks);
    const DiscTitles again = loadDiscInfo("1234abcd");
    check(again.title == cleanDiscText(first.title));
    check(again.tracks.size() == first.tracks.size());
    for (size_t i = 0; i < first.tracks.size(); ++i)
        check(again.tracks[i] == cleanDiscText(first.tracks[i]));
    return 0;
}
