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

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return withSlash(exe.parent_path().string());
}

// Length of the UTF-8 sequence starting at s[i], 0 when it is not one.
// Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
size_t utf8SequenceAt(const std::string& s, size_t i, bool& cutShort) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    cutShort = false;
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) {
            cutShort = true;
            return 0;
        }
        unsigned char t = byte(i + k);
        unsigned char tlo = k == 1 ? lo : 0x80, thi = k == 1 ? hi : 0xBF;
        if (t < tlo || t > thi) return 0;
    }
    return n;
}

} // namespace

std::string programDir() {
    if (const char* env = std::getenv("OPAL_DATA_DIR"); env && *env) return withSlash(env);
    // A program with its extraction library beside it is a folder of its
    // own (a build, or one copied whole) and keeps its data there; an
    // installed one has its library under lib and its data in the user's
    // folders, even when its bin folder happens to be writable (~/.local).
    std::string exe = executableDir();
    std::error_code ec;
    if (!exe.empty() && ::access(exe.c_str(), W_OK) == 0 &&
        std::filesystem::is_regular_file(exe + "libqpxdae.so", ec))
        return exe;
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    std::string dir = withSlash(base) + "opal/";
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string discInfoFileName(const std::string& discId) {
    return programDir() + discId + ".cddb";
}

bool discInfoExists(const std::string& discId) {
    std::error_code ec;
    return std::filesystem::is_regular_file(discInfoFileName(discId), ec);
}

void saveDiscInfo(const std::string& discId, const std::string& title,
                  const std::vector<std::string>& trackTitles) {
    const std::string file = discInfoFileName(discId);
    std::vector<platform::IniEntry> entries{{"Title", "Title", title}};
    for (size_t i = 0; i < trackTitles.size(); ++i)
        entries.push_back({"Tracks", "Track" + std::to_string(i), trackTitles[i]});
    platform::writeIniStrings(entries, file);
}

namespace {

// The track index of a key "Track<i>" (any case, i without leading zeros),
// or -1.
int trackIndexOf(const std::string& key) {
    if (key.size() < 6 || key.size() > 7) return -1;
    static const char kTrack[] = "track";
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != kTrack[i]) return -1;
    if (key.size() == 7 && key[5] == '0') return -1;
    int n = 0;
    for (size_t i = 5; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return -1;
        n = n * 10 + (key[i] - '0');
    }
    return n < kMaxDiscTracks ? n : -1;
}

} // namespace

void loadDiscInfo(const std::string& discId, std::string& title,
                  std::vector<std::string>& trackTitles) {
    const auto sections = platform::readIniFile(discInfoFileName(discId));
    title.clear();
    trackTitles.clear();
    if (const auto* s = platform::findIniSection(sections, "Title"))
        for (const auto& [key, value] : s->values)
            if (strcasecmp(key.c_str(), "Title") == 0) title = value;
    const auto* tracks = platform::findIniSection(sections, "Tracks");
    if (!tracks) return;
    std::vector<const std::pair<std::string, std::string>*> byTrack(kMaxDiscTracks, nullptr);
    int lines = 0;
    for (const auto& kv : tracks->values) {
        const int i = trackIndexOf(kv.first);
        if (i < 0) continue;
        byTrack[static_cast<size_t>(i)] = &kv;
        lines = std::max(lines, i + 1);
    }
    for (int i = 0; i < lines; ++i) {
        const auto* kv = byTrack[static_cast<size_t>(i)];
        trackTitles.push_back(kv ? kv->first + "=" + kv->second
                                 : "Track" + std::to_string(i) + "=");
    }
}

std::string discTextToUtf8(const std::string& bytes) {
    bool valid = true;
    size_t end = bytes.size();
    for (size_t i = 0; i < bytes.size();) {
        bool cutShort = false;
        size_t n = utf8SequenceAt(bytes, i, cutShort);
        if (n == 0) {
            // Only a value the 1023-byte read limit cut can end mid-character;
            // a shorter one ending in a lead byte is Latin-1.
            if (cutShort && bytes.size() >= platform::kIniValueMax)
                end = i;
            else
                valid = false;
            break;
        }
        i += n;
    }
    if (valid) return bytes.substr(0, end);
    return latin1ToUtf8(bytes);
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace discinfo
