// SPDX-License-Identifier: MIT
// The equalizer in a playing chain on the virtual card: clipping reported
// from the card's side never holds up a stop or a skip, whichever thread
// handles played buffers.
#include "eq/Equalizer.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "stream/WaveOutput.h"

#include <gtest/gtest.h>

#include <string>

using namespace eq;
using namespace stream;
using platform::audio::VirtualCard;

namespace {

// Full-scale square waves without end.
class LoudSource : public StreamComponent {
  public:
    LoudSource() {
        WaveFormat fmt;
        makePcmFormat(fmt, 16, 2, 44100);
        setFormat(&fmt);
    }
    ~LoudSource() override { destroyLinks(); }
    bool publishesOutput() const override { return true; }
    void pull(AudioBlock* hdr, bool& more) override {
        auto* s = reinterpret_cast<int16_t*>(hdr->data);
        for (uint32_t i = 0; i < hdr->capacity / 2; ++i, ++sample_)
            s[i] = (sample_ / 80) % 2 ? -32768 : 32767;
        hdr->length = hdr->capacity / 4 * 4;
        more = true;
    }

  private:
    uint64_t sample_ = 0;
};

bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 15000 && !done(); ++i)
        platform::mainDispatcher().waitAndProcess(2);
    return done();
}

} // namespace

// EQ +20 dB on loud music: a stop, then a skip (stop and start again), then
// a stop, each while the equalizer is reporting clipping.
TEST(EqualizerInAChain, StopAndSkipWhileClippingNeverWait) {
    const platform::Delivery modes[] = {platform::Delivery::MainThread,
                                        platform::Delivery::BackendThread,
                                        platform::Delivery::OwnThread};
    for (const platform::Delivery mode : modes) {
        const std::string what = "delivery " + std::to_string(int(mode));
        VirtualCard card; // plays as fast as it is fed
        LoudSource source;
        Equalizer eq;
        WaveOutput out(&card);
        setDefaultBands(eq);
        for (int i = 0; i < 10; ++i)
            eq.filters().items(i)->setValue(2, 20);
        eq.setInput(&source);
        out.setBufferSize(8192);
        out.setNumBuffers(8);
        out.setDelivery(mode);
        out.setInput(&eq);
        int overflows = 0;
        eq.onPcmOverflow = [&](Equalizer*) { ++overflows; };

        for (int round = 0; round < 3; ++round) {
            out.startDevice();
            const int before = overflows;
            // Several notices: the card's side keeps clipping meanwhile.
            ASSERT_TRUE(pumpUntil([&] { return overflows >= before + 3; })) << what;
            out.stopDevice();
            // A handler running on another thread finishes the stop.
            ASSERT_TRUE(pumpUntil([&] { return out.state() == PlayState::Opened; }))
                << what << " round " << round;
        }
        out.closeDevice();
        EXPECT_EQ(out.state(), PlayState::Closed) << what;
        platform::mainDispatcher().processPending();
    }
}
