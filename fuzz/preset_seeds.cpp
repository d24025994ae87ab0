// SPDX-License-Identifier: MIT
// Writes a few valid presets into the folder given: the player's default,
// one with gains, a disabled band and a long description, an empty list, and
// a plain object-list stream.
#include "eq/EqPresetFile.h"
#include "eq/Equalizer.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace eq;

namespace {

void save(const std::string& path, const MemoryStream& s) {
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
    Equalizer eq;
    setDefaultBands(eq);
    MemoryStream a;
    eq.filters().writeData(a);
    save(dir + "/default.eqs", a);

    for (int b = 0; b < eq.filters().count(); ++b)
        eq.filters().items(b)->setValue(2, float(b * 4 - 18));
    eq.filters().items(6)->setEnabled(false);
    eq.setDescription("Late night, quiet neighbours: less bass, a little more voice");
    eq.setFftLength(512);
    MemoryStream b;
    eq.filters().writeData(b);
    save(dir + "/shaped.eqs", b);

    eq.setFilters(nullptr);
    MemoryStream c;
    eq.filters().writeData(c);
    save(dir + "/empty.eqs", c);

    ObjectList plain;
    plain.autoFree = false;
    EqBand f;
    f.setValues(100, 200, 3);
    plain.add(&f);
    MemoryStream d;
    plain.writeData(d);
    save(dir + "/plain.obj", d);
    plain.clear();
    return 0;
}
