// SPDX-License-Identifier: MIT
#include "libqpxdae/ImageCheck.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace libqpxdae {

namespace {

// A cue sheet or toc file of a full disc is a few kilobytes; anything this
// large is not one, and reading it whole would only cost memory.
constexpr size_t kMaxSheetBytes = 1 << 20;
// The chunk chain at the end of an NRG image holds a few entries per track.
constexpr uint64_t kMaxNrgChainBytes = 1 << 20;
constexpr int kMaxNrgChunks = 256;
// A disc's cue points: the lead-in, index 0 and index 1 of each of 99 tracks,
// and the lead-out. libcdio writes past a table of its own on a few more
// than that, over all cue chunks together.
constexpr uint64_t kMaxNrgCuePoints = 200;
constexpr int kMaxTracks = 99;

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

std::string dirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Splits text into lines without their line ends (LF or CR LF).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = lf + 1;
    }
    return lines;
}

struct Cursor {
    const std::string& s;
    size_t i = 0;
    void skipBlanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    }
    // The next word, or the text inside a pair of double quotes.
    std::string word() {
        skipBlanks();
        std::string w;
        if (i < s.size() && s[i] == '"') {
            const size_t end = s.find('"', i + 1);
            if (end == std::string::npos) {
                w = s.substr(i + 1);
                i = s.size();
            } else {
                w = s.substr(i + 1, end - i - 1);
                i = end + 1;
            }
            return w;
        }
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            w += s[i++];
        return w;
    }
};

