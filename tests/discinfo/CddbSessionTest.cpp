// SPDX-License-Identifier: MIT
// The lookup against a scripted CDDB server on loopback, serving real
// entries over a real TCP connection.
#include "discinfo/CddbSession.h"
#include "discinfo/CddbRun.h"
#include "discinfo/CddbWeb.h"

#include "platform/LineClient.h"
#include "platform/LineSplitter.h"
#include "tests/support/CddbTestServer.h"
#include "tests/support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace discinfo;
using cddbtest::CddbScript;
using cddbtest::Peer;
using cddbtest::ScriptedServer;
using Lines = std::vector<std::string>;

namespace {

CddbSession::Config bare(const std::string& query) {
    CddbSession::Config c;
    c.query = query;
    c.trackCount = 1;
    return c;
}

struct Lookup {
    std::unique_ptr<CddbSession> session;
    Lines statuses;
    std::vector<Lines> chooserLists; // each chooser request's lines
};

// Runs a lookup of the query against server; pick answers the chooser.
Lookup lookup(ScriptedServer& server, const std::string& query, int tracks, int pick = -1,
              int protoLevel = 6, int silenceMs = 5000) {
    CddbSession::Config config;
    config.query = query;
    config.trackCount = tracks;
    config.user = "tester@example.org";
    config.hostName = "box;1 rm";
    config.protoLevel = protoLevel;
    config.silenceMs = silenceMs;
    config.quitGraceMs = 300;
    Lookup l;
    l.session = std::make_unique<CddbSession>(config);
    l.session->onStatus = [&l](const std::string& s) { l.statuses.push_back(s); };
    platform::LineClient client;
    CddbServer where;
    EXPECT_TRUE(parseCddbServer(server.address(), where));
    runCddbSession(*l.session, client, where, [&](const std::vector<CddbMatch>& matches) {
        Lines list;
        for (const CddbMatch& m : matches)
            list.push_back(m.line);
        l.chooserLists.push_back(list);
        return pick;
    });
    return l;
}

ScriptedServer cddbServer(const CddbScript& script) {
    return ScriptedServer([script](Peer& p) { cddbtest::serveCddb(p, script); });
}

const char* const kRammstein = "200 rock 940c700b Rammstein+Sixtynine / (black) Mutter";

} // namespace

// An exact match: hello, level 6, query, read of the server's category and
// identifier, quit; the titles are the match line's and the entry's, and the
// local identifier is the query's, not the server's.
TEST(CddbSessionTest, ExactMatchReadsTheServersEntry) {
    CddbScript script;
    script.queryAnswer = {kRammstein};
    ScriptedServer server = cddbServer(script);
    int tracks = 0;
    const std::string query = cddbtest::entryQuery("rock", "940c700b", "7a0b1c0c", &tracks);
    Lookup l = lookup(server, query, tracks);

    ASSERT_EQ(l.session->outcome(), CddbSession::Outcome::Ok) << l.session->errorText();
    EXPECT_EQ(server.received(), (Lines{"cddb hello tester@example.org box1rm qpx v1.0", "proto 6",
                                        "cddb query " + query, "cddb read rock 940c700b", "quit"}));
    EXPECT_EQ(l.session->localDiscId(), "7a0b1c0c");
    EXPECT_EQ(l.session->discTitle(), "Rammstein+Sixtynine / (black) Mutter");
    ASSERT_EQ(l.session->trackTitles().size(), 11u);
    EXPECT_EQ(l.session->trackTitles()[0], "Mein Herz Brennt (Nun Liebe Kinder Mix)");
    EXPECT_EQ(l.session->trackTitles()[10], "Nebel (Eng Umschlungen Mix)");
    EXPECT_EQ(l.session->protoLevel(), 6);
    EXPECT_EQ(l.statuses, (Lines{"Connecting ...", "Connected ... waiting for reply.",
                                 "Handshaking...", "Querying ...", "Downloading data ..."}));
    EXPECT_TRUE(l.chooserLists.empty());
    // The log: received lines and the hello, proto and query, not the read.
    const Lines& log = l.session->log();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "> 201 test CDDBP server v1.0 ready");
    EXPECT_EQ(log[1], "< cddb hello tester@example.org box1rm qpx v1.0");
    for (const std::string& line : log)
        EXPECT_EQ(line.find("< cddb read"), std::string::npos);
}

