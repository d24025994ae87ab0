// SPDX-License-Identifier: MIT
#include "player/PlayerChain.h"

#include "eq/Equalizer.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/RingBuffer.h"
#include "stream/VisualFeed.h"
#include "stream/WaveOutput.h"

namespace player {

void setUpPlayerChain(stream::CdReader& reader, stream::RingBuffer& ring, stream::PreAmp& volume,
                      eq::Equalizer& eq, stream::WaveOutput& waveOut,
                      stream::VisualFeed& connector) {
    reader.beginLoading();
    ring.beginLoading();
    volume.beginLoading();
    eq.beginLoading();
    waveOut.beginLoading();
    connector.beginLoading();

    reader.setBlockCount(26);
    reader.setReadMode(stream::ReadMode::Burst);
    reader.setDeviceType(stream::DriveType::Auto);
    reader.setOutput(&ring);
    ring.setBufferSize(8192);
    ring.setNumBuffers(50);
    ring.setQueueMode(stream::QueueMode::Read);
    ring.setOutput(&volume);
    volume.setVolume(16384);
    volume.setOutput(&eq);
    eq.setSampleRate(44100);
    eq.setFftLength(1024);
    eq::setDefaultBands(eq);
    eq.setOutput(&waveOut);
    waveOut.setBufferSize(8192);
    waveOut.setNumBuffers(40);
    waveOut.setDeviceId(stream::MapperId);
    waveOut.setTimeFormat(stream::TimeFormat::Milliseconds);
    waveOut.setOutput(&connector);
    connector.setAutoTrigger(false);

    reader.loaded();
    ring.loaded();
    volume.loaded();
    eq.loaded();
    waveOut.loaded();
    connector.loaded();
}

} // namespace player
