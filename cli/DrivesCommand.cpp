// SPDX-License-Identifier: MIT
// opal-cli drives: the drives the extraction library offers.
#include "cli/CliCommand.h"
#include "platform/cdda/qpxdae.h"
#include "stream/CdReader.h"

#include <cstdio>

namespace cli {

namespace {

int run(const std::vector<std::string>& args) {
    if (!args.empty()) cli::rejectArgument(args[0]);
    // A library that will not load is reported once, as this command's error.
    platform::cdda::setCddaMessageHandler([](const std::string&) {});
    stream::CdReader reader;
    auto path = reinterpret_cast<decltype(&qpx_GetDevicePath)>(
        platform::cdda::cddaLibrarySymbol("qpx_GetDevicePath"));
    auto& devices = reader.devices();
    if (devices.count() == 0)
        std::fprintf(stderr, "opal-cli drives: no drives and no disc images found\n");
    for (int32_t i = 0; i < devices.count(); ++i) {
        char device[4096] = "?";
        if (path) path(i, device, sizeof device);
        // A drive that reports its fastest read speed says it last.
        const int32_t fastest = stream::CdReader::maxSpeed(i);
        if (fastest > 0)
            std::printf("%d %s %s %dx\n", i, devices.items(i).name.c_str(), device, fastest);
        else
            std::printf("%d %s %s\n", i, devices.items(i).name.c_str(), device);
    }
    return 0;
}

const cli::CliCommand kCommand{
    "drives", "drives",
    "list the CD drives and disc images: index, name, device, and the fastest read "
    "speed where the drive reports it",
    run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
