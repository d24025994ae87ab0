// SPDX-License-Identifier: MIT
// The lookup's settings: which texts are e-mail addresses, and the sources
// a setting names.
#include "discinfo/TitleSources.h"

#include <gtest/gtest.h>

using namespace discinfo;

TEST(TitleSourcesTest, EmailAddresses) {
    for (const char* good : {"me@example.org", "first.last+cd@mail.example.co.uk", "a@b-c.de"})
        EXPECT_TRUE(isEmailAddress(good)) << good;
    for (const char* bad :
         {"", "qpxuser", "me@localhost", "@example.org", "me@", "me@@example.org",
          "me @example.org", "me@exa mple.org", "me@example..org", "me@-example.org",
          "me@example.org.", "m\xc3\xa9@example.org", "me\n@example.org", "<me>@example.org"})
        EXPECT_FALSE(isEmailAddress(bad)) << bad;
    EXPECT_FALSE(isEmailAddress(std::string(250, 'a') + "@example.org"));
}

TEST(TitleSourcesTest, SourcesInTheirOrder) {
    using S = TitleSource;
    struct Case {
        const char* text;
        bool ok;
        std::vector<S> sources;
    } cases[] = {
        {"musicbrainz,cddb", true, {S::MusicBrainz, S::Cddb}},
        {" CDDB , MusicBrainz ", true, {S::Cddb, S::MusicBrainz}},
        {"cddb cddb", true, {S::Cddb}},
        {"", true, {}},
        {"cddb,freedb", false, {S::Cddb}},
    };
    for (const Case& c : cases) {
        std::vector<S> got;
        EXPECT_EQ(parseTitleSources(c.text, got), c.ok) << c.text;
        EXPECT_EQ(got, c.sources) << c.text;
    }
    // The setting falls back to the default order when it names none, or
    // something unknown.
    EXPECT_EQ(titleSources("cddb"), std::vector<S>{S::Cddb});
    for (const char* text : {"", "freedb", "cddb,freedb"})
        EXPECT_EQ(titleSources(text), (std::vector<S>{S::MusicBrainz, S::Cddb})) << text;
    // The program is named; its user never is.
    EXPECT_EQ(programUserAgent().rfind("Opal/", 0), 0u);
    EXPECT_EQ(programUserAgent().find_first_of(" @"), std::string::npos);
}