// Several matches (211 inexact, 210 exact at level 4 and up): the chooser
// lists them as received; the second picked is read; none picked is Cancel
// with nothing more sent.
TEST(CddbSessionTest, ChooserPicksOneOfSeveralMatches) {
    const Lines matches{"rock 6909aa09 DIRE STRAITS / Dire Straits",
                        "misc 6909aa09 DIRE STRAITS / Dire Straits",
                        "folk 6909aa09 DIRE STRAITS / Dire Straits"};
    const std::string query = cddbtest::entryQuery("rock", "6909aa09", "6a09aa09");
    for (const char* code : {"211 Found inexact matches, list follows (until terminating `.')",
                             "210 Found exact matches, list follows (until terminating `.')"}) {
        for (int pick : {1, -1}) {
            CddbScript script;
            script.queryAnswer = {code};
            script.queryAnswer.insert(script.queryAnswer.end(), matches.begin(), matches.end());
            script.queryAnswer.push_back(".");
            ScriptedServer server = cddbServer(script);
            Lookup l = lookup(server, query, 9, pick);
            ASSERT_EQ(l.chooserLists.size(), 1u) << code;
            EXPECT_EQ(l.chooserLists[0], matches);
            const Lines got = server.received();
            if (pick == 1) {
                ASSERT_EQ(l.session->outcome(), CddbSession::Outcome::Ok) << code;
                EXPECT_EQ(got[3], "cddb read misc 6909aa09");
                EXPECT_EQ(l.session->trackTitles()[0], "Down to the waterline");
            } else {
                EXPECT_EQ(l.session->outcome(), CddbSession::Outcome::Cancelled);
                EXPECT_FALSE(l.session->wantsPause());
                EXPECT_EQ(got.size(), 3u) << "nothing after the query";
            }
        }
    }
}

// Latin-1 at level 1 (a server without "proto", or a lookup asking for none)
// and UTF-8 at level 6: the titles keep the bytes received.
TEST(CddbSessionTest, TitlesKeepTheBytesOfTheLevel) {
    struct Case {
        bool protoKnown;
        int ask;
        int level;
        const char* jazz6;
        const char* blues0;
    } cases[] = {
        {true, 6, 6, "Okonkol\xc3\xa9 Y Trompa", nullptr},
        {false, 6, 1, "Okonkol\xe9 Y Trompa", nullptr},
        {true, 1, 1, "Okonkol\xe9 Y Trompa", nullptr},
    };
    for (const Case& c : cases) {
        CddbScript script;
        script.protoKnown = c.protoKnown;
        script.queryAnswer = {"200 jazz 7f09d709 Jaco Pastorius / Jaco Pastorius"};
        ScriptedServer server = cddbServer(script);
        Lookup l =
            lookup(server, cddbtest::entryQuery("jazz", "7f09d709", "7f09d709"), 9, -1, c.ask);
        ASSERT_EQ(l.session->outcome(), CddbSession::Outcome::Ok) << l.session->errorText();
        EXPECT_EQ(l.session->protoLevel(), c.level);
        EXPECT_EQ(l.session->trackTitles()[6], c.jazz6);
    }
    // A UTF-8 entry reaches a level-1 client in Latin-1.
    CddbScript script;
    script.protoKnown = false;
    script.queryAnswer = {"200 blues 7d0b170a The Bakerton Group / El Rojo"};
    ScriptedServer server = cddbServer(script);
    Lookup l = lookup(server, cddbtest::entryQuery("blues", "7d0b170a", "7d0b170a"), 10);
    ASSERT_EQ(l.session->outcome(), CddbSession::Outcome::Ok);
    bool found = false;
    for (const std::string& t : l.session->trackTitles())
        found = found || t.find("Bien Cl\xe1sico") != std::string::npos;
    EXPECT_TRUE(found);
}

