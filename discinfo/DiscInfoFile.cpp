// SPDX-License-Identifier: MIT
#include "discinfo/DiscInfoFile.h"

#include "platform/IniFile.h"

#include <cstdlib>
#include <filesystem>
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

void loadDiscInfo(const std::string& discId, std::string& title,
                  std::vector<std::string>& trackTitles) {
    const std::string file = discInfoFileName(discId);
    title = platform::readIniString("Title", "Title", "", file);
    trackTitles.clear();
    for (const std::string& key : platform::readIniKeys("Tracks", file)) {
        std::string value = platform::readIniString("Tracks", key, "", file);
        if (!value.empty()) trackTitles.push_back(key + "=" + value);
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
