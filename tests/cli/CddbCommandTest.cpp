// SPDX-License-Identifier: MIT
// opal-cli cddb end to end: the program against a scripted CDDB server on
// loopback, serving the real entries.
#include "platform/SettingsStore.h"
#include "tests/support/CddbTestServer.h"
#include "tests/support/HttpTestServer.h"

#include "tests/cli/CliRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;
using cddbtest::CddbScript;
using cddbtest::HttpSeen;
using cddbtest::HttpTestServer;
using cddbtest::Peer;
using cddbtest::ScriptedServer;

namespace {

using clitest::CliRun;

// Each test runs the built opal-cli through a shell against a fresh image and data folder under a
// per-process temporary directory; lookup() pairs one run with a scripted line-protocol server
// that lives only for that run.
class CddbCommandTest : public ::testing::Test {
  protected:
    // The cue image is built by the program's own make-image command, so every test starts from an
    // image whose offsets match those checked in the saved files and in the CGI query.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("opal-cli-cddb-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "data");
        image_ = (dir_ / "disc.cue").string();
        // Nine tracks, like the jazz entry served below.
        ASSERT_EQ(run("make-image " + image_ +
                      " --tracks 150,20000,35000,50000,65000,80000,95000,110000,125000 "
                      "--leadout 140000")
                      .exit,
                  0);
    }
    // Removes the image, the stored titles and the stderr capture, so no test sees a .cddb file
    // saved by another.
    void TearDown() override { fs::remove_all(dir_); }

    // env: more "NAME='value' " assignments for the program.
    CliRun run(const std::string& args, const std::string& env = {}) {
        // stderr goes to a file that runShell reads back; stdout is captured apart, and both come
        // back in the CliRun with the exit status.
        const std::string err = (dir_ / "stderr").string();
        // Paths are wrapped in single quotes for the shell; env, when given, must end with a space
        // to stay apart from the program path. Data and config folders point into dir_, so the
        // user's own settings are never read or written.
        const std::string command = "OPAL_DATA_DIR='" + (dir_ / "data").string() +
                                    "' OPAL_CONFIG_DIR='" + (dir_ / "config").string() + "' " +
                                    env + "'" + OPAL_CLI + "' " + args + " 2>'" + err + "'";
        return clitest::runShell(command, err);
    }

    // The script is copied into the server's handler, and the server is destroyed only after run()
    // has returned, that is after the program ended.
    CliRun lookup(const CddbScript& script, const std::string& options = {}) {
        ScriptedServer server([script](Peer& p) { cddbtest::serveCddb(p, script); });
        return run("cddb --image " + image_ + " --server " + server.address() +
                   " --user me@example.org " + options);
    }

    fs::path dir_;
    std::string image_;
};

// A one-line exact answer (code 200) to the query, so the program goes straight on to read that
// category and id.
const char* const kJaco = "200 jazz 7f09d709 Jaco Pastorius / Jaco Pastorius";
// The titles as the program prints them, one "track N" line for each of the nine tracks; the
// seventh holds a two-byte UTF-8 character that must pass through unchanged.
const char* const kJacoTracks = "track 1 Donna Lee\ntrack 2 Come On, Come Over\ntrack 3 Continuum\n"
                                "track 4 Kuru / Speak Like a Child\ntrack 5 Portrait of Tracy\n"
                                "track 6 Opus Pocus\ntrack 7 Okonkol\xc3\xa9 Y Trompa\n"
                                "track 8 (Used To Be A) Cha-Cha\ntrack 9 Forgotten Love\n";

} // namespace

// The titles in UTF-8 at either level, under the image's own identifier;
// --save writes them as the window would; --verbose shows the exchange.
TEST_F(CddbCommandTest, PrintsAndSavesTheTitles) {
    // Both runs must print the same: the first at the default level with --save and --verbose, the
    // second at level 1 without saving, so the file checked below is the one the first run wrote.
    for (const char* options : {"--save --verbose", "--proto 1"}) {
        CddbScript script;
        script.queryAnswer = {kJaco};
        const CliRun r = lookup(script, options);
        EXPECT_EQ(r.exit, 0) << options << r.err;
        // The "disc" line carries the identifier computed from the image, not the 7f09d709 under
        // which the server filed the entry.
        EXPECT_EQ(r.out, std::string("disc 86074809\ntitle Jaco Pastorius / Jaco Pastorius\n") +
                             kJacoTracks)
            << options;
    }
    // The saved file is sectioned text: the title, the image's own offsets, then the tracks
    // numbered from zero, so printed "track 1" is stored as Track0.
    std::ifstream saved(dir_ / "data" / "86074809.cddb", std::ios::binary);
    std::ostringstream all;
    all << saved.rdbuf();
    EXPECT_NE(all.str().find("[Title]\nTitle=Jaco Pastorius / Jaco Pastorius\n"
                             "Offsets=150 20000 35000 50000 65000 80000 95000 110000 125000\n"
                             "[Tracks]\nTrack0=Donna Lee\n"),
              std::string::npos)
        << all.str();
    // The seventh title is stored with the same UTF-8 bytes the server sent.
    EXPECT_NE(all.str().find("Track6=Okonkol\xc3\xa9 Y Trompa\n"), std::string::npos);
}