// Endings other than the titles: each with its text, nothing to store. An
// error answer ends the lookup at once instead of waiting for a time-out.
TEST(CddbSessionTest, FailuresEndWithTheirText) {
    struct Case {
        const char* name;
        CddbScript script;
        ScriptedServer::Script custom;
        const char* text;
    };
    auto scripted = [](std::vector<std::string> answer, int closeAfter = -1) {
        CddbScript s;
        s.queryAnswer = std::move(answer);
        s.closeAfterEntryLines = closeAfter;
        return s;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"no match", scripted({"202 No match for disc ID 7a0b1c0c."}), {}, "Disc not found."});
    cases.push_back(
        {"syntax error", scripted({"500 Command syntax error."}), {}, "Syntax error in protocol."});
    cases.push_back({"entry gone before the read",
                     scripted({"200 rock 0badc0de Some Artist / Gone"}),
                     {},
                     "Disc not found."});
    cases.push_back({"query refused",
                     scripted({"403 Database entry is corrupt."}),
                     {},
                     "Server error: 403 Database entry is corrupt."});
    cases.push_back(
        {"closed mid-entry", scripted({kRammstein}, 20), {}, "Connection closed by server."});
    cases.push_back(
        {"never answers", {}, [](Peer& p) { p.waitClosed(30000); }, "Connection timed out."});
    cases.push_back({"1 MB line",
                     {},
                     [](Peer& p) {
                         p.sendRaw("201 " + std::string(1 << 20, 'x') + "\r\n");
                         p.waitClosed(30000);
                     },
                     "The server sent a line longer than 64 KiB."});
    cases.push_back({"4 MB entry",
                     {},
                     [](Peer& p) {
                         p.send("201 ready");
                         std::string line;
                         p.readLine(line);
                         p.send("200 hello");
                         p.readLine(line);
                         p.send("201 level 6");
                         p.readLine(line);
                         p.send("200 rock 1 A / B");
                         p.readLine(line);
                         p.send("210 rock 1");
                         for (int i = 0; i < 80; ++i)
                             p.send("EXTD=" + std::string(60000, 'x'));
                         p.waitClosed(30000);
                     },
                     "The server sent an entry larger than 4 MiB."});
    for (Case& c : cases) {
        ScriptedServer server(c.custom ? c.custom
                                       : [s = c.script](Peer& p) { cddbtest::serveCddb(p, s); });
        Lookup l =
            lookup(server, cddbtest::entryQuery("rock", "940c700b", "940c700b"), 11, -1, 6, 500);
        EXPECT_EQ(l.session->outcome(), CddbSession::Outcome::Failed) << c.name;
        EXPECT_EQ(l.session->errorText(), c.text) << c.name;
        EXPECT_EQ(l.session->status(), c.text) << c.name;
        EXPECT_TRUE(l.session->wantsPause()) << c.name;
        EXPECT_TRUE(l.session->trackTitles().empty()) << c.name;
    }
}

// A greeting with 200 (servers that allow posting) goes on like 201; a
// server that keeps the connection open after "quit" without a word still
// gives the titles once the short grace has passed.
TEST(CddbSessionTest, Greeting200AndSilentServerAfterQuit) {
    CddbScript script;
    script.greeting = "200 posting allowed";
    script.answerQuit = false;
    script.queryAnswer = {kRammstein};
    ScriptedServer server = cddbServer(script);
    Lookup l = lookup(server, cddbtest::entryQuery("rock", "940c700b", "940c700b"), 11);
    EXPECT_EQ(l.session->outcome(), CddbSession::Outcome::Ok) << l.session->errorText();
    EXPECT_EQ(l.session->trackTitles().size(), 11u);
}

// Nothing listening: "Connection error.".
TEST(CddbSessionTest, RefusedConnectionIsAConnectionError) {
    uint16_t port = 0;
    {
        ScriptedServer gone([](Peer&) {});
        port = gone.port();
        platform::LineClient poke;
        poke.connect("127.0.0.1", port, 2000);
    }
    CddbSession session(bare("1 1 150 42"));
    platform::LineClient client;
    CddbServer where;
    ASSERT_TRUE(parseCddbServer("127.0.0.1:" + std::to_string(port), where));
    runCddbSession(session, client, where, {});
    EXPECT_EQ(session.errorText(), "Connection error.");
}

