// SPDX-License-Identifier: MIT
// opal-cli toc: a disc's table of contents, identifier and CDDB query.
#include "cli/CliCommand.h"
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"
#include "platform/cdda/qpxdae.h"
#include "stream/CdReader.h"

#include <cstdio>
#include <stdexcept>

namespace cli {

namespace {

// Frames as MM:SS:FF at 75 frames a second: 11365 gives "02:31:40".
std::string timeText(int32_t frames) {
    return discinfo::zeroPad(frames / 4500, 2) + ":" + discinfo::zeroPad(frames / 75 % 60, 2) +
           ":" + discinfo::zeroPad(frames % 75, 2);
}

// Parses --drive or --image, opens the disc through openDisc, which throws with the device or
// image name, and prints one line per track (number, start, length, kind), then the disc
// identifier and the CDDB query.
int run(const std::vector<std::string>& args) {
    std::string drive, image;
    for (size_t i = 0; i < args.size(); ++i) {
        if (cli::takeValue(args, i, "--drive", drive) || cli::takeValue(args, i, "--image", image))
            continue;
        cli::rejectArgument(args[i]);
    }
    if (!drive.empty() && !image.empty())
        throw cli::UsageError("give --drive or --image, not both");
    const int32_t driveNumber = drive.empty() ? 0 : cli::parseDriveNumber(drive);

    // A library that will not load is reported once, as this command's error.
    platform::cdda::setCddaMessageHandler([](const std::string&) {});
    // An image is added to the library's list and its new index used; otherwise the drive number,
    // 0 by default.
    const int32_t index = image.empty() ? driveNumber : cli::addImageDrive(image);

    stream::CdReader reader;
    cli::openDisc(reader, index, image);

    for (int32_t i = 0; i < reader.trackCount(); ++i) {
        const TocTrack t = reader.track(i);
        // Control bit 0: mastered with pre-emphasis, played de-emphasised.
        std::printf("%d %s %s %s%s\n", i + 1, timeText(discinfo::msfToFrames(t.startMsf)).c_str(),
                    timeText(discinfo::trackFrames(t)).c_str(), t.isAudio ? "audio" : "data",
                    t.isAudio && (t.control & 1) ? " pre-emphasis" : "");
    }
    std::printf("discid %s\n", discinfo::discIdText(discinfo::discId(reader.toc())).c_str());
    std::printf("query %s\n", discinfo::cddbQuery(reader.toc()).c_str());
    reader.closeDevice();
    return 0;
}

const cli::CliCommand kCommand{"toc", "toc [--drive N | --image FILE]",
                               "print a disc's tracks, disc identifier and CDDB query", run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
