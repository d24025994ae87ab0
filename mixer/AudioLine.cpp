// SPDX-License-Identifier: MIT
#include "mixer/AudioLine.h"

namespace mixer {

AudioLine::AudioLine(MixerDevice* mixer, ComponentType type) : type_(type) {
    setMixer(mixer);
}

AudioLine::~AudioLine() {
    detach();
}

void AudioLine::setMixer(MixerDevice* mixer) {
    if (mixer == mixer_) return;
    detach();
    mixer_ = mixer;
    attach();
    lineChanged.notify();
}

void AudioLine::setComponentType(ComponentType t) {
    if (t == type_) return;
    type_ = t;
    lineChanged.notify();
}

void AudioLine::attach() {
    if (!mixer_) return;
    lineToken_ = mixer_->lineChanged.add([this] { lineChanged.notify(); });
    controlToken_ = mixer_->controlChanged.add([this] {
        if (valid()) controlChanged.notify();
    });
}

void AudioLine::detach() {
    if (!mixer_) return;
    mixer_->lineChanged.remove(lineToken_);
    mixer_->controlChanged.remove(controlToken_);
}

platform::mixer::MixerLine* AudioLine::line() const {
    if (!mixer_ || type_ != ComponentType::SrcWaveOut) return nullptr;
    return mixer_->line();
}

LineInfo AudioLine::lineInfo() const {
    LineInfo out;
    platform::mixer::MixerLine* l = line();
    if (!l) return out;
    const platform::mixer::LineInfo i = l->info();
    out.flags = LineInfo::Active | LineInfo::Source;
    out.channels = i.channels;
    out.controls = i.hasPan ? 2 : 1;
    out.shortName = i.name;
    out.name = i.mixerName + ": " + i.name;
    return out;
}

} // namespace mixer
