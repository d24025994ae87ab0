// SPDX-License-Identifier: MIT
// opal-cli eq: writes and shows equalizer preset files (the player's
// "default.eqs" format) with the player's ten bands.
#include "cli/CliCommand.h"
#include "eq/Equalizer.h"
#include "eq/PlayerPreset.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

namespace {

// The player's sliders span -20..20 dB; a preset outside that range could not
// be shown on them.
constexpr float kMinGain = eq::kMinPresetGain, kMaxGain = eq::kMaxPresetGain;
constexpr int kBands = 10;

// Splits text at every comma and parses each piece as a gain in dB, so "0,,1" or a trailing comma
// leaves an empty piece, which is refused. All ten values must pass before anything is written.
// Example: "1,2,3" passes each per-item check, then fails the count with "not 3".
std::vector<float> parseGains(const std::string& text) {
    std::vector<float> gains;
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        const std::string item =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const char* begin = item.c_str();
        char* end = nullptr;
        // strtof sets errno to ERANGE on overflow but never clears it, so errno is reset before
        // each piece.
        errno = 0;
        const float g = std::strtof(begin, &end);
        // end must reach the end of item, so "3dB" stops at the 'd' and is refused, and so is an
        // empty piece.
        if (item.empty() || end != begin + item.size() || errno == ERANGE || !std::isfinite(g))
            throw cli::UsageError("--gains: \"" + item + "\" is not a number of dB");
        if (g < kMinGain || g > kMaxGain)
            throw cli::UsageError("--gains: " + item + " dB is outside -20..20 dB");
        gains.push_back(g);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    if (gains.size() != kBands)
        throw cli::UsageError("--gains takes 10 values (one per band), not " +
                              std::to_string(gains.size()));
    return gains;
}

int write(const std::vector<std::string>& args) {
    if (args.empty()) throw cli::UsageError("eq write needs a FILE");
    // FILE must come first. A leading '-' sends it to rejectArgument, so "--help" in that place
    // asks for help instead of naming a file.
    if (args[0].empty() || args[0][0] == '-') cli::rejectArgument(args[0]);
    const std::string& file = args[0];
    std::string gainText, description;
    bool haveGains = false, haveDescription = false;
    // Options may repeat, and a later value replaces an earlier one.
    for (size_t i = 1; i < args.size(); ++i) {
        if (cli::takeValue(args, i, "--gains", gainText)) {
            haveGains = true;
            continue;
        }
        if (cli::takeValue(args, i, "--description", description)) {
            haveDescription = true;
            continue;
        }
        cli::rejectArgument(args[i]);
    }
    // The gains are parsed before the equalizer is built or the file is touched, so a bad --gains
    // leaves an existing file as it was.
    const std::vector<float> gains = haveGains ? parseGains(gainText) : std::vector<float>();

    eq::Equalizer eq;
    eq::setDefaultBands(eq);
    // Without --gains, each band keeps the gain that setDefaultBands gave it.
    if (haveGains) {
        for (int b = 0; b < kBands; ++b)
            eq.filters().items(b)->setValue(2, gains[b]);
    }
    if (haveDescription) eq.setDescription(description);
    eq.filters().saveToFile(file);
    return 0;
}

int show(const std::vector<std::string>& args) {
    if (args.empty()) throw cli::UsageError("eq show needs a FILE");
    // Any argument that looks like an option goes to rejectArgument first, even after extra files,
    // so "--help" anywhere wins over a count error.
    for (const std::string& a : args)
        if (a.empty() || a[0] == '-') cli::rejectArgument(a);
    // When more than one FILE is given, the error names the second one.
    if (args.size() != 1) cli::rejectArgument(args[1]);
    const std::string& file = args[0];

    // Set up as the player's (44100 Hz): band edges up to 22050 Hz are only
    // valid at that rate.
    eq::Equalizer eq;
    eq::setDefaultBands(eq);
    // Each load failure is rethrown as an error that starts with the file's name, and the stream
    // error's detail is added in parentheses when it has one.
    try {
        eq.filters().loadFromFile(file);
    } catch (const eq::FileOpenError&) {
        throw; // names the file and the reason already
    } catch (const eq::ObjectStreamError& e) {
        std::string why = file + ": " + e.what();
        if (!e.detail().empty()) why += " (" + e.detail() + ")";
        throw std::runtime_error(why);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(file + ": out of memory");
    }
    // A file that loads but whose gains presetGainProblem objects to is refused before anything is
    // printed.
    if (const std::string why = eq::presetGainProblem(eq.filters()); !why.empty())
        throw std::runtime_error(file + ": a damaged preset: " + why);

    std::printf("description: %s\n", eq.description().c_str());
    std::printf("FFT length: %d\n", eq.fftLength());
    std::printf("bands: %d\n", eq.filters().count());
    // Bands are printed numbered from 1, and a disabled band is marked "(off)".
    for (int b = 0; b < eq.filters().count(); ++b) {
        const eq::EqBand* f = eq.filters().items(b);
        std::printf("%2d %7g - %7g Hz %+6.1f dB%s\n", b + 1, double(f->f1()), double(f->f2()),
                    double(f->gain()), f->enabled() ? "" : " (off)");
    }
    return 0;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) throw cli::UsageError("eq needs write or show");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "write") return write(rest);
    if (args[0] == "show") return show(rest);
    // rejectArgument never returns, so no return statement follows it.
    cli::rejectArgument(args[0]);
}

const cli::CliCommand kCommand{
    "eq", "eq write FILE [--gains g1,...,g10] [--description TEXT] | eq show FILE",
    "write or show an equalizer preset (ten bands, gains in dB from -20 to 20)", run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