// The whole of w as a number of at most 9 digits, or -1.
long digitsValue(const std::string& w) {
    if (w.empty() || w.size() > 9) return -1;
    long v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string cueProblem(const std::string& text, std::vector<std::string>* files) {
    int tracks = 0;
    long lastNumber = 0;
    std::string numbering; // the first fault of the numbering
    for (const std::string& line : linesOf(text)) {
        Cursor c{line};
        const std::string keyword = c.word();
        if (strcasecmp(keyword.c_str(), "FILE") == 0) {
            const std::string name = c.word();
            if (files && !name.empty()) files->push_back(name);
        } else if (strcasecmp(keyword.c_str(), "TRACK") == 0) {
            ++tracks;
            const std::string number = c.word();
            const long n = digitsValue(number);
            if (!numbering.empty()) continue;
            // Tracks are numbered 1, 2, 3 ... as on every disc that exists:
            // libcdio files a track under its number and reads outside its
            // tables for a first track numbered higher up.
            if (n < 1 || n > kMaxTracks)
                numbering = "track number \"" + number + "\" is outside 1 to 99";
            else if (lastNumber == 0 && n != 1)
                numbering = "the first track is numbered " + number + ", not 1";
            else if (n != lastNumber + 1)
                numbering =
                    "track " + std::to_string(n) + " follows track " + std::to_string(lastNumber);
            lastNumber = n;
        } else if (strcasecmp(keyword.c_str(), "INDEX") == 0) {
            const std::string number = c.word();
            const long n = digitsValue(number);
            if (n < 0 || n > 99) return "index number \"" + number + "\" is outside 0 to 99";
        }
    }
    if (tracks > kMaxTracks)
        return "the cue sheet lists " + std::to_string(tracks) + " tracks (a disc has 1 to 99)";
    return numbering;
}

// cdrdao's toc files: "TRACK AUDIO" lines and files named by FILE, AUDIOFILE
// and DATAFILE, "//" comments.
std::string tocProblem(const std::string& text, std::vector<std::string>* files) {
    int tracks = 0;
    for (const std::string& line : linesOf(text)) {
        Cursor c{line};
        const std::string keyword = c.word();
        if (keyword.rfind("//", 0) == 0) continue;
        if (keyword == "TRACK") {
            ++tracks;
        } else if (keyword == "FILE" || keyword == "AUDIOFILE" || keyword == "DATAFILE") {
            const std::string name = c.word();
            if (files && !name.empty() && name != "-") files->push_back(name);
        }
    }
    if (tracks > kMaxTracks)
        return "the toc file lists " + std::to_string(tracks) + " tracks (a disc has 1 to 99)";
    return {};
}

uint64_t bigEndian(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// CD-Text as a drive reports it: packs of 18 bytes of the types 0x80 to
// 0x8F, in blocks (one per language), each ending with the three
// size-information packs (type 0x8F, numbered 0, 1, 2) that count the
// block's packs by type. libcdio frees its CD-Text twice when it cannot parse
// a block, so only whole blocks whose counts agree are passed on; a writer
// stores the drive's CD-Text as it is, so a real image has nothing else.
std::string cdTextProblem(const unsigned char* d, uint64_t size) {
    constexpr uint64_t kPack = 18;
    std::string bad = "chunk CDTX does not hold whole CD-Text";
    if (size == 0 || size % kPack != 0 || size / kPack > 8 * 256) return bad;
    const uint64_t packs = size / kPack;
    uint64_t blockStart = 0;
    unsigned counts[16] = {};
    for (uint64_t i = 0; i < packs; ++i) {
        const unsigned char* p = d + i * kPack;
        if (p[0] < 0x80 || p[0] > 0x8F) return bad;
        ++counts[p[0] - 0x80];
        if (p[0] != 0x8F || p[1] != 2) continue;
        // The third size-information pack ends the block.
        if (i < blockStart + 2) return bad;
        const unsigned char* first = p - 2 * kPack;
        const unsigned char* second = p - kPack;
        if (first[0] != 0x8F || first[1] != 0 || second[0] != 0x8F || second[1] != 1) return bad;
        // The counts are bytes 4 to 19 of the 36 information bytes, which
        // the three packs carry 12 at a time after their 4-byte headers.
        unsigned char info[36];
        std::memcpy(info, first + 4, 12);
        std::memcpy(info + 12, second + 4, 12);
        std::memcpy(info + 24, p + 4, 12);
        for (int t = 0; t < 16; ++t)
            if (info[4 + t] != counts[t]) return bad;
        blockStart = i + 1;
        std::memset(counts, 0, sizeof counts);
    }
    return blockStart == packs ? std::string() : bad;
}

// The footer and the chunk chain of an NRG image: tail holds the file's
// bytes from tailStart to its end (fileSize).
std::string nrgProblem(const std::string& tail, uint64_t tailStart, uint64_t fileSize) {
    auto at = [&](uint64_t off) {
        return reinterpret_cast<const unsigned char*>(tail.data()) + (off - tailStart);
    };
    uint64_t chain = 0, footer = 0;
    if (fileSize >= 12 && tailStart <= fileSize - 12 &&
        std::memcmp(at(fileSize - 12), "NER5", 4) == 0) {
        footer = fileSize - 12;
        chain = bigEndian(at(footer + 4), 8);
    } else if (fileSize >= 8 && tailStart <= fileSize - 8 &&
               std::memcmp(at(fileSize - 8), "NERO", 4) == 0) {
        footer = fileSize - 8;
        chain = bigEndian(at(footer + 4), 4);
    } else {
        return "no NRG footer at the end of the file";
    }
    if (chain >= footer) return "its chunk chain starts outside the file";
    if (chain < tailStart) return "its chunk chain is larger than an image's";
    uint64_t pos = chain;
    uint64_t cuePoints = 0;
    for (int n = 0; n < kMaxNrgChunks; ++n) {
        if (footer - pos < 8) return "its chunk chain has no end";
        const std::string id(reinterpret_cast<const char*>(at(pos)), 4);
        const uint64_t size = bigEndian(at(pos + 4), 4);
        const uint64_t data = pos + 8;
        if (id == "END!") return {};
        if (size > footer - data)
            return "chunk " + id + " at byte " + std::to_string(pos) +
                   " runs past the end of the file";
        const unsigned char* d = at(data);
        if (id == "CUES" || id == "CUEX") {
            // libcdio builds its track list from these entries: none at all
            // leaves it without one.
            if (size == 0 || size % 8 != 0)
                return "chunk " + id + " does not hold whole cue points";
            cuePoints += size / 8;
            if (cuePoints > kMaxNrgCuePoints)
                return "its cue chunks hold more than " + std::to_string(kMaxNrgCuePoints) +
                       " cue points";
        } else if (id == "CDTX") {
            if (std::string why = cdTextProblem(d, size); !why.empty()) return why;
        } else if (id == "SINF") {
            if (size < 4 || bigEndian(d, 4) > kMaxTracks)
                return "chunk SINF lists more tracks than a disc can hold";
        } else if (id == "ETNF" || id == "ETN2") {
            const uint64_t entry = id == "ETNF" ? 20 : 32;
            const int width = id == "ETNF" ? 4 : 8;
            if (size % entry != 0 || size / entry > kMaxTracks)
                return "chunk " + id + " does not hold 1 to 99 whole track entries";
            for (uint64_t e = 0; e < size; e += entry) {
                const uint64_t offset = bigEndian(d + e, width);
                const uint64_t length = bigEndian(d + e + width, width);
                if (offset > fileSize || length > fileSize - offset)
                    return "chunk " + id + " places a track outside the file";
            }
        }
        pos = data + size;
    }
    return "its chunk chain has more than " + std::to_string(kMaxNrgChunks) + " chunks";
}

std::string fileProblem(const std::string& path) {
    struct stat st {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : path + ": not a regular file";
}

std::string nrgFileProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // The chain is read together with the footer; a chain that does not
        // fit in the bytes read is too large to be one.
        const uint64_t want = std::min<uint64_t>(size, kMaxNrgChainBytes + 12);
        std::string tail(want, '\0');
        const ssize_t got = ::pread(fd, tail.data(), want, static_cast<off_t>(size - want));
        why = got == static_cast<ssize_t>(want) ? nrgProblem(tail, size - want, size)
                                                : "cannot read its end";
    }
    ::close(fd);
    return why;
}

std::vector<std::string> namedFiles(ImageKind kind, const std::string& path,
                                    const std::string& text) {
    std::vector<std::string> names;
    if (kind == ImageKind::Cue)
        cueProblem(text, &names);
    else if (kind == ImageKind::Toc)
        tocProblem(text, &names);
    const std::string dir = dirOf(path);
    std::vector<std::string> files;
    files.reserve(names.size() + 1);
    for (const std::string& n : names)
        files.push_back(n[0] == '/' ? n : dir + n);
    if (kind == ImageKind::Cue) {
        const size_t dot = path.rfind('.');
        const std::string own = path.substr(0, dot) + ".bin";
        if (::access(own.c_str(), F_OK) == 0) files.push_back(own);
    }
    return files;
}

} // namespace

