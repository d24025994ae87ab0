// SPDX-License-Identifier: MIT
#include "platform/mixer/VirtualMixer.h"

#include "platform/Dispatcher.h"

#include <algorithm>

namespace platform::mixer {

struct VirtualMixer::State {
    Line line;
    long values[2] = {0, 0};
    int pan = 0;
    // The open lines, each with the flag that tells a queued notification
    // whether its line still lives.
    std::vector<std::pair<VirtualLine*, std::shared_ptr<bool>>> open;
};

class VirtualMixer::VirtualLine : public MixerLine {
  public:
    VirtualLine(VirtualMixer& owner, int index, ChangeCallback cb)
        : owner_(owner), index_(index), cb_(std::move(cb)), alive_(std::make_shared<bool>(true)) {}
    ~VirtualLine() override {
        *alive_ = false;
        std::lock_guard l(owner_.m_);
        auto& open = owner_.states_[index_]->open;
        std::erase_if(open, [this](auto& p) { return p.first == this; });
    }

    LineInfo info() const override {
        std::lock_guard l(owner_.m_);
        const Line& s = owner_.states_[index_]->line;
        return LineInfo{s.mixerName, s.name, s.channels, s.minValue, s.maxValue, s.hasPan};
    }
    int volume(int channel) override {
        std::lock_guard l(owner_.m_);
        const State& s = *owner_.states_[index_];
        if (channel < 0 || channel >= s.line.channels) return 0;
        return fromCardValue(s.values[channel], s.line.minValue, s.line.maxValue);
    }
    void setVolume(int channel, int volume) override {
        {
            std::lock_guard l(owner_.m_);
            State& s = *owner_.states_[index_];
            if (channel < 0 || channel >= s.line.channels) return;
            s.values[channel] = toCardValue(volume, s.line.minValue, s.line.maxValue);
            ++owner_.writes_;
        }
        owner_.announce(index_);
    }
    int pan() override {
        std::lock_guard l(owner_.m_);
        const State& s = *owner_.states_[index_];
        return s.line.hasPan ? s.pan : 0;
    }
    void setPan(int pan) override {
        {
            std::lock_guard l(owner_.m_);
            State& s = *owner_.states_[index_];
            if (!s.line.hasPan) return;
            s.pan = std::clamp(pan, PanMin, PanMax);
            ++owner_.writes_;
        }
        owner_.announce(index_);
    }

    ChangeCallback callback() const { return cb_; }
    std::shared_ptr<bool> alive() const { return alive_; }

  private:
    VirtualMixer& owner_;
    int index_;
    ChangeCallback cb_;
    std::shared_ptr<bool> alive_;
};

VirtualMixer::VirtualMixer(Config config) : config_(std::move(config)) {
    for (const Line& line : config_.mixers) {
        auto s = std::make_unique<State>();
        s->line = line;
        s->line.channels = std::clamp(line.channels, 1, 2);
        // A fresh card plays at three quarters of its range.
        const long start = line.minValue + (line.maxValue - line.minValue) * 3 / 4;
        s->values[0] = s->values[1] = start;
        states_.push_back(std::move(s));
    }
}

VirtualMixer::~VirtualMixer() = default;

int VirtualMixer::mixerCount() {
    return int(states_.size());
}

int VirtualMixer::index(int id) const {
    if (id == DefaultMixerId) id = 0;
    return id >= 0 && id < int(states_.size()) ? id : -1;
}

std::unique_ptr<MixerLine> VirtualMixer::open(int id, ChangeCallback onChange, std::string& error) {
    const int i = index(id);
    std::lock_guard l(m_);
    if (i < 0) {
        error = "no mixer " + std::to_string(id);
        return nullptr;
    }
    if (failNextOpen_) {
        failNextOpen_ = false;
        error = "the mixer refused to open";
        return nullptr;
    }
    if (!states_[i]->line.playback) {
        error = states_[i]->line.mixerName + " has no playback line";
        return nullptr;
    }
    auto line = std::make_unique<VirtualLine>(*this, i, std::move(onChange));
    states_[i]->open.emplace_back(line.get(), line->alive());
    return line;
}

void VirtualMixer::announce(int i) {
    std::vector<std::pair<ChangeCallback, std::shared_ptr<bool>>> targets;
    {
        std::lock_guard l(m_);
        for (auto& [line, alive] : states_[i]->open)
            targets.emplace_back(line->callback(), alive);
    }
    // As a card's notification would, each arrives later, on the main thread.
    for (const auto& target : targets) {
        if (!target.first) continue;
        mainDispatcher().post([cb = target.first, alive = target.second] {
            if (*alive) cb();
        });
    }
}

void VirtualMixer::setOutside(int id, int channel, long value) {
    const int i = index(id);
    if (i < 0) return;
    {
        std::lock_guard l(m_);
        State& s = *states_[i];
        if (channel < 0 || channel >= s.line.channels) return;
        s.values[channel] = std::clamp(value, s.line.minValue, s.line.maxValue);
    }
    announce(i);
}

void VirtualMixer::setOutsidePan(int id, int pan) {
    const int i = index(id);
    if (i < 0) return;
    {
        std::lock_guard l(m_);
        if (!states_[i]->line.hasPan) return;
        states_[i]->pan = std::clamp(pan, PanMin, PanMax);
    }
    announce(i);
}

long VirtualMixer::cardValue(int id, int channel) const {
    const int i = index(id);
    std::lock_guard l(m_);
    if (i < 0 || channel < 0 || channel >= states_[i]->line.channels) return 0;
    return states_[i]->values[channel];
}

int VirtualMixer::cardPan(int id) const {
    const int i = index(id);
    std::lock_guard l(m_);
    return i < 0 ? 0 : states_[i]->pan;
}

int VirtualMixer::openLines() const {
    std::lock_guard l(m_);
    int n = 0;
    for (auto& s : states_)
        n += int(s->open.size());
    return n;
}

int VirtualMixer::writes() const {
    std::lock_guard l(m_);
    return writes_;
}

} // namespace platform::mixer