// With --verbose the exchange goes to stderr, server lines marked "> " and client lines "< "; the
// checks follow it from the greeting and hello through the read to the closing quit.
TEST_F(CddbCommandTest, VerboseShowsBothDirections) {
    CddbScript script;
    script.queryAnswer = {kJaco};
    const CliRun r = lookup(script, "--verbose");
    EXPECT_EQ(r.exit, 0);
    // rfind with position 0 returns 0 only when stderr begins with this text.
    EXPECT_EQ(r.err.rfind("> 201 test CDDBP server v1.0 ready\n< cddb hello me@example.org ", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("\n< cddb read jazz 7f09d709\n> 210 jazz 7f09d709"), std::string::npos);
    // The entry's terminating "." is followed at once by quit and its 230 answer, so the session
    // is ended before the program exits.
    EXPECT_NE(r.err.find("\n> .\n< quit\n> 230 "), std::string::npos);
}

// Several matches: listed with exit 5; --match picks one; none found: exit
// 3; no server: exit 1.
TEST_F(CddbCommandTest, MatchesNotFoundAndErrors) {
    // A 211 answer opens a list closed by "."; with two entries the program prints them numbered
    // from 1 and exits 5 without reading either.
    CddbScript several;
    several.queryAnswer = {"211 Found inexact matches, list follows (until terminating `.')",
                           "rock 6909aa09 DIRE STRAITS / Dire Straits",
                           "jazz 7f09d709 Jaco Pastorius / Jaco Pastorius", "."};
    CliRun r = lookup(several);
    EXPECT_EQ(r.exit, 5);
    EXPECT_EQ(r.out, "match 1 rock 6909aa09 DIRE STRAITS / Dire Straits\n"
                     "match 2 jazz 7f09d709 Jaco Pastorius / Jaco Pastorius\n");
    // --match 2 picks the second listed entry, the jazz one, so the output equals that of the
    // exact match.
    r = lookup(several, "--match 2");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out,
              std::string("disc 86074809\ntitle Jaco Pastorius / Jaco Pastorius\n") + kJacoTracks);

    // Code 202 means no match: exit 3, a fixed message on stderr and nothing on stdout.
    CddbScript none;
    none.queryAnswer = {"202 No match for disc ID 86074809."};
    r = lookup(none);
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err, "Disc not found.\n");
    EXPECT_EQ(r.out, "");

    // The server with an empty script accepts and closes at once, which gives exit 1 naming a
    // closed connection; once it is destroyed at the end of the block its port has no listener, so
    // the next run fails to connect, with another message.
    uint16_t port = 0;
    {
        ScriptedServer gone([](Peer&) {});
        port = gone.port();
        const CliRun poke =
            run("cddb --image " + image_ +
                " --user me@example.org --server 127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(poke.exit, 1); // the script closes at once
        EXPECT_EQ(poke.err,
                  "Connection closed by server. (127.0.0.1:" + std::to_string(port) + ")\n");
    }
    r = run("cddb --image " + image_ +
            " --user me@example.org --server 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "Connection error. (127.0.0.1:" + std::to_string(port) + ")\n");
}

namespace {

// Bytes a terminal would act on: anything below space but the line feed,
// DEL, and C1 controls (U+0080..U+009F in UTF-8).
bool terminalSafe(const std::string& text) {
    // Walks the bytes: a control below space other than line feed, or DEL, fails at once, so a tab
    // fails too; a C1 control is caught as the lead byte 0xc2 followed by a byte whose top three
    // bits are 100, that is 0x80 to 0x9f. "Al\xc2\x9bbum" fails at its 0xc2.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
        if (c == 0xc2 && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80)
            return false;
    }
    return true;
}

// A server at level 1 (it refuses "proto") whose match list, entry and
// error answer carry terminal escapes, C1 controls, the format's escapes
// and UTF-8 titles.
void hostileServer(Peer& p, bool refuseRead) {
    // The greeting itself carries an escape sequence, which the verbose transcript must show
    // turned harmless.
    p.send("201 hostile\x1b[2J ready");
    std::string line;
    while (p.readLine(line)) {
        if (line.rfind("cddb hello", 0) == 0) {
            p.send("200 hi");
        } else if (line.rfind("proto", 0) == 0) {
            p.send("500 Unrecognized command.");
        } else if (line.rfind("cddb query", 0) == 0) {
            p.send("211 matches follow");
            // The one match holds an escape sequence ended by BEL and a C1 byte; the expected
            // output shows each control byte turned into a space with the printable rest kept.
            p.send("rock 0a0b0c0d Evil\x1b]2;pwned\x07 Band / Al\xc2\x9b"
                   "bum");
            p.send(".");
        } else if (line.rfind("cddb read", 0) == 0) {
            // With refuseRead the read gets a 403 error whose text holds an escape; continue keeps
            // the loop reading so the program can still send quit.
            if (refuseRead) {
                p.send("403 \x1b[2JDatabase entry is corrupt");
                continue;
            }
            p.send("210 rock 0a0b0c0d");
            // Only TTITLE0 to TTITLE3 are sent for a nine-track disc, so tracks 5 to 9 come out
            // empty; the values hold the format's \n and \t escapes, an escape sequence, and in
            // TTITLE3 bytes that are not valid UTF-8.
            for (const char* l : {"DTITLE=x", "TTITLE0=Bj\xc3\xb6rk\\nLive", "TTITLE1=\x1b[31mRed",
                                  "TTITLE2=Tab\\there", "TTITLE3=Caf\xe9\x9b"})
                p.send(l);
            p.send(".");
        } else if (line == "quit") {
            p.send("230 bye");
            return;
        }
    }
}

} // namespace

