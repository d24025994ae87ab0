// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the preset reader of an opened equalizer (and to
// the plain object list). Besides the sanitizers it checks what a bad file
// must never do: leave the equalizer without a usable response, leave it
// marked as updating, or read back differently from what it writes.
#include "eq/Equalizer.h"
#include "eq/EqPresetFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void openPlayerEqualizer(TMMEqualizer& eq) {
    WAVEFORMATEX fmt;
    BuildPCMFormat(fmt, 16, 2, 44100);
    eq.SetPWaveFormat(&fmt);
    SetDefaultEqualizerBands(eq);
    eq.Open();
}

void checkUsable(TMMEqualizer& eq) {
    check(!eq.Updating());
    const TMMFFTFilter* f = eq.AudioFilter();
    check(f != nullptr);
    for (int i = 0; i < 2 * f->n; ++i)
        check(std::isfinite(f->response[i]));
    std::vector<int16_t> pcm(4096, 1000);
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<char*>(pcm.data());
    hdr.dwBufferLength = hdr.dwBytesRecorded = 8192;
    eq.BufferReady(&hdr);
}

bool sameList(const TMMEQFilterList& a, const TMMEQFilterList& b) {
    if (a.Count() != b.Count()) return false;
    for (int i = 0; i < a.Count(); ++i) {
        const TMMEQFilter *x = a.Items(i), *y = b.Items(i);
        if (x->F1() != y->F1() || x->F2() != y->F2() || x->Gain() != y->Gain() ||
            x->Enabled() != y->Enabled())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    {
        TMMEqualizer eq;
        openPlayerEqualizer(eq);
        bool read = false;
        try {
            TMemoryStream in(bytes);
            eq.Filters().ReadData(in);
            read = true;
        } catch (const std::exception&) {
        }
        checkUsable(eq);
        if (read) {
            TMemoryStream out;
            eq.Filters().WriteData(out);
            // Not opened: only the list, description and length are compared.
            TMMEqualizer back;
            SetDefaultEqualizerBands(back);
            out.Seek(0);
            back.Filters().ReadData(out);
            check(sameList(eq.Filters(), back.Filters()));
            check(back.Description() == eq.Description());
            check(back.FFTLength() == eq.FFTLength());
        }
        eq.Close();
    }
    {
        TObjectList list;
        try {
            TMemoryStream in(bytes);
            list.ReadData(in);
        } catch (const std::exception&) {
        }
        check(list.Count() >= 0 && list.Count() <= list.Capacity());
    }
    return 0;
}
