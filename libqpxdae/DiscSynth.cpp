// SPDX-License-Identifier: MIT
#include "libqpxdae/DiscSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace libqpxdae {

namespace {

constexpr int kVoices = 12;
constexpr int kLoopFrames = 150; // two seconds
constexpr int kSamplesPerFrame = 588;
constexpr int kLoopSamples = kLoopFrames * kSamplesPerFrame;

// Two seconds of one voice: four notes of a small tune on its own root, with a
// timbre of its own (odd or all harmonics, fast or slow decay).
std::vector<int16_t> makeVoice(int v) {
    static const int kTunes[4][4] = {{0, 4, 7, 12}, {0, 7, 5, 9}, {12, 7, 4, 0}, {0, 3, 7, 10}};
    const double root = 196.0 * std::pow(2.0, (v * 5 % 12) / 12.0);
    const int* tune = kTunes[v % 4];
    const int harmonics = 1 + v % 4;
    const bool oddOnly = v % 2 == 1;
    const double decay = 3.0 + (v % 3) * 2.5;
    const int notes = 4 << (v / 6); // later voices play eighth notes
    const int noteLen = kLoopSamples / notes;
    std::vector<int16_t> out(static_cast<size_t>(kLoopSamples) * 2);
    for (int i = 0; i < kLoopSamples; ++i) {
        const int note = i / noteLen;
        const double t = static_cast<double>(i % noteLen) / 44100.0;
        const double f = root * std::pow(2.0, tune[note % 4] / 12.0);
        double s = 0;
        for (int h = 1, k = 0; k < harmonics; ++k, h += oddOnly ? 2 : 1)
            s += std::sin(2 * M_PI * f * h * t) / h;
        const double env = std::min(1.0, t * 200.0) * std::exp(-decay * t);
        const double pan = 0.5 + 0.4 * std::sin(2 * M_PI * (v + 1) * i / kLoopSamples);
        const double a = 9000.0 * s * env;
        out[2 * i] = static_cast<int16_t>(std::lround(a * (1.0 - pan)));
        out[2 * i + 1] = static_cast<int16_t>(std::lround(a * pan));
    }
    return out;
}

} // namespace

std::string DiscLayout::check() const {
    if (starts.empty()) return "a disc needs at least one track";
    if (starts.size() > 99)
        return "a disc holds at most 99 tracks, not " + std::to_string(starts.size());
    if (starts[0] < kLeadIn)
        return "the first track cannot start before frame 150 (" + std::to_string(starts[0]) + ")";
    for (size_t i = 1; i < starts.size(); ++i)
        if (starts[i] <= starts[i - 1])
            return "track starts must increase (track " + std::to_string(i + 1) + " at " +
                   std::to_string(starts[i]) + ")";
    if (leadout <= starts.back())
        return "the lead-out (" + std::to_string(leadout) +
               ") must lie after the last track's start (" + std::to_string(starts.back()) + ")";
    // 99:59:74 is the largest address a packed MSF can hold.
    if (leadout > 99 * 4500 + 59 * 75 + 74) return "the disc is longer than 99 minutes";
    return {};
}

DiscSynth::DiscSynth(const DiscLayout& layout) : layout_(layout) {
    if (layout_.silent) return;
    const size_t used = std::min<size_t>(kVoices, layout_.starts.size());
    voices_.resize(used);
    for (size_t v = 0; v < used; ++v)
        voices_[v] = makeVoice(static_cast<int>(v));
}

void DiscSynth::renderFrame(int32_t lsn, uint8_t* out) const {
    std::memset(out, 0, kFrameBytes);
    const int32_t addr = lsn + kLeadIn;
    if (layout_.silent || lsn < 0 || addr >= layout_.leadout) return;
    const auto& s = layout_.starts;
    const auto it = std::upper_bound(s.begin(), s.end(), addr);
    int16_t* samples = reinterpret_cast<int16_t*>(out);
    if (it != s.begin()) {
        const size_t track = static_cast<size_t>(it - s.begin()) - 1;
        if (layout_.isData(track)) return;
        const auto& voice = voices_[track % voices_.size()];
        const int32_t pos = (addr - s[track]) % kLoopFrames;
        std::memcpy(out, voice.data() + static_cast<size_t>(pos) * kSamplesPerFrame * 2,
                    kFrameBytes);
    }
    for (int b = 0; b < 32; ++b) {
        const int16_t bit = static_cast<int16_t>((static_cast<uint32_t>(lsn) >> b) & 1u);
        samples[2 * b] = static_cast<int16_t>((samples[2 * b] & ~1) | bit);
    }
}

} // namespace libqpxdae
