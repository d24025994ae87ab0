// SPDX-License-Identifier: MIT
// opal-cli toc: a disc's table of contents, identifier and CDDB query.
#include "cli/CliCommand.h"
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"
#include "platform/cdda/qpxdae.h"
#include "stream/CdReader.h"

#include <cstdio>
#include <stdexcept>

namespace {

std::string Time(int32_t frames) {
    return ZeroPad(frames / 4500, 2) + ":" + ZeroPad(frames / 75 % 60, 2) + ":" +
           ZeroPad(frames % 75, 2);
}

int Run(const std::vector<std::string>& args) {
    std::string drive, image;
    for (size_t i = 0; i < args.size(); ++i) {
        if (cli::takeValue(args, i, "--drive", drive) || cli::takeValue(args, i, "--image", image))
            continue;
        throw std::invalid_argument(args[i]);
    }
    if (!drive.empty() && !image.empty()) throw std::invalid_argument("--drive and --image");

    // A library that will not load is reported once, as this command's error.
    SetCDDAMessageHandler([](const std::string&) {});
    int32_t index = 0;
    if (!image.empty()) {
        if (!LoadCDDALibrary()) throw std::runtime_error("Unable to load " + CDDALibraryName());
        auto add =
            reinterpret_cast<decltype(&qpx_AddImageDrive)>(CDDALibrarySymbol("qpx_AddImageDrive"));
        if (!add) throw std::runtime_error(CDDALibraryName() + " cannot open image files");
        index = add(image.c_str());
        if (index < 0) throw std::runtime_error("cannot add the image " + image);
    } else if (!drive.empty()) {
        index = cli::parseDriveNumber(drive);
    }

    TMMCDReader reader;
    if (index < 0 || index >= reader.Devices().Count())
        throw std::runtime_error(reader.Devices().Count() == 0
                                     ? std::string("no drives and no disc images found")
                                     : "there is no drive " + std::to_string(index) +
                                           " (see opal-cli drives)");
    reader.SetDeviceID(index);
    reader.OpenDevice();
    const std::string name = image.empty() ? reader.DeviceName() : image;
    if (!reader.DeviceReady()) throw std::runtime_error(name + ": " + reader.LastErrorText());
    if (!reader.ReadTOC()) throw std::runtime_error(name + ": " + reader.LastErrorText());

    for (int32_t i = 0; i < reader.TrackCount(); ++i) {
        const TMMCDTrack t = reader.GetTrack(i);
        std::printf("%d %s %s %s\n", i + 1, Time(MSFToFrames(t.StartMSF)).c_str(),
                    Time(MSFToFrames(t.LengthMSF) + 1).c_str(), t.IsAudio ? "audio" : "data");
    }
    std::printf("discid %s\n", DiscIdText(DiscIdOf(reader.TOC())).c_str());
    std::printf("query %s\n", CDDBQueryOf(reader.TOC()).c_str());
    reader.CloseDevice();
    return 0;
}

const cli::CliCommand kCommand{"toc", "toc [--drive N | --image FILE]",
                               "print a disc's tracks, disc identifier and CDDB query", Run};
OPAL_CLI_COMMAND(kCommand);

} // namespace