// Whatever a server sends, the match list, the titles, the exchange and the
// error reach the terminal and the file without control characters; every
// value is read as UTF-8 when it is UTF-8 (at level 1 too), as the window
// reads the saved file.
TEST_F(CddbCommandTest, ServerTextIsSafeInTheTerminalAndTheFile) {
    // Three runs: the match list alone (exit 5), the pick with --save --verbose (exit 0), and the
    // pick with the read refused (exit 1); errPart, when set, must appear somewhere in stderr.
    struct Case {
        const char* options;
        bool refuseRead;
        int exit;
        std::string out;
        const char* errPart;
    } cases[] = {
        {"", false, 5, "match 1 rock 0a0b0c0d Evil ]2;pwned  Band / Al bum\n", nullptr},
        {"--match 1 --save --verbose", false, 0,
         "disc 86074809\ntitle Evil ]2;pwned  Band / Al bum\ntrack 1 Bj\xc3\xb6rk Live\n"
         "track 2  [31mRed\ntrack 3 Tab here\ntrack 4 Caf\xc3\xa9 \ntrack 5 \ntrack 6 \n"
         "track 7 \ntrack 8 \ntrack 9 \n",
         "> 201 hostile [2J ready\n"},
        {"--match 1", true, 1, "", "Server error: 403  [2JDatabase entry is corrupt (127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ScriptedServer server([&c](Peer& p) { hostileServer(p, c.refuseRead); });
        const CliRun r = run("cddb --image " + image_ + " --server " + server.address() +
                             " --user me@example.org " + c.options);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        // Traced through the second case: "Bj\xc3\xb6rk\\nLive" prints as "Bj\xc3\xb6rk Live", the
        // \n escape becoming a space; "Tab\\there" as "Tab here"; and "Caf\xe9\x9b", not being
        // UTF-8, is taken byte by byte, so 0xe9 comes out as the two bytes c3 a9 and the C1 byte
        // as a space.
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(terminalSafe(r.out));
        EXPECT_TRUE(terminalSafe(r.err)) << r.err;
        if (c.errPart) {
            EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        }
    }
    // Only the second case saves; its file must be free of controls too and hold the same space in
    // place of the \n escape as the terminal got.
    std::ifstream saved(dir_ / "data" / "86074809.cddb", std::ios::binary);
    std::ostringstream all;
    all << saved.rdbuf();
    EXPECT_TRUE(terminalSafe(all.str())) << all.str();
    EXPECT_NE(all.str().find("Track0=Bj\xc3\xb6rk Live\n"), std::string::npos) << all.str();
}

namespace {

// The script is copied into the handler, and each HTTP request is answered as the CDDB CGI would,
// so one lookup is two requests, query then read; tls selects HTTPS.
HttpTestServer cgiServer(const CddbScript& script, bool tls = false) {
    return HttpTestServer([script](const HttpSeen& r) { return cddbtest::cddbCgi(r, script); },
                          tls);
}

} // namespace

// The CGI form over HTTP: one request per command, each with the hello and
// the level; the same titles, matches and exit codes as the line protocol.
TEST_F(CddbCommandTest, CgiFormOverHttp) {
    CddbScript exact;
    exact.queryAnswer = {kJaco};
    // Each level is sent as the proto field of every request, and the titles must come out the
    // same at both.
    for (const char* proto : {"6", "1"}) {
        SCOPED_TRACE(proto);
        HttpTestServer server = cgiServer(exact);
        const CliRun r = run("cddb --image " + image_ + " --server " + server.base() +
                             "/~cddb/cddb.cgi --user me@example.org --save --proto " + proto);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, std::string("disc 86074809\ntitle Jaco Pastorius / Jaco Pastorius\n") +
                             kJacoTracks);
        // Exactly two requests: the query with the image's identifier, track count, each offset
        // and a final length, then the read of the matched category and id.
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].path(), "/~cddb/cddb.cgi");
        EXPECT_EQ(seen[0].field("cmd"), "cddb query 86074809 9 150 20000 35000 50000 65000 80000 "
                                        "95000 110000 125000 1865");
        EXPECT_EQ(seen[1].field("cmd"), "cddb read jazz 7f09d709");
        // The hello field begins with the --user address and ends with the client's name and
        // version; the last nine characters are compared to check that end.
        EXPECT_EQ(seen[1].field("hello").rfind("me@example.org ", 0), 0u);
        EXPECT_EQ(seen[1].field("hello").substr(seen[1].field("hello").size() - 9), " qpx v1.0");
        EXPECT_EQ(seen[1].field("proto"), proto);
        // The address goes in the hello that asks for it, in no header.
        EXPECT_EQ(seen[1].headers.at("user-agent").rfind("Opal/", 0), 0u);
        EXPECT_EQ(seen[1].headers.at("user-agent").find('@'), std::string::npos);
    }

    CddbScript several;
    several.queryAnswer = {"211 Found inexact matches, list follows (until terminating `.')",
                           "rock 6909aa09 DIRE STRAITS / Dire Straits",
                           "jazz 7f09d709 Jaco Pastorius / Jaco Pastorius", "."};
    HttpTestServer many = cgiServer(several);
    CliRun r =
        run("cddb --image " + image_ + " --server " + many.base() + " --user me@example.org");
    EXPECT_EQ(r.exit, 5) << r.err;
    EXPECT_EQ(r.out, "match 1 rock 6909aa09 DIRE STRAITS / Dire Straits\n"
                     "match 2 jazz 7f09d709 Jaco Pastorius / Jaco Pastorius\n");
    EXPECT_EQ(many.requests().at(0).path(), "/~cddb/cddb.cgi"); // no path: gnudb's
    // A server URL with a path of its own, here /cgi, is used as given, and the verbose transcript
    // looks the same over HTTP as over the line protocol.
    r = run("cddb --image " + image_ + " --server " + many.base() +
            "/cgi --user me@example.org --match 2 --verbose");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("< cddb read jazz 7f09d709\n> 210 jazz 7f09d709"), std::string::npos)
        << r.err;

    // The file saved by the exact-match runs is removed first, so the not-found run can be seen to
    // write none.
    fs::remove(dir_ / "data" / "86074809.cddb");
    CddbScript none;
    none.queryAnswer = {"202 No match for disc ID 86074809."};
    HttpTestServer nothing = cgiServer(none);
    r = run("cddb --image " + image_ + " --server " + nothing.base() + " --user me@example.org");
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err, "Disc not found.\n");
    EXPECT_FALSE(fs::exists(dir_ / "data" / "86074809.cddb"));
}

