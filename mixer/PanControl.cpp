// SPDX-License-Identifier: MIT
#include "mixer/PanControl.h"

#include <algorithm>
#include <cmath>

namespace mixer {

using platform::mixer::PanMax;
using platform::mixer::PanMin;

PanControl::PanControl(AudioLine* line, VolumeControl* volume) {
    line_ = line;
    attachLine();
    volume_ = volume;
    attachVolume();
    update();
}

PanControl::~PanControl() {
    detachLine();
    detachVolume();
}

void PanControl::setAudioLine(AudioLine* line) {
    if (line == line_) return;
    detachLine();
    line_ = line;
    attachLine();
    update();
}

void PanControl::setVolumeControl(VolumeControl* volume) {
    if (volume == volume_) return;
    detachVolume();
    if (volume_ && simulating_) volume_->storePanValue(0);
    simulating_ = false;
    volume_ = volume;
    attachVolume();
    update();
}

void PanControl::setSimulate(bool on) {
    if (on == simulate_) return;
    simulate_ = on;
    update();
}

void PanControl::attachLine() {
    if (!line_) return;
    lineToken_ = line_->lineChanged.add([this] { update(); });
    controlToken_ = line_->controlChanged.add([this] {
        // The line's own pan, moved here or elsewhere.
        if (!nativePan()) return;
        const int now = line_->line()->pan();
        if (now == seenNative_) return;
        seenNative_ = now;
        changed.notify();
    });
}

void PanControl::detachLine() {
    if (!line_) return;
    line_->lineChanged.remove(lineToken_);
    line_->controlChanged.remove(controlToken_);
}

void PanControl::attachVolume() {
    if (!volume_) return;
    // The volume control hears of its line after this control did when they
    // share it; its own report of a new line re-evaluates here too.
    volumeLineToken_ = volume_->changed.add([this] {
        if (simulating_ !=
            (simulate_ && !nativePan() && volume_->valid() && volume_->channels() > 1 &&
             !(volume_->controlInfo().flags & ControlInfo::Uniform)))
            update();
    });
    volumeToken_ = volume_->changedOutside.add([this] {
        if (simulating_) deriveFromVolume();
    });
}

void PanControl::detachVolume() {
    if (!volume_) return;
    volume_->changed.remove(volumeLineToken_);
    volume_->changedOutside.remove(volumeToken_);
}

bool PanControl::nativePan() const {
    return line_ && line_->valid() && line_->line()->info().hasPan;
}

bool PanControl::valid() const {
    return simulating_ || nativePan();
}

void PanControl::update() {
    const bool now = simulate_ && !nativePan() && volume_ && volume_->valid() &&
                     volume_->channels() > 1 &&
                     !(volume_->controlInfo().flags & ControlInfo::Uniform);
    const bool was = simulating_;
    simulating_ = now;
    if (now && !was) {
        deriveFromVolume();
        return;
    }
    if (!now && volume_) {
        // No balance of its own to share the volume by; the card keeps what
        // it holds until the user moves a control.
        volume_->storePanValue(0);
    }
    if (nativePan()) seenNative_ = line_->line()->pan();
    changed.notify();
}

int PanControl::derive(int left, int right, int previous) {
    if (left != 0 && right != 0)
        return int(std::lround(double(right - left) * 32767.0 / std::max(left, right)));
    if (left != 0) return PanMin;
    if (right != 0) return PanMax;
    return previous;
}

void PanControl::deriveFromVolume() {
    value_ = derive(volume_->channelValue(1), volume_->channelValue(2), value_);
    volume_->storePanValue(value_);
    changed.notify();
}

ControlInfo PanControl::controlInfo() const {
    ControlInfo c;
    c.minValue = PanMin;
    c.maxValue = PanMax;
    if (simulating_) {
        c.flags = ControlInfo::Uniform;
        c.shortName = "Pan";
        c.name = "Simulated pan";
    } else if (nativePan()) {
        c.flags = ControlInfo::Uniform;
        c.shortName = "Pan";
        c.name = line_->line()->info().name + " Pan";
        c.steps = PanMax - PanMin;
    }
    return c;
}

int PanControl::value() const {
    if (nativePan()) return line_->line()->pan();
    return simulating_ ? value_ : 0;
}

void PanControl::setValue(int p) {
    p = std::clamp(p, PanMin, PanMax);
    if (nativePan()) {
        line_->line()->setPan(p);
        seenNative_ = line_->line()->pan();
        changed.notify();
        return;
    }
    if (!simulating_) return;
    value_ = p;
    volume_->setPanValue(p);
    changed.notify();
}

} // namespace mixer
