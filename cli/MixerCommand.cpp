// SPDX-License-Identifier: MIT
// opal-cli mixer: the sound card's own volume and balance, as the player's
// knob and slider set them.
#include "cli/CliCommand.h"
#include "mixer/AudioLine.h"
#include "mixer/MixerDevice.h"
#include "mixer/PanControl.h"
#include "mixer/VolumeControl.h"
#include "platform/mixer/Mixer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Accepts only a whole number from lo to hi inclusive, and the error message names the option and
// its range.
long parseIn(const std::string& text, const char* option, long lo, long hi) {
    const std::optional<long> v = cli::parseWhole(text);
    if (!v || *v < lo || *v > hi)
        throw cli::UsageError(std::string(option) + " takes a number from " + std::to_string(lo) +
                              " to " + std::to_string(hi) + ", not \"" + text + "\"");
    return *v;
}

int run(const std::vector<std::string>& args) {
    std::string device, volume, pan;
    for (size_t i = 0; i < args.size(); ++i) {
        if (cli::takeValue(args, i, "--device", device) ||
            cli::takeValue(args, i, "--volume", volume) || cli::takeValue(args, i, "--pan", pan))
            continue;
        cli::rejectArgument(args[i]);
    }
    // Every number is checked before the card is touched.
    const int id = device.empty() ? platform::mixer::DefaultMixerId
                                  : int(parseIn(device, "--device", -1, 9999));
    // A volume of -1 marks that --volume was not given. The pan defaults to 0, but it is applied
    // only when --pan was given.
    const long v = volume.empty() ? -1 : parseIn(volume, "--volume", 0, platform::mixer::VolumeMax);
    const long p =
        pan.empty() ? 0 : parseIn(pan, "--pan", platform::mixer::PanMin, platform::mixer::PanMax);

    // An unset or empty OPAL_AUDIO falls back to "alsa". A name that createMixerBackend does not
    // know is an error.
    const char* env = std::getenv("OPAL_AUDIO");
    const std::string name = env && *env ? env : "alsa";
    std::unique_ptr<platform::mixer::MixerBackend> backend =
        platform::mixer::createMixerBackend(name);
    if (!backend) throw std::runtime_error("OPAL_AUDIO names no sound back-end: \"" + name + "\"");

    // The objects are built in dependency order: the line works through the device, each control
    // works through the line, and the pan control also works through the volume control.
    mixer::MixerDevice mixerDevice(backend.get());
    mixer::AudioLine line(&mixerDevice, mixer::ComponentType::SrcWaveOut);
    mixer::VolumeControl volumeControl(&line);
    mixer::PanControl panControl(&line, &volumeControl);
    mixerDevice.setDeviceId(id); // "Device id is out of range"
    // The validity of the volume control decides whether the chosen card has a mixer at all. The
    // device's last error is appended when there is one.
    if (!volumeControl.valid())
        throw std::runtime_error(
            "no mixer for " +
            (id == platform::mixer::DefaultMixerId ? std::string("the default sound device")
                                                   : "sound card " + std::to_string(id)) +
            (mixerDevice.lastError().empty() ? std::string() : ": " + mixerDevice.lastError()));

    // Pan is set before volume, as the command's summary states. A line whose pan control is not
    // valid has no balance to set.
    if (!pan.empty()) {
        if (!panControl.valid())
            throw std::runtime_error(line.lineInfo().name + " has one channel and no balance");
        panControl.setValue(int(p));
    }
    if (v >= 0) volumeControl.setValue(int(v));

    // Volume always prints two values, so a one-channel line repeats its only channel.
    std::printf("line %s\n", line.lineInfo().name.c_str());
    std::printf("volume %d %d\n", volumeControl.channelValue(1),
                volumeControl.channels() > 1 ? volumeControl.channelValue(2)
                                             : volumeControl.channelValue(1));
    // Reports whether the balance is simulated, set by the card itself, or not available.
    std::printf("pan %d %s\n", panControl.value(),
                panControl.simulating() ? "simulated"
                : panControl.valid()    ? "native"
                                        : "none");
    return 0;
}

const cli::CliCommand command{
    "mixer", "mixer [--device N] [--volume 0..65535] [--pan -32768..32767]",
    "show or set the sound card's own volume and balance (pan first, then volume)", run};
OPAL_CLI_COMMAND(command);

} // namespace
