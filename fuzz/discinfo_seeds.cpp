// SPDX-License-Identifier: MIT
// Writes the disc-information files of the test entries into the folder
// given: every entry under the entries folder (tests/data/cddb-entries),
// saved as the lookup saves it, then a file as an editor may leave it.
#include "discinfo/CddbEntry.h"
#include "discinfo/DiscInfoFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_discinfo_seeds ENTRIES DIR\n");
        return 2;
    }
    ::setenv("OPAL_DATA_DIR", argv[2], 1);
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file() || e.path().extension() == ".md") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        int tracks = 0;
        while (!discinfo::cddbEntryValue(lines, "TTITLE" + std::to_string(tracks)).empty())
            ++tracks;
        discinfo::saveDiscInfo("seed" + std::to_string(n++),
                               discinfo::cddbEntryValue(lines, "DTITLE"),
                               discinfo::cddbTrackTitles(lines, tracks), "150 20000 35000");
    }
    std::ofstream(std::string(argv[2]) + "/edited.cddb", std::ios::binary)
        << "; kept by hand\r\n[title]\r\n title = \" Spaced \"\r\n[Tracks]\r\nTrack2=Third\r\n"
           "Track0=First = one\r\ntrack1=\r\nTrack0=again\r\n[Other]\r\nx=y\r\n";
    return 0;
}