// HTTPS: titles from a server whose certificate the client trusts; a
// certificate it does not trust ends the lookup with a message that says
// so, and no request is ever made without TLS.
TEST_F(CddbCommandTest, HttpsChecksTheCertificate) {
    // The client trusts only what SSL_CERT_FILE names: the run given the server's certificate
    // succeeds; another certificate, or a file that does not exist, ends with exit 1 and its own
    // message.
    CddbScript exact;
    exact.queryAnswer = {kJaco};
    HttpTestServer server = cgiServer(exact, true);
    const std::string args = "cddb --image " + image_ + " --server " + server.base() +
                             "/~cddb/cddb.cgi --user me@example.org";
    CliRun r = run(args, "SSL_CERT_FILE='" + HttpTestServer::certificateFile() + "' ");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("disc 86074809\ntitle Jaco Pastorius / Jaco Pastorius\n", 0), 0u);
    EXPECT_EQ(server.requests().size(), 2u);

    r = run(args + " --save", "SSL_CERT_FILE='" + HttpTestServer::otherCertificateFile() + "' ");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(server.base() + ": the server's certificate is not trusted ("),
              std::string::npos)
        << r.err;
    r = run(args, "SSL_CERT_FILE='" + (dir_ / "none.pem").string() + "' ");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(": the trusted certificates cannot be read ("), std::string::npos)
        << r.err;
    // The count is still two after the failing runs, so neither of them got as far as sending a
    // request.
    EXPECT_EQ(server.requests().size(), 2u);

    // A redirect from HTTPS to HTTP is refused, not followed: the plain
    // server hears nothing.
    HttpTestServer plain = cgiServer(exact);
    const std::string target = plain.base() + "/~cddb/cddb.cgi";
    // Answers every request with 302 to the plain server, keeping the query string from '?' on, so
    // following it would repeat the same command there.
    HttpTestServer moved(
        [target](const HttpSeen& seen) {
            cddbtest::HttpReply reply;
            reply.status = 302;
            reply.headers = {"Location: " + target + seen.target.substr(seen.target.find('?'))};
            return reply;
        },
        true);
    r = run("cddb --image " + image_ + " --server " + moved.base() +
                "/~cddb/cddb.cgi --user me@example.org --save",
            "SSL_CERT_FILE='" + HttpTestServer::certificateFile() + "' ");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(moved.base() + ": a redirect away from HTTPS was refused ("),
              std::string::npos)
        << r.err;
    // One request reached the HTTPS server and none the plain one, and nothing was saved.
    EXPECT_EQ(moved.requests().size(), 1u);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_FALSE(fs::exists(dir_ / "data" / "86074809.cddb"));
}