// The session alone: 500 ends it in any state but inside a list; Cancel
// ends it without the pause; lines after the end change nothing.
TEST(CddbSessionTest, SessionStepsWithoutSocket) {
    Lines sent;
    CddbSession s(bare("abc 1 150 42"));
    s.onSend = [&](const std::string& l) { sent.push_back(l); };
    s.start();
    for (const char* line : {"201 hi", "200 hello", "201 proto", "211 inexact", "rock 1 A / B",
                             "500 x A 500 line in a list is a match", "."})
        s.lineReceived(line);
    ASSERT_TRUE(s.waitingForChoice());
    EXPECT_EQ(s.matches().size(), 2u);
    s.lineReceived("500 while choosing");
    EXPECT_FALSE(s.finished());
    s.choose(0);
    EXPECT_EQ(sent.back(), "cddb read rock 1");
    s.lineReceived("500 bad read");
    EXPECT_EQ(s.errorText(), "Syntax error in protocol.");

    CddbSession e(bare("abc 1 150 42"));
    e.start();
    for (const char* line : {"201 hi", "200 hello", "201 proto", "211 inexact", "."})
        e.lineReceived(line);
    EXPECT_EQ(e.errorText(), "Disc not found.");

    // The answer to "proto 6" sets the level the titles come in.
    const struct {
        const char* answer;
        int level;
    } protoAnswers[] = {{"201 OK, CDDB protocol level now: 6", 6},
                        {"502 Protocol level already 6", 6},
                        {"501 Illegal protocol level.", 1},
                        {"500 Unrecognized command.", 1}};
    for (const auto& a : protoAnswers) {
        CddbSession p(bare("abc 1 150 42"));
        p.start();
        for (const char* line : {"201 hi", "200 hello", a.answer})
            p.lineReceived(line);
        EXPECT_EQ(p.protoLevel(), a.level) << a.answer;
        EXPECT_FALSE(p.finished()) << a.answer;
    }

    CddbSession c(bare("abc 1 150 42"));
    c.start();
    c.cancel();
    c.lineReceived("201 hi");
    EXPECT_EQ(c.outcome(), CddbSession::Outcome::Cancelled);
    EXPECT_FALSE(c.wantsPause());
    EXPECT_EQ(c.log().size(), 0u);
}

// Server texts: host, host:port, [v6]:port, the CGI form's http(s)
// addresses, and refusals. An empty text is gnudb over HTTPS.
TEST(CddbSessionTest, ServerSetting) {
    using P = CddbServer::Protocol;
    struct Case {
        const char* text;
        bool ok;
        P protocol;
        const char* host;
        int port;
        const char* shown; // text()
    } cases[] = {
        {"", true, P::Https, "gnudb.gnudb.org", 443, "https://gnudb.gnudb.org/~cddb/cddb.cgi"},
        {"freedb.example", true, P::Cddbp, "freedb.example", 8880, "freedb.example:8880"},
        {"127.0.0.1:8000", true, P::Cddbp, "127.0.0.1", 8000, "127.0.0.1:8000"},
        {"[::1]:9", true, P::Cddbp, "::1", 9, "[::1]:9"},
        {"::1", true, P::Cddbp, "::1", 8880, "[::1]:8880"},
        {"http://127.0.0.1:8000/~cddb/cddb.cgi", true, P::Http, "127.0.0.1", 8000,
         "http://127.0.0.1:8000/~cddb/cddb.cgi"},
        {"HTTPS://db.example/cgi-bin/cddb.cgi", true, P::Https, "db.example", 443,
         "https://db.example/cgi-bin/cddb.cgi"},
        {"http://db.example", true, P::Http, "db.example", 80, "http://db.example/~cddb/cddb.cgi"},
        {"https://[::1]:8443/", true, P::Https, "::1", 8443, "https://[::1]:8443/~cddb/cddb.cgi"},
        {"host:0", false, P::Cddbp, "", 0, ""},
        {"host:65536", false, P::Cddbp, "", 0, ""},
        {"host:", false, P::Cddbp, "", 0, ""},
        {":80", false, P::Cddbp, "", 0, ""},
        {"https://", false, P::Cddbp, "", 0, ""},
        {"https://user@db.example/cddb.cgi", false, P::Cddbp, "", 0, ""},
        {"https://db.example/cddb.cgi?cmd=x", false, P::Cddbp, "", 0, ""},
        {"https://db.example:99999/", false, P::Cddbp, "", 0, ""},
        {"ftp://db.example/", false, P::Cddbp, "", 0, ""},
    };
    for (const Case& c : cases) {
        CddbServer s;
        EXPECT_EQ(parseCddbServer(c.text, s), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s.protocol, c.protocol) << c.text;
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.text(), c.shown) << c.text;
    }
}

