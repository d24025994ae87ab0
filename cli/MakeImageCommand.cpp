// SPDX-License-Identifier: MIT
// opal-cli make-image: a cue/bin disc image with synthetic audio.
#include "cli/CliCommand.h"
#include "libqpxdae/DiscImage.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace cli {

namespace {

// Splits text at commas with getline and parses each piece with parseReal. A comma at the very end
// yields no further piece and is passed over. Any piece that is not a finite number is a
// UsageError, and a list that yields no piece at all is one too.
std::vector<double> parseList(const std::string& text, const char* what) {
    std::vector<double> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const std::optional<double> v = cli::parseReal(item);
        if (!v) throw cli::UsageError(std::string("bad ") + what + " \"" + item + "\"");
        out.push_back(*v);
    }
    if (out.empty()) throw cli::UsageError(std::string("no ") + what + " given");
    return out;
}

// Takes only whole numbers from 0 to 10,000,000, which keeps the cast to int32_t in range.
int32_t parseInt(const std::string& text, const char* what) {
    const std::optional<long> v = cli::parseWhole(text);
    if (!v || *v < 0 || *v > 10'000'000)
        throw cli::UsageError(std::string("bad ") + what + " \"" + text + "\"");
    return static_cast<int32_t>(*v);
}

int run(const std::vector<std::string>& args) {
    std::string out, tracks, leadout, data, seconds, pre;
    bool silence = false;
    // The first bare argument becomes OUT.cue. A second bare argument, or any option not matched
    // here, goes to rejectArgument.
    for (size_t i = 0; i < args.size(); ++i) {
        if (cli::takeValue(args, i, "--tracks", tracks) ||
            cli::takeValue(args, i, "--leadout", leadout) ||
            cli::takeValue(args, i, "--data", data) ||
            cli::takeValue(args, i, "--seconds", seconds) ||
            cli::takeValue(args, i, "--preemphasis", pre))
            continue;
        if (args[i] == "--silence") {
            silence = true;
        } else if (!args[i].empty() && args[i][0] != '-' && out.empty()) {
            out = args[i];
        } else {
            cli::rejectArgument(args[i]);
        }
    }
    if (out.empty()) throw cli::UsageError("no OUT.cue given");
    // Both options set the track starts, so only one of them may be given.
    if (!tracks.empty() && !seconds.empty())
        throw cli::UsageError("give --tracks or --seconds, not both");

    libqpxdae::DiscLayout layout;
    layout.silent = silence;
    // Each length becomes frames at 75 per second, rounded, and the tracks are laid end to end
    // from kLeadIn. Example: --seconds 2,3.5 gives 150 and 263 frames (262.5 rounds up), so the
    // starts are kLeadIn and kLeadIn+150 and the lead-out is kLeadIn+413.
    if (!seconds.empty()) {
        int32_t at = libqpxdae::kLeadIn;
        for (double s : parseList(seconds, "track length")) {
            const auto frames = static_cast<int32_t>(std::lround(s * 75));
            if (frames < 1) throw cli::UsageError("a track lasts at least one frame");
            layout.starts.push_back(at);
            at += frames;
        }
        layout.leadout = at;
    } else if (!tracks.empty()) {
        // The starts are taken as given, and the lead-out lands 30 seconds (2250 frames) after the
        // last start.
        for (double s : parseList(tracks, "track start")) {
            if (s != std::floor(s)) throw cli::UsageError("track starts are whole frames");
            layout.starts.push_back(static_cast<int32_t>(s));
        }
        layout.leadout = layout.starts.back() + 30 * 75;
    } else {
        // With neither option the disc has three 30-second tracks from frame 150, and the lead-out
        // is 150 + 6750 = 6900.
        layout.starts = {150, 150 + 30 * 75, 150 + 60 * 75};
        layout.leadout = 150 + 90 * 75;
    }
    // An explicit --leadout replaces whichever lead-out was just computed.
    if (!leadout.empty()) layout.leadout = parseInt(leadout, "lead-out");
    // The number is checked against the track count, so --data is handled only after the starts
    // are known. Exactly one track becomes a data track.
    if (!data.empty()) {
        const int32_t n = parseInt(data, "data track");
        if (n < 1 || n > static_cast<int32_t>(layout.starts.size()))
            throw cli::UsageError("--data " + data + ": the disc has tracks 1 to " +
                                  std::to_string(layout.starts.size()));
        layout.data.assign(layout.starts.size(), false);
        layout.data[static_cast<size_t>(n - 1)] = true;
    }

    // This runs after --data so that isData can refuse pre-emphasis on the data track. A number
    // given twice just sets its flag again.
    if (!pre.empty()) {
        layout.preemphasis.assign(layout.starts.size(), false);
        for (double n : parseList(pre, "track number")) {
            if (n != std::floor(n) || n < 1 || n > static_cast<double>(layout.starts.size()))
                throw cli::UsageError("--preemphasis " + pre + ": the disc has tracks 1 to " +
                                      std::to_string(layout.starts.size()));
            if (layout.isData(static_cast<size_t>(n - 1)))
                throw cli::UsageError("--preemphasis " + pre + ": track " +
                                      std::to_string(static_cast<int>(n)) + " is a data track");
            layout.preemphasis[static_cast<size_t>(n - 1)] = true;
        }
    }

    // Only the writing of the image is timed.
    const auto t0 = std::chrono::steady_clock::now();
    libqpxdae::writeDiscImage(out, layout);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Playing time is counted from the first start, so the lead-in is left out. The frames are
    // split as minutes (4500 frames), seconds (75 frames) and leftover frames. Example: the
    // default layout gives 6900 - 150 = 6750 frames, printed as 1:30.00.
    const int32_t frames = layout.leadout - layout.starts.front();
    std::printf("%s: %zu track%s, %d:%02d.%02d, %s (%.2f s)\n", out.c_str(), layout.starts.size(),
                layout.starts.size() == 1 ? "" : "s", frames / 4500, frames / 75 % 60, frames % 75,
                libqpxdae::binPathFor(out).c_str(), secs);
    return 0;
}

const cli::CliCommand kCommand{"make-image",
                               "make-image OUT.cue [--tracks S1,S2,... | --seconds L1,L2,...] "
                               "[--leadout F] [--data N] [--preemphasis N1,N2,...] [--silence]",
                               "write a cue/bin disc image with synthetic audio (starts and "
                               "lead-out in frames, lead-in included; --preemphasis flags "
                               "those tracks)",
                               run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
