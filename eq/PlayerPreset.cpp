// SPDX-License-Identifier: MIT
#include "eq/PlayerPreset.h"

#include "eq/EqPresetFile.h"
#include "platform/TempFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace eq {

std::string presetGainProblem(const EqBandList& bands) {
    for (int b = 0; b < bands.count(); ++b) {
        const EqBand* band = bands.items(b);
        if (!band) continue;
        const float g = band->gain();
        if (!std::isfinite(g) || g < kMinPresetGain || g > kMaxPresetGain) {
            char text[96];
            std::snprintf(text, sizeof text, "band %d: %+.1f dB is outside -20..20 dB", b + 1,
                          double(g));
            return text;
        }
    }
    return {};
}

namespace {

// Keeps a damaged preset beside its file, never over an earlier one.
void setAside(const std::string& link) {
    // A preset that is a link stays one; its target is what is set aside.
    const std::string file = platform::saveTarget(link);
    std::string target = file + ".damaged";
    for (int n = 1; ::access(target.c_str(), F_OK) == 0 && n < 1000; ++n)
        target = file + ".damaged." + std::to_string(n);
    ::rename(file.c_str(), target.c_str());
}

} // namespace

void loadCheckedPreset(Equalizer& eq, const std::string& file) {
    Equalizer copy;
    copy.assign(eq);
    std::string why;
    try {
        copy.filters().loadFromFile(file);
        why = presetGainProblem(copy.filters());
    } catch (const FileOpenError&) {
        throw; // names the file and the reason already
    } catch (const ObjectStreamError& e) {
        why = std::string(e.what()) + (e.detail().empty() ? "" : " (" + e.detail() + ")");
    }
    if (!why.empty()) throw std::runtime_error(file + ": " + why);
    eq.setDescription(copy.description());
    eq.setFftLength(copy.fftLength());
    eq.setFilters(&copy.filters());
}

PresetLoad loadPlayerPreset(Equalizer& eq, const std::string& file, std::string& why) {
    why.clear();
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
        setDefaultBands(eq);
        return PresetLoad::Missing;
    }
    try {
        eq.filters().loadFromFile(file);
        why = presetGainProblem(eq.filters());
    } catch (const FileOpenError& e) {
        setDefaultBands(eq);
        why = e.what();
        return PresetLoad::Unusable;
    } catch (const ObjectStreamError& e) {
        why = std::string(e.what()) + (e.detail().empty() ? "" : " (" + e.detail() + ")");
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (why.empty()) return PresetLoad::Loaded;
    setDefaultBands(eq);
    setAside(file);
    return PresetLoad::Damaged;
}

} // namespace eq