// Two discs can share an identifier: --save leaves a file written for a
// disc with other track offsets as it is and says so; a file that does not
// say whose it is (an older one) is taken and marked with the image's.
TEST_F(CddbCommandTest, SaveNeverOverwritesAnotherDiscsFile) {
    // The image's offsets as a saved file spells them, space-separated.
    const std::string mine = "150 20000 35000 50000 65000 80000 95000 110000 125000";
    struct Case {
        const char* what;
        const char* offsets; // the file's; nullptr: no key
        int exit;
    } cases[] = {
        {"another disc's file", "150 20000 35000", 1},
        {"an older file without offsets", nullptr, 0},
        {"this disc's file", mine.c_str(), 0},
    };
    const fs::path file = dir_ / "data" / "86074809.cddb";
    // Each case first writes a stored file: with other offsets the save is refused with exit 1 and
    // the file is left byte for byte; with no Offsets key, or the same offsets, it is replaced and
    // gains the image's offsets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = std::string("[Title]\nTitle=Theirs\n") +
                                   (c.offsets ? std::string("Offsets=") + c.offsets + "\n" : "") +
                                   "[Tracks]\nTrack0=Their Song\n";
        std::ofstream(file, std::ios::binary) << before;
        CddbScript script;
        script.queryAnswer = {kJaco};
        const CliRun r = lookup(script, "--save");
        EXPECT_EQ(r.exit, c.exit) << r.err;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream after;
        after << in.rdbuf();
        if (c.exit != 0) {
            EXPECT_EQ(after.str(), before);
            EXPECT_NE(r.err.find("another disc"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(
                after.str().find("Title=Jaco Pastorius / Jaco Pastorius\nOffsets=" + mine + "\n"),
                std::string::npos)
                << after.str();
        }
    }
}

// Without an e-mail address nothing is sent and the message says how to give
// one; an address given once is kept and used by the next lookups.
TEST_F(CddbCommandTest, AsksForTheUsersEmailAddress) {
    // The CGI server logs every request, so server.requests() shows whether any lookup went out.
    CddbScript exact;
    exact.queryAnswer = {kJaco};
    HttpTestServer server = cgiServer(exact);
    const std::string args = "cddb --image " + image_ + " --server " + server.base();
    // With no address stored and none given the run fails with exit 1 and a hint; a value the
    // program does not take for an e-mail address is a usage error, exit 2, followed by the usage
    // text.
    CliRun r = run(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("give it with --user you@example.org"), std::string::npos) << r.err;
    r = run(args + " --user qpxuser");
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(
        r.err.rfind("opal-cli cddb: --user takes your e-mail address, not \"qpxuser\"\nusage: ", 0),
        0u)
        << r.err;
    EXPECT_TRUE(server.requests().empty());

    // From here each run makes two requests, eight in all: the query requests 0, 2 and 6 carry the
    // first address, stored by the first run, and request 4 the one given for that run only.
    r = run(args + " --user first@example.org");
    EXPECT_EQ(r.exit, 0) << r.err;
    r = run(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    r = run(args + " --user other@example.org"); // for this lookup; the first stays
    EXPECT_EQ(r.exit, 0) << r.err;
    r = run(args);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 8u);
    for (size_t i : {0, 2, 6})
        EXPECT_EQ(seen[i].field("hello").rfind("first@example.org ", 0), 0u) << i;
    EXPECT_EQ(seen[4].field("hello").rfind("other@example.org ", 0), 0u);
}

namespace {

// The MusicBrainz disc id the fake server expects for this image; any other path is answered as
// not found.
const char* const kDiscMb = "OSKEMGrqYPy1TB0VDa.6yb6WORs-";

// Reads a stored JSON answer from the test data folder into a string.
std::string musicBrainzFile(const std::string& name) {
    std::ifstream in(std::string(OPAL_TEST_DATA_DIR) + "/musicbrainz/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A MusicBrainz server that answers the disc's lookup with a stored answer.
HttpTestServer musicBrainzServer(const std::string& file, int status = 200, bool tls = false) {
    // A request for any other path gets 404 with not-found.json, so a wrong disc id shows up as
    // "not found"; a 503 reply also carries Retry-After.
    return HttpTestServer(
        [file, status](const HttpSeen& r) {
            cddbtest::HttpReply reply;
            reply.contentType = "application/json; charset=utf-8";
            if (r.path() != std::string("/ws/2/discid/") + kDiscMb) {
                reply.status = 404;
                reply.body = musicBrainzFile("not-found.json");
                return reply;
            }
            reply.status = status;
            reply.body = musicBrainzFile(file);
            if (status == 503) reply.headers = {"Retry-After: 1"};
            return reply;
        },
        tls);
}

// The MusicBrainz titles differ from kJacoTracks in case and in the dash of track 8, so the output
// shows which source supplied them.
const char* const kJacoMb = "disc 86074809\ntitle Jaco Pastorius / Jaco Pastorius\n"
                            "track 1 Donna Lee\ntrack 2 Come On, Come Over\ntrack 3 Continuum\n"
                            "track 4 Kuru / Speak Like a Child\ntrack 5 Portrait of Tracy\n"
                            "track 6 Opus Pocus\ntrack 7 Okonkol\xc3\xa9 y trompa\n"
                            "track 8 (Used to Be a) Cha\xe2\x80\x90"
                            "Cha\ntrack 9 Forgotten Love\n";

} // namespace

// MusicBrainz by the disc's id over HTTPS: the titles, saved as CDDB's
// are; several releases listed (exit 5) or picked with --match; not found
// (3), the rate limit and a malformed answer (1) with their texts. The
// request names the program and its contact, and asks for JSON.
TEST_F(CddbCommandTest, MusicBrainzLookups) {
    // Every run trusts the test certificate, since these servers are started with TLS.
    const std::string trust = "SSL_CERT_FILE='" + HttpTestServer::certificateFile() + "' ";
    auto ask = [&](HttpTestServer& server, const std::string& options) {
        return run("cddb --image " + image_ + " --source musicbrainz --server " + server.base() +
                       " " + options,
                   trust);
    };
    {
        HttpTestServer one = musicBrainzServer("one-release.json", 200, true);
        const CliRun r = ask(one, "--save --user me@example.org");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, kJacoMb);
        const auto seen = one.requests();
        ASSERT_EQ(seen.size(), 1u);
        // A single request to the disc id path, asking for recordings and artist credits in JSON;
        // the user-agent names the program but not the --user address.
        EXPECT_EQ(seen[0].target, std::string("/ws/2/discid/") + kDiscMb +
                                      "?inc=recordings+artist-credits&fmt=json");
        const std::string agent = seen[0].headers.at("user-agent");
        EXPECT_EQ(agent.rfind("Opal/", 0), 0u) << agent;
        EXPECT_EQ(agent.find("me@example.org"), std::string::npos) << agent;
        EXPECT_EQ(seen[0].headers.at("accept"), "application/json");
        std::ifstream saved(dir_ / "data" / "86074809.cddb", std::ios::binary);
        std::ostringstream all;
        all << saved.rdbuf();
        // Saved the same way as a CDDB answer: the title, then the image's offsets.
        EXPECT_NE(all.str().find("Title=Jaco Pastorius / Jaco Pastorius\nOffsets=150 20000"),
                  std::string::npos)
            << all.str();
        EXPECT_NE(all.str().find("Track6=Okonkol\xc3\xa9 y trompa\n"), std::string::npos);
    }
    {
        HttpTestServer several = musicBrainzServer("several-releases.json", 200, true);
        CliRun r = ask(several, "");
        EXPECT_EQ(r.exit, 5) << r.err;
        // Each release is listed with its id and, in brackets, its date and country, plus "disc N
        // of M" when it has several discs.
        EXPECT_EQ(r.out, "match 1 musicbrainz 00000000-0000-4000-8000-000000000010 Jaco Pastorius "
                         "/ Jaco Pastorius (1976, US)\n"
                         "match 2 musicbrainz 00000000-0000-4000-8000-000000000020 Jaco Pastorius "
                         "& Friends / Jaco Pastorius (Legacy Edition) (2000-03-21, XE, disc 2 of "
                         "2)\n");
        r = ask(several, "--match 2");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out.rfind("disc 86074809\ntitle Jaco Pastorius & Friends / Jaco Pastorius "
                              "(Legacy Edition)\ntrack 1 Donna Lee\ntrack 2 Come On, Come Over\n"
                              "track 3 Contin [2Juum\n",
                              0),
                  0u)
            << r.out;
    }
    // Each failure runs with --save; stdout stays empty, and apart from the 404 case stderr begins
    // with the server's base URL.
    struct Failure {
        const char* file;
        int status;
        int exit;
        std::string err;
    } failures[] = {
        {"not-found.json", 404, 3, "Disc not found.\n"},
        {"rate-limited.json", 503, 1,
         " is busy (HTTP 503, too many requests); try again in a "
         "moment.\n"},
        {"malformed.json", 200, 1, " sent an answer that is not a disc's releases.\n"},
    };
    // Removed so the final check shows that no failing run wrote a file.
    fs::remove(dir_ / "data" / "86074809.cddb");
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.file);
        HttpTestServer server = musicBrainzServer(f.file, f.status, true);
        const CliRun r = ask(server, "--save");
        EXPECT_EQ(r.exit, f.exit);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, f.status == 404 ? f.err : server.base() + f.err);
    }
    EXPECT_FALSE(fs::exists(dir_ / "data" / "86074809.cddb"));
}

