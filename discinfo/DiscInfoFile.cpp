// SPDX-License-Identifier: MIT
#include "discinfo/DiscInfoFile.h"

#include "platform/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <unistd.h>

namespace discinfo {

namespace {

// Appends '/' unless it is already there, so "" becomes "/" and "/a/" stays "/a/"; callers join
// file names straight onto the result.
std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On failure returns "" rather than withSlash("") (which would be "/"), so programDir can test
    // the result for empty.
    if (ec) return {};
    return withSlash(exe.parent_path().string());
}

// Length of the UTF-8 sequence starting at s[i], 0 when it is not one.
// Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
size_t utf8SequenceAt(const std::string& s, size_t i) {
    // Callers keep i below s.size(); the continuation bytes are bounds-checked in the loop below.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t n;
    // lo and hi bound only the first continuation byte; every later one takes the usual
    // 0x80..0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // E0 with a second byte below A0 would be an overlong form of a value under U+0800; ED
        // with one above 9F would encode a surrogate.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // F0 with a second byte below 90 is overlong, and F4 with one above 8F passes U+10FFFF: F4
        // 90 80 80 gives 0.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    for (size_t k = 1; k < n; ++k) {
        // A sequence cut off by the end of the string is not UTF-8.
        if (i + k >= s.size()) return 0;
        unsigned char t = byte(i + k);
        unsigned char tlo = k == 1 ? lo : 0x80, thi = k == 1 ? hi : 0xBF;
        if (t < tlo || t > thi) return 0;
    }
    return n;
}

// Walks sequence by sequence, so one bad sequence anywhere makes the whole text non-UTF-8; ""
// counts as UTF-8.
bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8SequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool isC0OrDel(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// UTF-8 text with its control characters (C0, DEL, C1 = U+0080..U+009F,
// encoded C2 80..C2 9F) as spaces.
std::string cleanUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Bytes 41 C2 85 42 give "A B": the two bytes of a C1 character become one space, while C2 A0
    // and above are copied as they are.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        // Skipping the second byte makes the pair yield a single space.
        if (c1) ++i;
        out += isC0OrDel(c) || c1 ? ' ' : text[i];
    }
    return out;
}

} // namespace

std::string programDir() {
    // An OPAL_DATA_DIR that is set but empty is treated as unset.
    if (const char* env = std::getenv("OPAL_DATA_DIR"); env && *env) return withSlash(env);
    // A program with its extraction library beside it is a folder of its
    // own (a build, or one copied whole) and keeps its data there; an
    // installed one has its library under lib and its data in the user's
    // folders, even when its bin folder happens to be writable (~/.local).
    std::string exe = executableDir();
    std::error_code ec;
    // Both conditions must hold: a writable folder without libqpxdae.so, such as a bin folder,
    // falls through to the user's data folder.
    if (!exe.empty() && ::access(exe.c_str(), W_OK) == 0 &&
        std::filesystem::is_regular_file(exe + "libqpxdae.so", ec))
        return exe;
    std::string base;
    // Only an absolute XDG_DATA_HOME is used; a relative one falls back to HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    std::string dir = withSlash(base) + "opal/";
    // A failure to create the folder is not reported here; it shows when a file in it is written.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string discInfoFileName(const std::string& discId) {
    return programDir() + discId + ".cddb";
}

namespace {

// The offsets a file was written for; "" when it does not say.
std::string fileOffsets(const std::vector<platform::IniSection>& sections) {
    if (const auto* s = platform::findIniSection(sections, "Title"))
        for (const auto& [key, value] : s->values)
            if (strcasecmp(key.c_str(), kOffsetsKey) == 0) return value;
    return {};
}

bool sameDisc(const std::string& stored, const std::string& offsets) {
    return stored.empty() || offsets.empty() || stored == offsets;
}

} // namespace

bool discInfoExists(const std::string& discId, const std::string& offsets) {
    std::error_code ec;
    const std::string file = discInfoFileName(discId);
    // A missing file, or a directory of that name, answers false without being read; with offsets
    // "" the content is never read.
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    return offsets.empty() || sameDisc(fileOffsets(platform::readIniFile(file)), offsets);
}

void updateDiscInfo(const std::string& discId, const DiscInfoUpdate& update,
                    const std::string& offsets) {
    const std::string file = discInfoFileName(discId);
    // The conflict check comes before anything is written, so a conflicting file is left
    // untouched.
    if (!sameDisc(fileOffsets(platform::readIniFile(file)), offsets))
        throw DiscInfoConflict(file + " holds the titles of another disc with the same "
                                      "identifier; it was left as it is.");
    std::vector<platform::IniEntry> entries;
    if (update.setTitle) entries.push_back({"Title", "Title", cleanDiscText(update.title)});
    // Offsets are written with every update that knows them, which also tags a file saved before
    // the key was kept.
    if (!offsets.empty()) entries.push_back({"Title", kOffsetsKey, offsets});
    for (const auto& [track, title] : update.tracks)
        entries.push_back({"Tracks", "Track" + std::to_string(track), cleanDiscText(title)});
    platform::writeIniStrings(entries, file);
}

