// SPDX-License-Identifier: MIT
#include "player/PlayerChain.h"

#include "eq/Equalizer.h"
#include "stream/CdReader.h"
#include "stream/VisualFeed.h"
#include "stream/RingBuffer.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

void SetUpPlayerChain(TMMCDReader& reader, TMMRingBuffer& ring, TMMVolume& volume, TMMEqualizer& eq,
                      TMMWaveOut& waveOut, TMMConnector& connector) {
    reader.BeginLoading();
    ring.BeginLoading();
    volume.BeginLoading();
    eq.BeginLoading();
    waveOut.BeginLoading();
    connector.BeginLoading();

    reader.SetBlockCount(26);
    reader.SetCopyMode(cmBurst);
    reader.SetDeviceType(dtAUTO);
    reader.SetOutput(&ring);
    ring.SetBufferSize(8192);
    ring.SetNumBuffers(50);
    ring.SetQueueMode(qmRead);
    ring.SetOutput(&volume);
    volume.SetVolume(16384);
    volume.SetOutput(&eq);
    eq.SetSampleRate(44100);
    eq.SetFFTLength(1024);
    SetDefaultEqualizerBands(eq);
    eq.SetOutput(&waveOut);
    waveOut.SetBufferSize(8192);
    waveOut.SetNumBuffers(40);
    waveOut.SetDeviceID(MapperId);
    waveOut.SetTimeFormat(tfMillisecond);
    waveOut.SetOutput(&connector);
    connector.SetAutoTrigger(false);

    reader.Loaded();
    ring.Loaded();
    volume.Loaded();
    eq.Loaded();
    waveOut.Loaded();
    connector.Loaded();
}
