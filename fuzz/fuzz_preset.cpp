// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the preset reader of an opened equalizer (and to
// the plain object list). Besides the sanitizers it checks what a bad file
// must never do: leave the equalizer without a usable response, leave it
// marked as updating, or read back differently from what it writes.
#include "eq/EqPresetFile.h"
#include "eq/Equalizer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

using namespace eq;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void openPlayerEqualizer(Equalizer& eq) {
    stream::WaveFormat fmt;
    stream::makePcmFormat(fmt, 16, 2, 44100);
    eq.setFormat(&fmt);
    setDefaultBands(eq);
    eq.open();
}

void checkUsable(Equalizer& eq) {
    check(!eq.updating());
    const dsp::FftFilter* f = eq.audioFilter();
    check(f != nullptr);
    for (int i = 0; i < 2 * f->length(); ++i)
        check(std::isfinite(f->response()[i]));
    std::vector<int16_t> pcm(4096, 1000);
    stream::AudioBlock hdr{};
    hdr.data = reinterpret_cast<char*>(pcm.data());
    hdr.capacity = hdr.length = 8192;
    eq.push(&hdr);
}

bool sameList(const EqBandList& a, const EqBandList& b) {
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i) {
        const EqBand *x = a.items(i), *y = b.items(i);
        if (x->f1() != y->f1() || x->f2() != y->f2() || x->gain() != y->gain() ||
            x->enabled() != y->enabled())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    {
        Equalizer eq;
        openPlayerEqualizer(eq);
        bool read = false;
        try {
            MemoryStream in(bytes);
            eq.filters().readData(in);
            read = true;
        } catch (const std::exception&) {
        }
        checkUsable(eq);
        if (read) {
            MemoryStream out;
            eq.filters().writeData(out);
            // Not opened: only the list, description and length are compared.
            Equalizer back;
            setDefaultBands(back);
            out.seek(0);
            back.filters().readData(out);
            check(sameList(eq.filters(), back.filters()));
            check(back.description() == eq.description());
            check(back.fftLength() == eq.fftLength());
        }
        eq.close();
    }
    {
        ObjectList list;
        try {
            MemoryStream in(bytes);
            list.readData(in);
        } catch (const std::exception&) {
        }
        check(list.count() >= 0 && list.count() <= list.capacity());
    }
    return 0;
}
