// SPDX-License-Identifier: MIT
// The object list, its class registry and the "EQU" preset stream: byte
// layout, round trips and bad files.
#include "eq/EqPresetFile.h"
#include "eq/Equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

using namespace dsp;
using namespace eq;
using namespace stream;

namespace {

namespace fs = std::filesystem;

// Independent of the writer: the player's default preset as the layout says.
std::vector<uint8_t> defaultPresetBytes() {
    std::vector<uint8_t> b;
    const auto raw = [&](const void* p, size_t n) {
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    // Appends a 32-bit value least significant byte first, whatever the host's byte order, so 1024
    // becomes 00 04 00 00.
    const auto i32 = [&](int32_t v) {
        for (int s = 0; s < 32; s += 8)
            b.push_back(uint8_t(uint32_t(v) >> s));
    };
    // Copies the float's bits unchanged into an int, so the four stored bytes are its bit pattern
    // and not a converted integer.
    const auto f32 = [&](float f) {
        int32_t v;
        std::memcpy(&v, &f, 4);
        i32(v);
    };
    // Four bytes at offsets 0 to 3: the three letters and the literal's terminating zero.
    raw("EQU", 4);
    // A single byte 1 at offset 4, then the description's length at 5 (kDescLen) and its eight
    // characters at 9 to 16.
    b.push_back(1);
    i32(8);
    raw("Untitled", 8);
    // The transform length sits at offset 17 (kFftLength).
    i32(1024);
    // The item count is two bytes, 10 then 0, at offset 21 (kCount); records begin at 23
    // (kFirstRecord).
    b.push_back(10);
    b.push_back(0);
    const float edges[] = {0, 120, 250, 460, 800, 2000, 4500, 9000, 13000, 18025, 22050};
    // Each record is a name length byte, 11 name bytes, one byte 1 and three floats: 1 + 11 + 1 +
    // 12 = 25 bytes (kRecord). Band i runs from edges[i] to edges[i + 1], so ten bands use all
    // eleven edges and end at 22050, half of 44100.
    for (int i = 0; i < 10; ++i) {
        b.push_back(11);
        raw("TMMEQFilter", 11);
        b.push_back(1);
        f32(edges[i]);
        f32(edges[i + 1]);
        f32(0.0f);
    }
    return b;
}

class TempDir {
  public:
    // Each TempDir gets its own directory, named from the process id and a counter, so tests in
    // one run or in parallel processes do not share files; the destructor removes it with
    // everything inside.
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("opal_preset_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
    static inline int counter_ = 0;
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the caller reads the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Overwrites four bytes at `at` in the builder's little-endian order, so patched values read back
// like written ones; `at + 3` must lie inside the vector.
void putI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int s = 0; s < 4; ++s)
        b[at + s] = uint8_t(uint32_t(v) >> (8 * s));
}

void putF32(std::vector<uint8_t>& b, size_t at, float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    putI32(b, at, v);
}

// Offsets in the default preset.
constexpr size_t kDescLen = 5, kFftLength = 17, kCount = 21, kFirstRecord = 23, kRecord = 25;
// 23 + 1 length byte + 11 name bytes + 1 byte + 4 + 4 = 44, the gain of band 0; kGain0 - 4 is its
// upper edge, kGain0 - 8 its lower edge, and each added kRecord moves to the same field of the
// next band.
constexpr size_t kGain0 = kFirstRecord + 12 + 1 + 8;

// A response without NaN or infinity, and a buffer that passes through it.
void expectUsable(Equalizer& eq) {
    // Asserts that an audio filter exists and that each of the 2 * length response values is
    // finite, then pushes 8192 bytes, 4096 samples of 1000, through the equalizer.
    const FftFilter* f = eq.audioFilter();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 2 * f->length(); ++i)
        ASSERT_TRUE(std::isfinite(f->response()[i])) << i;
    std::vector<int16_t> buf(4096, 1000);
    AudioBlock hdr{};
    hdr.data = reinterpret_cast<char*>(buf.data());
    hdr.capacity = hdr.length = 8192;
    eq.push(&hdr);
}

struct Opened {
    Equalizer eq;
    // A 16-bit stereo 44100 Hz equalizer with the ten default bands, opened so its audio filter
    // exists and a load can rebuild a response.
    Opened() {
        WaveFormat fmt;
        makePcmFormat(fmt, 16, 2, 44100);
        eq.setFormat(&fmt);
        setDefaultBands(eq);
        eq.open();
    }
};

} // namespace

