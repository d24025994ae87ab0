// SPDX-License-Identifier: MIT
#include "player/PlayerChain.h"

#include "eq/Equalizer.h"
#include "stream/CdReader.h"
#include "stream/VisualFeed.h"
#include "stream/RingBuffer.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

void setUpPlayerChain(CdReader& reader, RingBuffer& ring, PreAmp& volume, Equalizer& eq,
                      WaveOutput& waveOut, VisualFeed& connector) {
    reader.beginLoading();
    ring.beginLoading();
    volume.beginLoading();
    eq.beginLoading();
    waveOut.beginLoading();
    connector.beginLoading();

    reader.setBlockCount(26);
    reader.setReadMode(ReadMode::Burst);
    reader.setDeviceType(DriveType::Auto);
    reader.setOutput(&ring);
    ring.setBufferSize(8192);
    ring.setNumBuffers(50);
    ring.setQueueMode(QueueMode::Read);
    ring.setOutput(&volume);
    volume.setVolume(16384);
    volume.setOutput(&eq);
    eq.setSampleRate(44100);
    eq.setFftLength(1024);
    setDefaultBands(eq);
    eq.setOutput(&waveOut);
    waveOut.setBufferSize(8192);
    waveOut.setNumBuffers(40);
    waveOut.setDeviceId(MapperId);
    waveOut.setTimeFormat(TimeFormat::Milliseconds);
    waveOut.setOutput(&connector);
    connector.setAutoTrigger(false);

    reader.loaded();
    ring.loaded();
    volume.loaded();
    eq.loaded();
    waveOut.loaded();
    connector.loaded();
}