// The sources of the settings in their order: MusicBrainz first does not
// know the disc, so the CDDB server's titles are taken; when neither
// answers, each failure is named. --source cddb alone skips MusicBrainz.
TEST_F(CddbCommandTest, SourcesFromTheSettingsInTheirOrder) {
    // This server answers every request as not found, so the lookup must pass on to CDDB.
    HttpTestServer musicBrainz = musicBrainzServer("not-found.json", 404);
    CddbScript exact;
    exact.queryAnswer = {kJaco};
    HttpTestServer cddb = cgiServer(exact);
    ::setenv("OPAL_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    // The key prefix under which the player keeps its values; each setting is this prefix plus its
    // name, written into the config folder run() passes to the program.
    const std::string key = "\\Software\\Orvo Inc.\\QPX\\Opal 1.0\\";
    platform::writeSetting(platform::Scope::Machine, key + "TitleSources", "musicbrainz, cddb");
    platform::writeSetting(platform::Scope::Machine, key + "MusicBrainzServer", musicBrainz.base());
    platform::writeSetting(platform::Scope::Machine, key + "CddbServer", cddb.base());
    platform::writeSetting(platform::Scope::Machine, key + "CddbUser", "me@example.org");
    ::unsetenv("OPAL_CONFIG_DIR");

    // No --source, --server or --user: all comes from the settings, and one MusicBrainz request
    // that finds nothing is followed by the two CDDB requests that bring the titles.
    CliRun r = run("cddb --image " + image_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out,
              std::string("disc 86074809\ntitle Jaco Pastorius / Jaco Pastorius\n") + kJacoTracks);
    EXPECT_EQ(musicBrainz.requests().size(), 1u);
    EXPECT_EQ(cddb.requests().size(), 2u);

    // --source cddb leaves the MusicBrainz count at one.
    r = run("cddb --image " + image_ + " --source cddb");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(musicBrainz.requests().size(), 1u);

    // The server is bound and destroyed inside the block, so its port is known to have no
    // listener.
    uint16_t gone = 0;
    {
        HttpTestServer closed([](const HttpSeen&) { return cddbtest::HttpReply{}; });
        gone = closed.port();
    }
    r = run("cddb --image " + image_ +
            " --source cddb --server http://127.0.0.1:" + std::to_string(gone) + "/cgi");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err.rfind("http://127.0.0.1:" + std::to_string(gone) + ": no connection (", 0), 0u)
        << r.err;
    // An unknown source name is a usage error, exit 2, with the usage text after the message.
    r = run("cddb --image " + image_ + " --source freedb");
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err.rfind(
                  "opal-cli cddb: --source takes musicbrainz or cddb, not \"freedb\"\nusage: ", 0),
              0u)
        << r.err;

    // Both sources failing: each says what it tried, in order.
    ::setenv("OPAL_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    // With CDDB pointed at the dead port both sources fail; stderr names each failure after its
    // source, in the settings' order, and --save writes nothing.
    platform::writeSetting(platform::Scope::Machine, key + "CddbServer",
                           "http://127.0.0.1:" + std::to_string(gone) + "/cgi");
    ::unsetenv("OPAL_CONFIG_DIR");
    r = run("cddb --image " + image_ + " --save");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("musicbrainz: Disc not found.\ncddb: http://127.0.0.1:", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "data" / "86074809.cddb"));
}