void saveDiscInfo(const std::string& discId, const std::string& title,
                  const std::vector<std::string>& trackTitles, const std::string& offsets) {
    DiscInfoUpdate update;
    update.setTitle = true;
    update.title = title;
    // Every index is written, empty titles included, so this save can clear a stored title.
    for (size_t i = 0; i < trackTitles.size(); ++i)
        update.tracks.emplace_back(static_cast<int>(i), trackTitles[i]);
    updateDiscInfo(discId, update, offsets);
}

void saveFoundTitles(const std::string& discId, const std::string& title,
                     const std::vector<std::string>& trackTitles, const std::string& offsets) {
    // Only spaces and tabs count; it is applied after cleanDiscText, so a title of only control
    // characters is blank too.
    const auto blank = [](const std::string& t) {
        return t.find_first_not_of(" \t") == std::string::npos;
    };
    DiscInfoUpdate update;
    update.setTitle = !blank(cleanDiscText(title));
    update.title = title;
    for (size_t i = 0; i < trackTitles.size(); ++i)
        if (!blank(cleanDiscText(trackTitles[i])))
            update.tracks.emplace_back(static_cast<int>(i), trackTitles[i]);
    updateDiscInfo(discId, update, offsets);
}

namespace {

// The track index of a key "Track<i>" (any case, i without leading zeros),
// or -1.
int trackIndexOf(const std::string& key) {
    // "Track" plus one or two digits makes six or seven characters.
    if (key.size() < 6 || key.size() > 7) return -1;
    static const char kTrack[] = "track";
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != kTrack[i]) return -1;
    // A two-digit index with a leading zero ("Track07") is refused, so each index has one
    // spelling; "Track0" itself passes.
    if (key.size() == 7 && key[5] == '0') return -1;
    int n = 0;
    for (size_t i = 5; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return -1;
        n = n * 10 + (key[i] - '0');
    }
    // Accepts 0..98: "TRACK12" gives 12, and "Track99" gives -1.
    return n < kMaxDiscTracks ? n : -1;
}

} // namespace

DiscTitles loadDiscInfo(const std::string& discId, const std::string& offsets) {
    const auto sections = platform::readIniFile(discInfoFileName(discId));
    DiscTitles titles;
    if (!sameDisc(fileOffsets(sections), offsets)) return titles;
    if (const auto* s = platform::findIniSection(sections, "Title"))
        for (const auto& [key, value] : s->values)
            if (strcasecmp(key.c_str(), "Title") == 0) titles.title = value;
    const auto* tracks = platform::findIniSection(sections, "Tracks");
    if (!tracks) return titles;
    // trackIndexOf keeps indices below kMaxDiscTracks, so seen covers them all; it makes the first
    // of repeated keys count.
    std::vector<bool> seen(kMaxDiscTracks, false);
    for (const auto& [key, value] : tracks->values) {
        const int i = trackIndexOf(key);
        if (i < 0 || seen[static_cast<size_t>(i)]) continue;
        seen[static_cast<size_t>(i)] = true;
        // Grows to the highest index seen and leaves the gaps "": keys Track2 then Track0 give
        // {t0, "", t2}.
        if (static_cast<size_t>(i) >= titles.tracks.size())
            titles.tracks.resize(static_cast<size_t>(i) + 1);
        titles.tracks[static_cast<size_t>(i)] = value;
    }
    return titles;
}

namespace {

// The UTF-8 length of a bidirectional formatting character at i (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), 0 for anything else:
// in a title they would reorder what the screen or a terminal shows after
// them, so that a title could pass for another text.
size_t bidiControlAt(const std::string& s, size_t i) {
    // Bytes past the end read as 0, which matches no pattern, so the checks below need no bounds
    // test.
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (at(0) == 0xD8 && at(1) == 0x9C) return 2;
    if (at(0) != 0xE2) return 0;
    const unsigned char b1 = at(1), b2 = at(2);
    // E2 80 8E/8F are U+200E/U+200F, E2 80 AA..AE are U+202A..U+202E, and E2 81 A6..A9 are
    // U+2066..U+2069.
    if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
    return 0;
}

} // namespace

std::string discTextToUtf8(const std::string& bytes) {
    // Latin-1 is assumed only when the bytes are not valid UTF-8; after conversion both kinds are
    // UTF-8, so cleanUtf8 turns C0 and C1 alike into spaces.
    const std::string text = cleanUtf8(isUtf8(bytes) ? bytes : latin1ToUtf8(bytes));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = bidiControlAt(text, i)) {
            out += ' ';
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string cleanDiscText(const std::string& bytes) {
    // Valid UTF-8 keeps its multibyte characters; only otherwise is each byte judged on its own as
    // Latin-1.
    if (isUtf8(bytes)) return cleanUtf8(bytes);
    std::string out = bytes;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // In Latin-1, the bytes 0x80..0x9F are the C1 control characters.
        if (isC0OrDel(u) || (u >= 0x80 && u <= 0x9F)) c = ' ';
    }
    return out;
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Bytes 0x80..0xFF map to the lead bytes C2 or C3: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace discinfo