ImageKind imageKindOf(const std::string& path) {
    if (endsWith(path, ".cue")) return ImageKind::Cue;
    if (endsWith(path, ".toc")) return ImageKind::Toc;
    if (endsWith(path, ".nrg")) return ImageKind::Nrg;
    return ImageKind::Other;
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string& why) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        why = "larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        ok = true;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A file cut short while we read it is taken as it now is.
                if (n < 0) {
                    why = std::strerror(errno);
                    ok = false;
                }
                break;
            }
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

std::string imageTextProblem(ImageKind kind, const std::string& bytes) {
    switch (kind) {
    case ImageKind::Cue:
        return cueProblem(bytes, nullptr);
    case ImageKind::Toc:
        return tocProblem(bytes, nullptr);
    case ImageKind::Nrg:
        return nrgProblem(bytes, 0, bytes.size());
    case ImageKind::Other:
        break;
    }
    return {};
}

std::string imageProblem(const std::string& path) {
    const ImageKind kind = imageKindOf(path);
    if (kind == ImageKind::Nrg) return nrgFileProblem(path);
    if (kind == ImageKind::Other) {
        const std::string why = fileProblem(path);
        return why.empty() ? why : why.substr(path.size() + 2);
    }
    std::string text, why;
    if (!readRegularFile(path, kMaxSheetBytes, text, why)) return why;
    if (std::string p = imageTextProblem(kind, text); !p.empty()) return p;
    for (const std::string& file : namedFiles(kind, path, text))
        if (std::string p = fileProblem(file); !p.empty()) return "it names " + p;
    return {};
}

std::vector<std::string> imageNamedFiles(const std::string& path) {
    const ImageKind kind = imageKindOf(path);
    std::string text, why;
    if (kind == ImageKind::Nrg || kind == ImageKind::Other ||
        !readRegularFile(path, kMaxSheetBytes, text, why))
        return {};
    return namedFiles(kind, path, text);
}

} // namespace libqpxdae
