// SPDX-License-Identifier: MIT
// Writes valid images into the folder given, each file starting with the
// fuzzer's kind byte: cue sheets (one track, three tracks with a pregap and a
// data track), a cdrdao toc file and NRG images of both footer versions (the
// second with CD-Text).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void save(const std::string& path, char kind, const std::string& body) {
    std::ofstream(path, std::ios::binary) << kind << body;
}

void put(std::string& s, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
}

void chunk(std::string& s, const char* id, const std::string& data) {
    s += id;
    put(s, data.size(), 4);
    s += data;
}

// A CD-Text block: disc and two track titles, then the three
// size-information packs that count them.
std::string cdText() {
    std::string block;
    auto pack = [&](int type, int number, const std::string& payload) {
        put(block, static_cast<uint64_t>(type), 1);
        put(block, static_cast<uint64_t>(number), 1);
        put(block, block.size() / 18, 1);
        put(block, 0, 1);
        block += payload;
        put(block, 0, 2);
    };
    pack(0x80, 0, std::string("Album\0One\0Tw", 12));
    pack(0x80, 2, std::string("o\0", 2) + std::string(10, '\0'));
    std::string info(36, '\0');
    info[1] = 1;
    info[2] = 2;
    info[4] = 2;  // packs of type 0x80
    info[19] = 3; // packs of type 0x8F
    info[20] = 4; // last sequence number of block 0
    info[28] = 9; // English
    for (int i = 0; i < 3; ++i)
        pack(0x8F, i, info.substr(static_cast<size_t>(i) * 12, 12));
    return block;
}

// Two audio tracks of 20 and 30 frames, then the chunk chain and the footer;
// the version 2 image carries CD-Text.
std::string nrg(bool v2) {
    const int frames[] = {20, 30};
    std::string s(static_cast<size_t>(50) * 2352, '\0');
    std::string cues;
    auto cue = [&](int mode, int track, int index, int32_t lba) {
        put(cues, static_cast<uint64_t>(mode), 1);
        put(cues, static_cast<uint64_t>(track), 1);
        put(cues, static_cast<uint64_t>(index), 1);
        put(cues, 0, 1);
        put(cues, static_cast<uint32_t>(lba), 4);
    };
    cue(1, 0, 0, -150);
    cue(1, 1, 0, -150);
    cue(1, 1, 1, 0);
    cue(1, 2, 0, 20);
    cue(1, 2, 1, 20);
    cue(1, 0xAA, 1, 50);
    const int width = v2 ? 8 : 4;
    std::string dao;
    put(dao, 0, 4);
    dao += std::string(14, '\0'); // catalogue number
    put(dao, 0, 2);               // table-of-contents type: audio
    put(dao, 1, 1);
    put(dao, 2, 1);
    uint64_t offset = 0;
    for (int f : frames) {
        dao += std::string(12, '\0'); // ISRC
        put(dao, 2352, 2);
        put(dao, 7, 1); // audio
        dao += std::string(3, '\0');
        put(dao, offset, width);
        put(dao, offset, width);
        offset += static_cast<uint64_t>(f) * 2352;
        put(dao, offset, width);
    }
    const uint64_t chain = s.size();
    chunk(s, v2 ? "CUEX" : "CUES", cues);
    chunk(s, v2 ? "DAOX" : "DAOI", dao);
    std::string sinf;
    put(sinf, 2, 4);
    chunk(s, "SINF", sinf);
    if (v2) {
        chunk(s, "CDTX", cdText());
        std::string mtyp;
        put(mtyp, 1, 4);
        chunk(s, "MTYP", mtyp);
    }
    chunk(s, "END!", "");
    s += v2 ? "NER5" : "NERO";
    put(s, chain, width);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_image_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    save(dir + "/one.cue", 0, "FILE \"img.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    save(dir + "/three.cue", 0,
         "REM a pregap, a data track and CR LF line ends\r\n"
         "FILE \"img.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 00 00:00:00\r\n"
         "    INDEX 01 00:00:10\r\n  TRACK 02 MODE1/2352\r\n    INDEX 01 00:01:00\r\n"
         "  TRACK 03 AUDIO\r\n    PREGAP 00:00:05\r\n    INDEX 01 00:02:00\r\n");
    save(dir + "/two.toc", 1,
         "CD_DA\n// two tracks\nTRACK AUDIO\nNO COPY\nFILE \"img.bin\" 0 00:01:00\n"
         "TRACK AUDIO\nPREGAP 00:00:10\nFILE \"img.bin\" 00:01:00 00:02:00\n");
    save(dir + "/v1.nrg", 2, nrg(false));
    save(dir + "/v2.nrg", 2, nrg(true));
    return 0;
}