// Lines end at CR LF or a bare LF, arrive whole across reads, and one
// longer than the limit stops the splitter.
TEST(CddbSessionTest, LineSplitter) {
    platform::LineSplitter split(8);
    Lines lines;
    EXPECT_TRUE(split.feed("ab\r\ncd\nef\r", 10, lines));
    EXPECT_TRUE(split.feed("\n12345678\r\n", 11, lines));
    EXPECT_EQ(lines, (Lines{"ab", "cd", "ef", "12345678"}));
    EXPECT_FALSE(split.feed("123456789", 9, lines));
    EXPECT_TRUE(split.overflowed());
}

// Every lookup ends by its deadline, however the server keeps it going: a
// line now and then that moves nothing on, bytes of a line that never ends,
// or the CGI form's answer a byte at a time. The text names the server.
TEST(CddbSessionTest, EveryLookupEndsByItsDeadline) {
    struct Case {
        const char* name;
        ScriptedServer::Script script; // the line protocol, or
        bool cgi;                      // the CGI form
    } cases[] = {
        {"a line now and then",
         [](Peer& p) {
             p.send("201 ready");
             while (!p.waitClosed(100))
                 p.send("299 still thinking");
         },
         false},
        {"a byte now and then",
         [](Peer& p) {
             p.send("201 ready");
             while (!p.waitClosed(100))
                 p.sendRaw("2");
         },
         false},
        {"the CGI form's answer a byte at a time", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CddbSession::Config config;
        config.query = cddbtest::entryQuery("rock", "940c700b", "940c700b");
        config.trackCount = 11;
        config.user = "tester@example.org";
        config.silenceMs = 5000;
        config.deadlineMs = 700;
        config.web = c.cgi;
        CddbSession session(config);
        CddbServer where;
        if (c.cgi) {
            cddbtest::HttpTestServer server([](const cddbtest::HttpSeen&) {
                cddbtest::HttpReply reply;
                reply.body = "200 rock 940c700b A / B\n" + std::string(1000, ' ');
                reply.trickleMs = 100;
                return reply;
            });
            ASSERT_TRUE(parseCddbServer(server.base(), where));
            runCddbWebSession(session, where, {}, "Opal/test");
        } else {
            ScriptedServer server(c.script);
            ASSERT_TRUE(parseCddbServer(server.address(), where));
            platform::LineClient client;
            runCddbSession(session, client, where, {});
        }
        EXPECT_EQ(session.outcome(), CddbSession::Outcome::Failed);
        EXPECT_EQ(session.errorText(), where.text() + " did not send its whole answer within 1 s.");
    }
}

// An entry must hold titles to count: one without a disc title and a track
// title (empty, all blanks, or a DTITLE with a match line that has no title
// to store) is "not found", as no entry at all would be.
TEST(CddbSessionTest, EntriesWithoutTitlesAreNotFound) {
    struct Case {
        const char* match;
        Lines entry;
        bool found;
    } cases[] = {
        {"200 rock 1 Artist / Album", {}, false},
        {"200 rock 1 Artist / Album", {"# only a comment", "TTITLE0=", "TTITLE1=   "}, false},
        {"200 rock 1", {"DTITLE=Artist / Album", "TTITLE0="}, false},
        {"200 rock 1 Artist / Album", {"DTITLE=Artist / Album"}, true},
        {"200 rock 1", {"TTITLE1=Second"}, true},
    };
    for (const Case& c : cases) {
        CddbSession::Config config = bare("abc 2 150 300 42");
        config.trackCount = 2;
        config.web = true;
        CddbSession s(config);
        s.start();
        s.connected();
        s.lineReceived(c.match);
        s.lineReceived("210 rock 1 entry follows");
        for (const std::string& line : c.entry)
            s.lineReceived(line);
        s.lineReceived(".");
        SCOPED_TRACE(c.match + std::string(" ") + std::to_string(c.entry.size()));
        if (c.found) {
            EXPECT_EQ(s.outcome(), CddbSession::Outcome::Ok) << s.errorText();
        } else {
            EXPECT_EQ(s.outcome(), CddbSession::Outcome::Failed);
            EXPECT_EQ(s.errorText(), "Disc not found: the answer holds no titles.");
        }
    }
}
