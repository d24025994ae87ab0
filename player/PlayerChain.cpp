// SPDX-License-Identifier: MIT
#include "player/PlayerChain.h"

#include "eq/Equalizer.h"
#include "player/DeEmphasisStage.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/RingBuffer.h"
#include "stream/VisualFeed.h"
#include "stream/WaveOutput.h"

namespace player {

// Members are built in declaration order, so cdReader_ already exists when the de-emphasis stage
// takes it by reference. A null backend gives the wave output its default constructor.
PlayerChain::PlayerChain(platform::audio::WaveOutBackend* backend)
    : cdReader_(std::make_unique<stream::CdReader>()),
      deEmphasis_(std::make_unique<DeEmphasisStage>(*cdReader_)),
      ringBuffer_(std::make_unique<stream::RingBuffer>()),
      preAmp_(std::make_unique<stream::PreAmp>()), equalizer_(std::make_unique<eq::Equalizer>()),
      waveOutput_(backend ? std::make_unique<stream::WaveOutput>(backend)
                          : std::make_unique<stream::WaveOutput>()),
      visualFeed_(std::make_unique<stream::VisualFeed>()) {
    stream::CdReader& reader = *cdReader_;
    DeEmphasisStage& deEmphasis = *deEmphasis_;
    stream::RingBuffer& ring = *ringBuffer_;
    stream::PreAmp& preAmp = *preAmp_;
    eq::Equalizer& eq = *equalizer_;
    stream::WaveOutput& out = *waveOutput_;
    stream::VisualFeed& feed = *visualFeed_;

    // All seven components enter loading before any link or setting is made. None is marked loaded
    // until every link and setting below is in place.
    reader.beginLoading();
    deEmphasis.beginLoading();
    ring.beginLoading();
    preAmp.beginLoading();
    eq.beginLoading();
    out.beginLoading();
    feed.beginLoading();

    reader.setBlockCount(26);
    reader.setReadMode(stream::ReadMode::Burst);
    reader.setDeviceType(stream::DriveType::Auto);
    // Each setOutput points a stage at the next one, wiring the chain from the reader through to
    // the visual feed.
    reader.setOutput(&deEmphasis);
    deEmphasis.setOutput(&ring);
    // Sizes traced: the ring queues 50 × 8192 = 409600 bytes, and the wave output queues 40 × 8192
    // = 327680 bytes.
    ring.setBufferSize(8192);
    ring.setNumBuffers(50);
    ring.setQueueMode(stream::QueueMode::Read);
    ring.setOutput(&preAmp);
    preAmp.setVolume(16384);
    preAmp.setOutput(&eq);
    eq.setSampleRate(44100);
    eq.setFftLength(1024);
    eq::setDefaultBands(eq);
    eq.setOutput(&out);
    out.setBufferSize(8192);
    out.setNumBuffers(40);
    out.setDeviceId(stream::MapperId);
    out.setTimeFormat(stream::TimeFormat::Milliseconds);
    out.setOutput(&feed);
    feed.setAutoTrigger(false);

    reader.loaded();
    deEmphasis.loaded();
    ring.loaded();
    preAmp.loaded();
    eq.loaded();
    out.loaded();
    feed.loaded();
}

// Defined here, where every component type is complete, so each unique_ptr member can delete its
// object.
PlayerChain::~PlayerChain() = default;

} // namespace player