namespace {

// The player's settings, as the window stores them.
void writePlayerSettings(const fs::path& config,
                         const std::vector<std::pair<std::string, std::string>>& values) {
    ::setenv("OPAL_CONFIG_DIR", config.c_str(), 1);
    // Written through the same settings store the program reads, with OPAL_CONFIG_DIR set to the
    // test's config folder only while writing.
    for (const auto& [name, value] : values)
        platform::writeSetting(platform::Scope::Machine,
                               std::string("\\Software\\Orvo Inc.\\QPX\\Opal 1.0\\") + name, value);
    ::unsetenv("OPAL_CONFIG_DIR");
}

// body and trickleMs are copied into the handler, so every request gets the same reply; the
// trickling case pairs a body of a thousand spaces with 100 ms and expects a time-out at --timeout
// 1.
HttpTestServer jsonServer(std::string body, int trickleMs = 0) {
    return HttpTestServer([body, trickleMs](const HttpSeen&) {
        cddbtest::HttpReply reply;
        reply.contentType = "application/json; charset=utf-8";
        reply.body = body;
        reply.trickleMs = trickleMs;
        return reply;
    });
}

} // namespace

// A source that runs out of time (--timeout), or answers without a title,
// passes on to the next one in the settings' order; a time-out is told and
// names the source. Alone, such a source is a failure (1) or "not found"
// (3), and --save never replaces stored titles with empty ones.
TEST_F(CddbCommandTest, SlowOrEmptySourcesPassOnToTheNext) {
    // Each case runs twice: with both sources, where MusicBrainz fails and CDDB supplies the
    // titles; then MusicBrainz alone with --save over a stored file that must stay untouched.
    CddbScript exact;
    exact.queryAnswer = {kJaco};
    HttpTestServer cddb = cgiServer(exact);
    struct Case {
        const char* name;
        std::string body;
        int trickleMs;
        int exitAlone;
        std::string errAlone; // after the server's address
    } cases[] = {
        {"trickling", "{" + std::string(1000, ' ') + "}", 100, 1,
         " did not send its whole answer within 1 s.\n"},
        {"an empty release", R"({"releases":[{}]})", 0, 3,
         "Disc not found: the answer holds no titles.\n"},
        {"wrong types", R"({"releases":[{"title":[],"media":[{"tracks":{"1":"x"}}]}]})", 0, 3,
         "Disc not found: the answer holds no titles.\n"},
    };
    const std::string kStored = "[Title]\nTitle=Kept / Titles\n[Tracks]\nTrack0=Kept\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer musicBrainz = jsonServer(c.body, c.trickleMs);
        writePlayerSettings(dir_ / "config", {{"TitleSources", "musicbrainz,cddb"},
                                              {"MusicBrainzServer", musicBrainz.base()},
                                              {"CddbServer", cddb.base()},
                                              {"CddbUser", "me@example.org"}});
        CliRun r = run("cddb --image " + image_ + " --timeout 1");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, std::string("disc 86074809\ntitle Jaco Pastorius / Jaco Pastorius\n") +
                             kJacoTracks);
        // Only the time-out is reported when another source then succeeds; an answer without
        // titles passes on without a word.
        EXPECT_EQ(r.err, c.trickleMs ? "musicbrainz: " + musicBrainz.base() + c.errAlone : "");

        { std::ofstream(dir_ / "data" / "86074809.cddb", std::ios::binary) << kStored; }
        r = run("cddb --image " + image_ + " --timeout 1 --save --source musicbrainz");
        EXPECT_EQ(r.exit, c.exitAlone);
        EXPECT_EQ(r.out, "");
        // Alone, the time-out message begins with the server's address, while the no-titles
        // message stands without one.
        EXPECT_EQ(r.err, (c.trickleMs ? musicBrainz.base() : std::string()) + c.errAlone);
        std::ifstream saved(dir_ / "data" / "86074809.cddb", std::ios::binary);
        std::ostringstream all;
        all << saved.rdbuf();
        EXPECT_EQ(all.str(), kStored);
    }
    // --timeout takes 1 to 600 seconds; 0 is a usage error, exit 2.
    const CliRun bad = run("cddb --image " + image_ + " --timeout 0");
    EXPECT_EQ(bad.exit, 2);
    EXPECT_EQ(bad.err.rfind("opal-cli cddb: --timeout takes seconds (1 to 600), not \"0\"", 0), 0u)
        << bad.err;
}

