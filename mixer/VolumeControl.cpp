// SPDX-License-Identifier: MIT
#include "mixer/VolumeControl.h"

#include <algorithm>
#include <cmath>

namespace mixer {

using platform::mixer::PanMax;
using platform::mixer::PanMin;
using platform::mixer::VolumeMax;

VolumeControl::VolumeControl(AudioLine* line) {
    setAudioLine(line);
}

VolumeControl::~VolumeControl() {
    detach();
}

void VolumeControl::setAudioLine(AudioLine* line) {
    if (line == line_) return;
    detach();
    line_ = line;
    attach();
    refresh();
    changed.notify();
}

void VolumeControl::attach() {
    if (!line_) return;
    lineToken_ = line_->lineChanged.add([this] {
        refresh();
        changed.notify();
    });
    controlToken_ = line_->controlChanged.add([this] {
        // The card announces this program's own writes as well; only values
        // that differ from the ones written and read back came from elsewhere.
        if (!refresh()) return;
        changed.notify();
        changedOutside.notify();
    });
}

void VolumeControl::detach() {
    if (!line_) return;
    line_->lineChanged.remove(lineToken_);
    line_->controlChanged.remove(controlToken_);
}

bool VolumeControl::valid() const {
    return line_ && line_->valid();
}

int VolumeControl::channels() const {
    return valid() ? line_->line()->info().channels : 0;
}

ControlInfo VolumeControl::controlInfo() const {
    ControlInfo c;
    if (!valid()) return c;
    const platform::mixer::LineInfo i = line_->line()->info();
    c.flags = i.channels == 1 ? unsigned(ControlInfo::Uniform) : 0u;
    c.shortName = "Volume";
    c.name = i.name + " Volume";
    c.minValue = 0;
    c.maxValue = VolumeMax;
    c.steps = int(std::min<long>(i.maxValue - i.minValue, VolumeMax));
    return c;
}

bool VolumeControl::refresh() {
    int now[2] = {-1, -1};
    if (valid()) {
        platform::mixer::MixerLine* l = line_->line();
        const int n = l->info().channels;
        now[0] = l->volume(0);
        now[1] = n > 1 ? l->volume(1) : now[0];
    }
    const bool differs = now[0] != seen_[0] || now[1] != seen_[1];
    seen_[0] = now[0];
    seen_[1] = now[1];
    return differs;
}

int VolumeControl::value() const {
    if (!valid()) return 0;
    return std::max(channelValue(1), channelValue(2));
}

int VolumeControl::channelValue(int channel) const {
    if (!valid()) return 0;
    if (channel == 0) return value();
    platform::mixer::MixerLine* l = line_->line();
    const int n = l->info().channels;
    if (channel < 1 || channel > 2) return 0;
    return l->volume(std::min(channel, n) - 1);
}

double VolumeControl::leftFactor(int p) {
    return p <= 0 ? 1.0 : (32767.0 - p) / 32767.0;
}

double VolumeControl::rightFactor(int p) {
    return p >= 0 ? 1.0 : (p + 32768.0) / 32768.0;
}

void VolumeControl::setValue(int v) {
    if (!valid()) return;
    v = std::clamp(v, 0, VolumeMax);
    if (channels() < 2) {
        // A single channel has no balance to keep.
        writeChannels(v, v);
        return;
    }
    writeChannels(int(std::lround(v * leftFactor(panValue_))),
                  int(std::lround(v * rightFactor(panValue_))));
}

void VolumeControl::setChannelValue(int channel, int v) {
    if (channel == 0) {
        setValue(v);
        return;
    }
    if (!valid() || channel < 1 || channel > 2) return;
    platform::mixer::MixerLine* l = line_->line();
    if (channel > l->info().channels) return;
    l->setVolume(channel - 1, std::clamp(v, 0, VolumeMax));
    refresh();
    changed.notify();
}

void VolumeControl::writeChannels(int left, int right) {
    platform::mixer::MixerLine* l = line_->line();
    l->setVolume(0, left);
    if (l->info().channels > 1) l->setVolume(1, right);
    refresh();
    changed.notify();
}

void VolumeControl::setPanValue(int p) {
    p = std::clamp(p, PanMin, PanMax);
    if (p == panValue_) return;
    panValue_ = p;
    if (valid()) setValue(value());
}

void VolumeControl::storePanValue(int p) {
    panValue_ = std::clamp(p, PanMin, PanMax);
}

} // namespace mixer
