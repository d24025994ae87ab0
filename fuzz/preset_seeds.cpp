// SPDX-License-Identifier: MIT
// Writes a few valid presets into the folder given: the player's default,
// one with gains, a disabled band and a long description, an empty list, and
// a plain object-list stream.
#include "eq/Equalizer.h"
#include "eq/EqPresetFile.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void save(const std::string& path, const TMemoryStream& s) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.Bytes().data()),
               static_cast<std::streamsize>(s.Bytes().size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_preset_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    TMMEqualizer eq;
    SetDefaultEqualizerBands(eq);
    TMemoryStream a;
    eq.Filters().WriteData(a);
    save(dir + "/default.eqs", a);

    for (int b = 0; b < eq.Filters().Count(); ++b)
        eq.Filters().Items(b)->SetValue(2, float(b * 4 - 18));
    eq.Filters().Items(6)->SetEnabled(false);
    eq.SetDescription("Late night, quiet neighbours: less bass, a little more voice");
    eq.SetFFTLength(512);
    TMemoryStream b;
    eq.Filters().WriteData(b);
    save(dir + "/shaped.eqs", b);

    eq.SetFilters(nullptr);
    TMemoryStream c;
    eq.Filters().WriteData(c);
    save(dir + "/empty.eqs", c);

    TObjectList plain;
    plain.AutoFree = false;
    TMMEQFilter f;
    f.SetValues(100, 200, 3);
    plain.Add(&f);
    TMemoryStream d;
    plain.WriteData(d);
    save(dir + "/plain.obj", d);
    plain.Clear();
    return 0;
}
