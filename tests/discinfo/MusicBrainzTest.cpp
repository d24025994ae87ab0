// SPDX-License-Identifier: MIT
// The MusicBrainz disc id of known tables of contents, and the reading of
// the service's answers (tests/data/musicbrainz).
#include "discinfo/MusicBrainz.h"
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace discinfo;

namespace {

// Track starts (frames, lead-in included) and the lead-out; data marks the
// tracks that are not audio.
Toc makeToc(const std::vector<int32_t>& starts, int32_t leadOut, std::vector<bool> data = {}) {
    Toc toc{};
    toc.count = static_cast<int32_t>(starts.size());
    data.resize(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        const int32_t end = i + 1 < starts.size() ? starts[i + 1] : leadOut;
        toc.tracks[i].startMsf = framesToMsf(starts[i]);
        toc.tracks[i].lengthMsf = framesToMsf(end - starts[i] - 1);
        toc.tracks[i].isAudio = data[i] ? 0 : 1;
    }
    return toc;
}

std::string answer(const char* name) {
    std::ifstream in(std::string(OPAL_TEST_DATA_DIR) + "/musicbrainz/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

const char* const kDisc = "OSKEMGrqYPy1TB0VDa.6yb6WORs-";

} // namespace

// Ids MusicBrainz publishes for these tables (its disc id documentation's
// example, and the examples of libdiscid's own tests), with the CDDB ids
// published beside them; an enhanced CD's data track is left out.
TEST(MusicBrainzTest, DiscIdsOfKnownTables) {
    const std::vector<int32_t> six = {150, 15363, 32314, 46592, 63414, 80489};
    struct Case {
        Toc toc;
        const char* id;
        const char* cddb; // nullptr: not published
    } cases[] = {
        {makeToc(six, 95462), "49HHV7Eb8UKF3aQiNmu1GR8vKTY-", nullptr},
        {makeToc({150, 14109, 33586, 53077, 65781, 77892, 99174}, 114574),
         "BPnh1KU.hea1C.KMYWLGZkHJr0w-", nullptr},
        {makeToc({150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,
                  107270, 123552, 135522, 148422, 161197, 174790, 192022, 205545,
                  218010, 228700, 239590, 255470, 266932, 288750},
                 303602),
         "xUp1F2NkfP8s8jaeFn_Av3jNEI4-", "370fce16"},
        // The six tracks again, with a data session after the 11400-frame gap.
        {makeToc({150, 15363, 32314, 46592, 63414, 80489, 95462 + 11400}, 130000,
                 {false, false, false, false, false, false, true}),
         "49HHV7Eb8UKF3aQiNmu1GR8vKTY-", nullptr},
        {makeToc({150, 20000, 35000, 50000, 65000, 80000, 95000, 110000, 125000}, 140000), kDisc,
         "86074809"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(musicBrainzDiscId(c.toc), c.id) << c.id;
        if (c.cddb) {
            EXPECT_EQ(discIdText(discId(c.toc)), c.cddb);
        }
    }
    EXPECT_EQ(musicBrainzDiscId(Toc{}), "");
    EXPECT_EQ(musicBrainzDiscId(makeToc({150}, 20000, {true})), "");
    EXPECT_EQ(musicBrainzUrl("http://127.0.0.1:8000/", kDisc),
              std::string("http://127.0.0.1:8000/ws/2/discid/") + kDisc +
                  "?inc=recordings+artist-credits&fmt=json");
}

// One release: "Artist / Album" and the track titles in UTF-8, by position.
TEST(MusicBrainzTest, OneRelease) {
    const MusicBrainzAnswer a =
        readMusicBrainzAnswer(200, answer("one-release.json"), kDisc, 9, "http://mb");
    ASSERT_EQ(a.outcome, MusicBrainzAnswer::Outcome::Found);
    ASSERT_EQ(a.releases.size(), 1u);
    EXPECT_EQ(a.releases[0].title, "Jaco Pastorius / Jaco Pastorius");
    EXPECT_EQ(a.releases[0].line, "Jaco Pastorius / Jaco Pastorius (1976, US)");
    EXPECT_EQ(a.releases[0].tracks,
              (std::vector<std::string>{"Donna Lee", "Come On, Come Over", "Continuum",
                                        "Kuru / Speak Like a Child", "Portrait of Tracy",
                                        "Opus Pocus", "Okonkol\xc3\xa9 y trompa",
                                        "(Used to Be a) Cha\u2010Cha", "Forgotten Love"}));
    // A table with more tracks than the medium: the rest stay empty.
    const MusicBrainzAnswer more =
        readMusicBrainzAnswer(200, answer("one-release.json"), kDisc, 10, "http://mb");
    ASSERT_EQ(more.releases.at(0).tracks.size(), 10u);
    EXPECT_EQ(more.releases[0].tracks[9], "");
}

// Several releases: the medium that holds the disc gives the titles; a
// credit of two artists is joined; control characters become spaces; a
// track without a title of its own takes its recording's.
TEST(MusicBrainzTest, SeveralReleases) {
    const MusicBrainzAnswer a =
        readMusicBrainzAnswer(200, answer("several-releases.json"), kDisc, 9, "http://mb");
    ASSERT_EQ(a.outcome, MusicBrainzAnswer::Outcome::Found);
    ASSERT_EQ(a.releases.size(), 2u);
    const MusicBrainzRelease& r = a.releases[1];
    EXPECT_EQ(r.id, "00000000-0000-4000-8000-000000000020");
    EXPECT_EQ(r.title, "Jaco Pastorius & Friends / Jaco Pastorius (Legacy Edition)");
    EXPECT_EQ(r.line, r.title + " (2000-03-21, XE, disc 2 of 2)");
    ASSERT_EQ(r.tracks.size(), 9u);
    EXPECT_EQ(r.tracks[0], "Donna Lee");
    EXPECT_EQ(r.tracks[2], "Contin [2Juum");
    EXPECT_EQ(r.tracks[4], "Portrait of Tracy (recording)");
}

// Not found, the rate limit, and answers that cannot be read.
TEST(MusicBrainzTest, FailuresSayWhatHappened) {
    using O = MusicBrainzAnswer::Outcome;
    struct Case {
        long status;
        std::string body;
        O outcome;
        const char* text;
    } cases[] = {
        {404, answer("not-found.json"), O::NotFound, ""},
        {200, R"({"id":"x","releases":[]})", O::NotFound, ""},
        {503, answer("rate-limited.json"), O::Failed,
         "http://mb is busy (HTTP 503, too many requests); try again in a moment."},
        {200, answer("malformed.json"), O::Failed,
         "http://mb sent an answer that is not a disc's releases."},
        {200, "[1,2]", O::Failed, "http://mb sent an answer that is not a disc's releases."},
        {500, "oops", O::Failed, "http://mb answered HTTP 500."},
        // Limits well below what the reader could take: a real answer is a
        // few hundred KiB, nested about ten deep.
        {200, R"({"releases":[)" + std::string(40, '[') + std::string(40, ']') + "]}", O::Failed,
         "http://mb sent an answer nested deeper than a disc's releases are."},
        {200, R"({"releases":[],"x":")" + std::string(kMusicBrainzMaxBytes, 'x') + "\"}", O::Failed,
         "http://mb sent an answer larger than 2 MiB."},
    };
    for (const Case& c : cases) {
        const MusicBrainzAnswer a = readMusicBrainzAnswer(c.status, c.body, kDisc, 9, "http://mb");
        EXPECT_EQ(a.outcome, c.outcome) << c.status << c.body.substr(0, 20);
        EXPECT_EQ(a.errorText, c.text);
        EXPECT_TRUE(a.releases.empty());
    }
}

// An answer must carry titles to count: releases without an album title
// and without a track title (empty, of the wrong types, a medium without
// tracks, an artist alone) are left out, and an answer of nothing else is
// "not found" and says why.
TEST(MusicBrainzTest, ReleasesWithoutTitlesAreNotFound) {
    using O = MusicBrainzAnswer::Outcome;
    struct Case {
        const char* name;
        const char* body;
        O outcome;
        std::string title; // of the one release found
        std::string track3;
    } cases[] = {
        {"empty release", R"({"releases":[{}]})", O::NotFound, "", ""},
        {"wrong types",
         R"({"releases":[{"title":5,"artist-credit":"x","media":[{"tracks":[{"title":7,)"
         R"("recording":{"title":[]}}]}]}]})",
         O::NotFound, "", ""},
        {"blank title, medium without tracks",
         R"({"releases":[{"title":"  ","media":[{"tracks":[]}]}]})", O::NotFound, "", ""},
        {"an artist alone",
         R"({"releases":[{"title":"","artist-credit":[{"name":"Someone"}],)"
         R"("media":[{"tracks":[{"title":""}]}]}]})",
         O::NotFound, "", ""},
        {"empty release beside a titled one", R"({"releases":[{},{"title":"Album","media":[]}]})",
         O::Found, "Album", ""},
        {"a track title alone",
         R"({"releases":[{"artist-credit":[{"name":"Someone"}],)"
         R"("media":[{"tracks":[{"position":3,"title":"Third"}]}]}]})",
         O::Found, "", "Third"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MusicBrainzAnswer a = readMusicBrainzAnswer(200, c.body, kDisc, 9, "http://mb");
        EXPECT_EQ(a.outcome, c.outcome);
        if (c.outcome == O::NotFound) {
            EXPECT_EQ(a.errorText, "Disc not found: the answer holds no titles.");
            EXPECT_TRUE(a.releases.empty());
            continue;
        }
        ASSERT_EQ(a.releases.size(), 1u);
        EXPECT_EQ(a.releases[0].title, c.title);
        EXPECT_EQ(a.releases[0].tracks.at(2), c.track3);
    }
}

// A track's position picks its track; one that is no track of the disc,
// above all a number outside int's range, is refused without being cast
// (the sanitizers watch), and so are such numbers as a medium's position
// or track count.
TEST(MusicBrainzTest, PositionsOutsideTheDiscAreRefused) {
    struct Case {
        const char* position;
        int track; // 1-based track that gets "X", 0 for none
    } cases[] = {
        {"9", 9},
        {"0", 0},
        {"10", 0},
        {"-1", 0},
        {"2147483648", 0},
        {"-2147483648", 0},
        {"-2147483649", 0},
        {"18446744073709551615", 0},
        {"9223372036854775808", 0},
        {"1e300", 0},
        {"2.5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const std::string body = std::string(R"({"releases":[{"title":"Album","media":[)") +
                                 R"({"position":)" + c.position + R"(,"track-count":)" +
                                 c.position + R"(,"tracks":[]},)" + R"({"position":)" + c.position +
                                 R"(,"track-count":)" + c.position + R"(,"discs":[{"id":")" +
                                 kDisc + R"("}],"tracks":[{"position":)" + c.position +
                                 R"(,"title":"X"},{"position":1,"title":"One"}]}]}]})";
        const MusicBrainzAnswer a = readMusicBrainzAnswer(200, body, kDisc, 9, "http://mb");
        ASSERT_EQ(a.outcome, MusicBrainzAnswer::Outcome::Found);
        ASSERT_EQ(a.releases.size(), 1u);
        const std::vector<std::string>& tracks = a.releases[0].tracks;
        ASSERT_EQ(tracks.size(), 9u);
        EXPECT_EQ(tracks[0], c.track == 1 ? "X" : "One");
        for (int t = 2; t <= 9; ++t)
            EXPECT_EQ(tracks[static_cast<size_t>(t - 1)], t == c.track ? "X" : "") << t;
    }
}
