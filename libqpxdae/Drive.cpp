// SPDX-License-Identifier: MIT
#include "libqpxdae/Drive.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace libqpxdae {

namespace {

std::mutex gErrorMutex;
std::deque<std::pair<int32_t, std::string>> gErrors; // newest last
int32_t gNextError = CDDA_ERR_DYNAMIC_BASE;

const char* fixedText(int32_t code) {
    switch (code) {
    case CDDA_OK:
        return "no error";
    case CDDA_ERR_INIT_PENDING:
        return "the CD library could not start";
    case CDDA_ERR_BAD_HANDLE:
        return "the CD library was not started (invalid handle)";
    case CDDA_ERR_BAD_DRIVE:
        return "there is no drive with that number";
    case CDDA_ERR_NO_DRIVE_SELECTED:
        return "no drive is selected";
    case CDDA_ERR_NOT_OPEN:
        return "the drive is not open";
    case CDDA_ERR_NO_DISC:
        return "no disc in drive";
    case CDDA_ERR_TRAY_OPEN:
        return "the drive's tray is open";
    case CDDA_ERR_BUSY:
        return "drive busy";
    case CDDA_ERR_BAD_ARGUMENT:
        return "invalid argument";
    case CDDA_ERR_NO_COPY:
        return "no copy was started";
    case CDDA_ERR_COPY_END:
        return "the copy has no frames left";
    case CDDA_ERR_NOT_SUPPORTED:
        return "the drive cannot do that";
    case CDDA_ERR_BAD_TOC:
        return "the disc's table of contents is unreadable";
    case CDDA_ERR_NO_MEMORY:
        return "out of memory";
    default:
        return nullptr;
    }
}

} // namespace

int32_t makeError(const std::string& text) {
    std::lock_guard lock(gErrorMutex);
    const int32_t code = gNextError++;
    if (gNextError < CDDA_ERR_DYNAMIC_BASE) gNextError = CDDA_ERR_DYNAMIC_BASE;
    gErrors.emplace_back(code, text);
    if (gErrors.size() > 256) gErrors.pop_front();
    return code;
}

std::string errorText(int32_t code, bool& known) {
    known = true;
    if (const char* t = fixedText(code)) return t;
    std::lock_guard lock(gErrorMutex);
    for (auto it = gErrors.rbegin(); it != gErrors.rend(); ++it)
        if (it->first == code) return it->second;
    known = false;
    return {};
}

std::string frameTime(int32_t lsn) {
    if (lsn < 0) lsn = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d.%02d", lsn / 4500, lsn / 75 % 60, lsn % 75);
    return buf;
}

namespace {
uint32_t packMsf(int32_t frames) {
    const uint32_t m = static_cast<uint32_t>(frames / 4500), s = frames / 75 % 60, f = frames % 75;
    return (m & 0xFF) | (s << 8) | (f << 16);
}
} // namespace

int32_t fillToc(Toc& toc, int32_t count, const int32_t* startLsn, const bool* audio,
                int32_t leadoutLsn, const bool* preemphasis) {
    if (count < 1 || count > 99)
        return makeError("the disc's table of contents is unreadable: it lists " +
                         std::to_string(count) + " tracks (a disc has 1 to 99)");
    Toc t{};
    t.count = count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t next = i + 1 < count ? startLsn[i + 1] : leadoutLsn;
        const int32_t frames = next - startLsn[i];
        if (startLsn[i] < 0 || frames < 1)
            return makeError("the disc's table of contents is unreadable: track " +
                             std::to_string(i + 1) +
                             " has no frames (the image may be shorter than its cue sheet says)");
        TocTrack& e = t.tracks[i];
        e.number = static_cast<uint8_t>(i + 1);
        e.control = static_cast<uint8_t>((audio[i] ? 0 : 4) |
                                         (audio[i] && preemphasis && preemphasis[i] ? 1 : 0));
        e.startMsf = packMsf(startLsn[i] + 150);
        e.lengthMsf = packMsf(frames - 1);
        e.isAudio = audio[i] ? 1 : 0;
        e.startFrame = startLsn[i];
        e.frameCount = frames;
    }
    toc = t;
    return 0;
}

} // namespace libqpxdae
