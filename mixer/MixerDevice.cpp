// SPDX-License-Identifier: MIT
#include "mixer/MixerDevice.h"

#include <algorithm>

namespace mixer {

Notifier::Token Notifier::add(std::function<void()> fn) {
    fns_.emplace_back(next_, std::move(fn));
    return next_++;
}

void Notifier::remove(Token t) {
    std::erase_if(fns_, [t](auto& p) { return p.first == t; });
}

void Notifier::notify() {
    // A listener may add or remove listeners; it works on a copy.
    auto fns = fns_;
    for (auto& [t, fn] : fns)
        if (fn) fn();
}

MixerDevice::MixerDevice(platform::mixer::MixerBackend* backend)
    : backend_(backend ? *backend : platform::mixer::currentMixerBackend()) {}

MixerDevice::~MixerDevice() {
    line_.reset();
}

int MixerDevice::numDevs() const {
    return backend_.mixerCount();
}

void MixerDevice::setDeviceId(int id) {
    if (id != 0 && id != -1 && id != NoDevice && (id < 0 || id >= numDevs()))
        throw MixerError("Device id is out of range");
    if (id == deviceId_) return;
    const bool reopen = wanted_;
    close();
    deviceId_ = id;
    if (reopen && deviceId_ != NoDevice) open();
}

void MixerDevice::setActive(bool on) {
    wanted_ = on;
    if (!on) {
        close();
        return;
    }
    if (active()) return;
    if (deviceId_ == NoDevice) throw MixerError("Device not valid");
    open();
}

void MixerDevice::open() {
    lastError_.clear();
    line_ = backend_.open(
        deviceId_, [this] { controlChanged.notify(); }, lastError_);
    if (line_) lineChanged.notify();
}

void MixerDevice::close() {
    if (!line_) return;
    line_.reset();
    lineChanged.notify();
}

} // namespace mixer