// A server setting that cannot be read is told once on stderr and its
// source is not asked; the other source still is. Nothing goes to a public
// server in its place (there is no network here: a try would be told too).
TEST_F(CddbCommandTest, UnreadableServerSettingsAreToldAndSkipped) {
    CddbScript exact;
    exact.queryAnswer = {kJaco};
    HttpTestServer cddb = cgiServer(exact);
    HttpTestServer musicBrainz = musicBrainzServer("one-release.json");
    // The exact messages, one for each setting that cannot be read; a missing scheme, or a port
    // past 65535 as in "host:99999", makes a setting unreadable.
    const std::string mbTold = "opal-cli cddb: the MusicBrainzServer setting \"htp:/mb "
                               "example\" is not a server address (such as "
                               "https://musicbrainz.org); musicbrainz is not asked\n";
    const std::string cddbTold = "opal-cli cddb: the CddbServer setting \"http://host:99999\" is "
                                 "not a server address (such as "
                                 "https://gnudb.gnudb.org/~cddb/cddb.cgi); cddb is not asked\n";
    struct Case {
        const char* name;
        std::string musicBrainzSetting, cddbSetting;
        int exit;
        std::string err;
        size_t musicBrainzAsked, cddbAsked;
    } cases[] = {
        {"MusicBrainz's unreadable", "htp:/mb example", cddb.base(), 0, mbTold, 0, 2},
        {"MusicBrainz's a CDDBP address", "mb.example:80", cddb.base(), 0,
         "opal-cli cddb: the MusicBrainzServer setting \"mb.example:80\" is not a server address "
         "(such as https://musicbrainz.org); musicbrainz is not asked\n",
         0, 2},
        {"CDDB's unreadable", musicBrainz.base(), "http://host:99999", 0, cddbTold, 1, 0},
        {"both unreadable", "htp:/mb example", "http://host:99999", 1, mbTold + cddbTold, 0, 0},
    };
    // Request counts add up on the same servers across cases, so each case compares the increase
    // since the one before.
    size_t mbSeen = 0, cddbSeen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePlayerSettings(dir_ / "config", {{"TitleSources", "musicbrainz,cddb"},
                                              {"MusicBrainzServer", c.musicBrainzSetting},
                                              {"CddbServer", c.cddbSetting},
                                              {"CddbUser", "me@example.org"}});
        const CliRun r = run("cddb --image " + image_);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        // Output appears exactly when the lookup succeeds.
        EXPECT_EQ(r.out.empty(), c.exit != 0);
        EXPECT_EQ(musicBrainz.requests().size() - mbSeen, c.musicBrainzAsked);
        EXPECT_EQ(cddb.requests().size() - cddbSeen, c.cddbAsked);
        mbSeen = musicBrainz.requests().size();
        cddbSeen = cddb.requests().size();
    }
    // A source the lookup does not ask is not checked.
    const CliRun r = run("cddb --image " + image_ + " --source cddb");
    // With --source cddb only the CddbServer setting is read; the last case left it unreadable, so
    // only its message appears and the run fails with exit 1.
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, cddbTold);
}