TEST(Preset, DefaultListIsThe273BytesOfTheLayoutAndReadsBack) {
    Equalizer eq;
    setDefaultBands(eq);
    MemoryStream out;
    eq.filters().writeData(out);
    // 273 = 23 header bytes + 10 records of 25.
    EXPECT_EQ(out.Bytes().size(), 273u);
    EXPECT_EQ(out.Bytes(), defaultPresetBytes());

    Equalizer back;
    // 44100 puts the top edge 22050 at half the rate, so no edge is clamped on reading; "old" must
    // give way to the stored description.
    back.setSampleRate(44100);
    back.setDescription("old");
    MemoryStream in(defaultPresetBytes());
    back.filters().readData(in);
    EXPECT_EQ(back.description(), "Untitled");
    EXPECT_EQ(back.fftLength(), 1024);
    ASSERT_EQ(back.filters().count(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(back.filters().items(i)->f1(), eq.filters().items(i)->f1());
        EXPECT_EQ(back.filters().items(i)->f2(), eq.filters().items(i)->f2());
        EXPECT_EQ(back.filters().items(i)->gain(), 0.0f);
        EXPECT_TRUE(back.filters().items(i)->enabled());
    }
}

TEST(Preset, FileRoundTripKeepsGainsDescriptionAndDisabledBands) {
    TempDir dir;
    Opened a;
    a.eq.setDescription("Rock");
    for (int i = 0; i < 10; ++i)
        a.eq.filters().items(i)->setValue(2, float(i * 4 - 20));
    a.eq.filters().items(3)->setEnabled(false);
    const std::string file = dir.file("default.eqs");
    a.eq.filters().saveToFile(file);
    EXPECT_EQ(fs::file_size(file), 269u); // "Rock" is 4 bytes shorter than "Untitled"

    Opened b;
    b.eq.filters().loadFromFile(file);
    EXPECT_EQ(b.eq.description(), "Rock");
    ASSERT_EQ(b.eq.filters().count(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b.eq.filters().items(i)->gain(), float(i * 4 - 20));
    // The -14 dB expected next is band 0's -20 plus the 6 dB that every bin carries, as the empty
    // list's 10^(6/20) shows in the next test.
    EXPECT_FALSE(b.eq.filters().items(3)->enabled());
    // The loaded list rebuilt the response: band 0 (bins 0-2) at -20 dB.
    EXPECT_NEAR(b.eq.audioFilter()->gains()[1], std::pow(10.0f, -14.0f / 20.0f), 1e-5);
    // Saving over an existing file replaces it and leaves no temporary behind.
    a.eq.filters().saveToFile(file);
    // The directory must hold exactly one entry, the preset itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()), {}), 1);
}

TEST(Preset, EdgeCasesOfTheStream) {
    Opened o;
    Equalizer& eq = o.eq;
    eq.setDescription("Mine");

    // Empty description keeps the current one; FFT length 1000 becomes 512.
    std::vector<uint8_t> b = defaultPresetBytes();
    // Removing the eight characters of "Untitled" and writing length 0 gives an empty description;
    // everything after moves back by 8, hence kFftLength - 8.
    b.erase(b.begin() + 9, b.begin() + 17);
    putI32(b, kDescLen, 0);
    putI32(b, kFftLength - 8, 1000);
    MemoryStream s1(b);
    eq.filters().readData(s1);
    EXPECT_EQ(eq.description(), "Mine");
    EXPECT_EQ(eq.fftLength(), 512);
    // The running audio filter is rebuilt at the new length too, not only the stored setting.
    EXPECT_EQ(eq.audioFilter()->length(), 512);
    EXPECT_EQ(eq.filters().count(), 10);

    // Zero items empty the list and bring every bin back to 0 dB.
    eq.filters().items(4)->setValue(2, 12);
    b = defaultPresetBytes();
    // Only the 23 header bytes remain; the count's high byte at 22 is already 0.
    b.resize(kFirstRecord);
    b[kCount] = 0;
    MemoryStream s2(b);
    eq.filters().readData(s2);
    EXPECT_EQ(eq.filters().count(), 0);
    const FftFilter* f = eq.audioFilter();
    // Bins 0 to length / 2 inclusive, 257 of them at length 512; 10^(6/20), about 1.995, is the
    // level a 0 dB bin carries.
    for (int k = 0; k <= f->length() / 2; ++k)
        ASSERT_NEAR(f->gains()[k], std::pow(10.0f, 6.0f / 20.0f), 1e-5) << k;
}

// Bad files: a clear error, no crash, no huge allocation, and the equalizer
// keeps a usable response.
TEST(Preset, BadFilesAreRefusedWithTheirErrorTexts) {
    // Cuts fall at 3 (inside the header), 12 (inside "Untitled", bytes 9 to 16), 150 (two bytes
    // into the sixth record, which starts at 148) and 272 (the last gain's final byte). The gain
    // patches hit band 0 at 44 and band 4 at 144, and the edge patch hits band 0's upper edge at
    // 40.
    const std::vector<uint8_t> good = defaultPresetBytes();
    // Each case starts from a fresh copy of the good bytes and applies one change to it.
    const auto patched = [&](auto fn) {
        std::vector<uint8_t> b = good;
        fn(b);
        return b;
    };
    const std::string longName(200, 'X');
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* detail; // the reason behind "Unable to load Object stream"
    } cases[] = {
        {"empty", {}, "Stream read error"},
        {"header only", patched([](auto& b) { b.resize(3); }), "Stream read error"},
        {"cut in the description", patched([](auto& b) { b.resize(12); }), "Stream read error"},
        {"cut in a record", patched([](auto& b) { b.resize(150); }), "Stream read error"},
        {"last byte missing", patched([](auto& b) { b.resize(272); }), "Stream read error"},
        {"OBJ header", patched([](auto& b) { std::memcpy(b.data(), "OBJ", 4); }),
         "Invalid Object stream"},
        {"lower-case header", patched([](auto& b) { b[0] = 'e'; }), "Invalid Object stream"},
        {"negative description length", patched([](auto& b) { putI32(b, kDescLen, -8); }),
         "Invalid Object stream"},
        {"huge description length", patched([](auto& b) { putI32(b, kDescLen, 0x7fffffff); }),
         "Stream read error"},
        {"negative item count", patched([](auto& b) {
             // Both count bytes are 0xff, which as a little-endian signed 16-bit count is -1,
             // refused as invalid rather than read.
             b[kCount] = 0xff;
             b[kCount + 1] = 0xff;
         }),
         "Invalid Object stream"},
        {"huge item count", patched([](auto& b) {
             // 0xff then 0x7f is 32767 items, far more than the file's 250 record bytes hold, so
             // the load ends with a read error.
             b[kCount] = 0xff;
             b[kCount + 1] = 0x7f;
         }),
         "Stream read error"},
        {"unknown class",
         patched([](auto& b) { std::memcpy(&b[kFirstRecord + 1], "TMMEQFilteX", 11); }),
         "Class <TMMEQFilteX> not registered"},
        {"over-long class name", patched([&](auto& b) {
             // A name length of 200 with 200 X's in front of the old name; the expected detail
             // quotes only the first 63 X's, the length by which names are looked up.
             b[kFirstRecord] = 200;
             b.insert(b.begin() + kFirstRecord + 1, longName.begin(), longName.end());
         }),
         nullptr},
        {"NaN gain",
         patched([](auto& b) { putF32(b, kGain0, std::numeric_limits<float>::quiet_NaN()); }),
         "Invalid Object stream"},
        {"infinite gain", patched([](auto& b) { putF32(b, kGain0 + 4 * kRecord, INFINITY); }),
         "Invalid Object stream"},
        {"NaN edge",
         patched([](auto& b) { putF32(b, kGain0 - 4, std::numeric_limits<float>::quiet_NaN()); }),
         "Invalid Object stream"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a freshly opened equalizer, so one case's partial load cannot affect the
        // next; the same file name is overwritten each time.
        Opened o;
        const std::string file = dir.file("bad.eqs");
        writeFile(file, c.bytes);
        try {
            o.eq.filters().loadFromFile(file);
            ADD_FAILURE() << "no error";
        } catch (const ObjectStreamError& e) {
            // loadFromFile reports each of these failures with this one text and keeps the reason
            // in detail(); a null detail selects the over-long-name check.
            EXPECT_STREQ(e.what(), "Unable to load Object stream");
            if (c.detail)
                EXPECT_EQ(e.detail(), c.detail);
            else
                EXPECT_EQ(e.detail(), "Class <" + longName.substr(0, 63) + "> not registered");
        }
        // Even after the throw, the equalizer must not be left updating and must still filter.
        EXPECT_FALSE(o.eq.updating());
        expectUsable(o.eq);
    }
}

// A band whose edges lie outside 0..half the sample rate loads with its
// edges clamped there, as the filter clamps them; the rest of the preset is
// taken as it stands.
TEST(Preset, BandEdgesOutsideTheRateAreClampedNotRefused) {
    struct Case {
        const char* what;
        size_t offset; // of the edge changed
        float value;
        int band;
        float f1, f2; // the band's edges after loading
    } cases[] = {
        {"upper edge above half the rate", kGain0 - 4, 30000.0f, 0, 0.0f, 22050.0f},
        {"negative lower edge", kGain0 - 8 + kRecord, -5.0f, 1, 0.0f, 250.0f},
        {"infinite lower edge", kGain0 - 8 + kRecord, -INFINITY, 1, 0.0f, 250.0f},
        {"infinite upper edge", kGain0 - 4 + 9 * kRecord, INFINITY, 9, 18025.0f, 22050.0f},
    };
    // kGain0 - 8 + kRecord is band 1's lower edge and kGain0 - 4 + 9 * kRecord is band 9's upper
    // edge; an out-of-range value ends at 0 or 22050 while the band's other edge stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o;
        std::vector<uint8_t> b = defaultPresetBytes();
        // Band 3's gain of 6 dB is set in every case to show that the rest of the preset still
        // loads.
        putF32(b, kGain0 + 3 * kRecord, 6.0f);
        putF32(b, c.offset, c.value);
        MemoryStream in(b);
        // Unlike the refused cases, readData must not throw here.
        ASSERT_NO_THROW(o.eq.filters().readData(in));
        ASSERT_EQ(o.eq.filters().count(), 10);
        EXPECT_EQ(o.eq.filters().items(c.band)->f1(), c.f1);
        EXPECT_EQ(o.eq.filters().items(c.band)->f2(), c.f2);
        EXPECT_EQ(o.eq.filters().items(3)->gain(), 6.0f);
        expectUsable(o.eq);
    }
}

// Any finite gain is a valid preset, but one far beyond audible (760 dB
// overflows the design unless limited) must still leave a usable equalizer.
TEST(Preset, EnormousFiniteGainLoadsAndKeepsTheResponseFinite) {
    // 760 dB, -760 dB and 3e38, near the largest float, are all finite, so all load and are stored
    // exactly.
    for (float gain : {760.0f, -760.0f, 3e38f}) {
        SCOPED_TRACE(gain);
        Opened o;
        std::vector<uint8_t> b = defaultPresetBytes();
        putF32(b, kGain0, gain);
        MemoryStream in(b);
        o.eq.filters().readData(in);
        EXPECT_EQ(o.eq.filters().items(0)->gain(), gain);
        expectUsable(o.eq);
    }
}

// A wrong header leaves the list as it was; an error after some records
// keeps the records read so far.
TEST(Preset, WhatStaysInTheListAfterAnError) {
    Opened o;
    std::vector<uint8_t> b = defaultPresetBytes();
    // A bad header is caught before anything is replaced, so the ten default bands stay.
    std::memcpy(b.data(), "OBJ", 4);
    MemoryStream s1(b);
    EXPECT_THROW(o.eq.filters().readData(s1), ObjectStreamError);
    EXPECT_EQ(o.eq.filters().count(), 10);

    b = defaultPresetBytes();
    // Record 3's name, at 23 + 75 + 1 = 99, is made unknown, so records 0 to 2 are read first.
    std::memcpy(&b[kFirstRecord + 3 * kRecord + 1], "Nonexisting", 11);
    MemoryStream s2(b);
    // readData throws ClassNotFoundError itself; loadFromFile, in the bad-file cases, reports the
    // same text as the detail of an ObjectStreamError.
    try {
        o.eq.filters().readData(s2);
        ADD_FAILURE() << "no error";
    } catch (const ClassNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Class <Nonexisting> not registered");
    }
    EXPECT_EQ(o.eq.filters().count(), 3);
    expectUsable(o.eq);
}

TEST(Preset, MissingFileGivesTheFileErrorUnchanged) {
    Equalizer eq;
    try {
        // A failed open passes through as FileOpenError with the path and the system's text, not
        // wrapped like the stream errors.
        eq.filters().loadFromFile("/nonexistent/dir/default.eqs");
        ADD_FAILURE() << "no error";
    } catch (const FileOpenError& e) {
        EXPECT_STREQ(
            e.what(),
            "Cannot open file \"/nonexistent/dir/default.eqs\". No such file or directory");
    }
    EXPECT_THROW(eq.filters().saveToFile("/nonexistent/dir/default.eqs"), FileCreateError);
}

// ---- The plain object list ------------------------------------------------------

namespace {
class PointObject : public Streamable {
  public:
    // className returns the editable name, so one object can pose as an unregistered class for
    // writeObject.
    std::string className() const override { return name; }
    std::string name = "TPoint";
    int32_t x = 0;
};
// Only x goes through the stream, as four bytes.
void readPoint(Streamable* o, ByteStream& s) {
    static_cast<PointObject*>(o)->x = s.readInt32();
}
void writePoint(const Streamable* o, ByteStream& s) {
    s.writeInt32(static_cast<const PointObject*>(o)->x);
}
Streamable* newPoint() {
    return new PointObject;
}
const std::string kName63 = "T" + std::string(62, 'p');
} // namespace

TEST(ObjectList, ObjStreamRoundTripAndRegistryRules) {
    // Both names share the same read, write and create functions, and both must be registered
    // before writeData and readData can resolve them.
    registerObjectClass(readPoint, writePoint, "TPoint", newPoint);
    registerObjectClass(readPoint, writePoint, kName63, newPoint);
    ObjectList list;
    for (int i = 0; i < 3; ++i) {
        auto* p = new PointObject;
        p->x = 100 + i;
        list.add(p);
    }
    MemoryStream s;
    list.writeData(s);
    // 4 + 1 + 2 header bytes, then three records of a length byte, "TPoint" and x's four bytes: 7
    // + 33 = 40.
    EXPECT_EQ(s.Bytes().size(), 4 + 1 + 2 + 3 * (1 + 6 + 4u));

    ObjectList back;
    // Writing left the position at the end, so reading must start again from byte 0.
    s.seek(0);
    back.readData(s);
    ASSERT_EQ(back.count(), 3);
    EXPECT_EQ(static_cast<PointObject*>(back[2])->x, 102);

    // Names are looked up by their first 63 characters.
    std::vector<uint8_t> rec;
    // A 70-character name whose first 63 are kName63 resolves to that registration, and x reads as
    // 7 from 07 00 00 00.
    const std::string name70 = kName63 + "1234567";
    rec.push_back(uint8_t(name70.size()));
    rec.insert(rec.end(), name70.begin(), name70.end());
    rec.insert(rec.end(), {7, 0, 0, 0});
    MemoryStream rs(rec);
    // readObject returns a new object, which the unique_ptr frees.
    std::unique_ptr<Streamable> obj(readObject(rs));
    EXPECT_EQ(static_cast<PointObject*>(obj.get())->x, 7);

    MemoryStream w;
    try {
        writeObject(nullptr, w);
        ADD_FAILURE();
    } catch (const ClassNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Nil Source Class!");
    }
    PointObject stranger;
    stranger.name = "TStranger";
    try {
        writeObject(&stranger, w);
        ADD_FAILURE();
    } catch (const ClassNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Source Class <TStranger> not registered");
    }
    // The plain list does not accept the preset's bytes and keeps its three items after the throw.
    MemoryStream eqs(defaultPresetBytes());
    EXPECT_THROW(back.readData(eqs), ObjectStreamError);
    EXPECT_EQ(back.count(), 3);
}

TEST(ObjectList, IndexErrorsGrowthAndChangeNotices) {
    ObjectList list;
    int changing = 0, changed = 0;
    // With no update open, each add raises one changing and one changed notice.
    list.onChanging = [&](ObjectList*) { ++changing; };
    list.onChange = [&](ObjectList*) { ++changed; };
    std::vector<int> capacities;
    for (int i = 0; i < 20; ++i) {
        list.add(new PointObject);
        capacities.push_back(list.capacity());
    }
    EXPECT_EQ(changing, 20);
    EXPECT_EQ(changed, 20);
    // +4 below 5, +8 from 5 to 8, +16 from 9 on.
    EXPECT_EQ(capacities[0], 4);
    // Traced: the first add makes capacity 4; the fifth finds 4 full and adds 4 to give 8; the
    // ninth adds 8 to give 16; the seventeenth adds 16 to give 32.
    EXPECT_EQ(capacities[4], 8);
    EXPECT_EQ(capacities[8], 16);
    EXPECT_EQ(capacities[16], 32);

    try {
        // Index 20 equals the count, one past the last item.
        list.get(20);
        ADD_FAILURE();
    } catch (const ListIndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (20)");
    }
    EXPECT_THROW(list.put(-1, nullptr), ListIndexError);
    // 22 lies beyond the count of 20, and a capacity of 3 would be below the 20 items held.
    EXPECT_THROW(list.insert(22, nullptr), ListIndexError);
    EXPECT_THROW(list.setCapacity(3), ListIndexError);

    changing = changed = 0;
    // Nested updates hold back notices until the outermost endUpdate, which sends one changing and
    // one changed notice for the add and freeAll together.
    list.beginUpdate();
    list.beginUpdate();
    list.add(new PointObject);
    list.freeAll();
    list.endUpdate();
    EXPECT_EQ(changed, 0);
    list.endUpdate();
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
    // freeAll left the list empty, and an empty list finds nothing, not even null.
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.indexOf(nullptr), -1);
}
