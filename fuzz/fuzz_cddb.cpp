// SPDX-License-Identifier: MIT
// Feeds arbitrary server bytes to the CDDB lookup: as the replies of a
// server on the line protocol (from its greeting on), as the body of the CGI
// form's answer, and as the lines of a database entry after a scripted
// exchange up to "cddb read". Besides the sanitizers it checks what no reply
// may do: end a lookup without an outcome, hand out a different number of
// track titles than asked for, or let a control character into a title.
#include "discinfo/CddbEntry.h"
#include "discinfo/CddbRun.h"
#include "discinfo/CddbSession.h"
#include "discinfo/CddbWeb.h"
#include "platform/LineSplitter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace discinfo;

namespace {

constexpr int kTracks = 9;

void check(bool ok) {
    if (!ok) std::abort();
}

bool oneLine(const std::string& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

CddbSession::Config config(bool web) {
    CddbSession::Config c;
    c.query = "7f09d709 9 150 20000 35000 50000 65000 80000 95000 110000 125000 1866";
    c.trackCount = kTracks;
    c.user = "fuzz@example.org";
    c.hostName = "fuzz";
    c.web = web;
    return c;
}

void checkEnd(const CddbSession& session) {
    if (session.outcome() == CddbSession::Outcome::Ok) {
        check(session.trackTitles().size() == static_cast<size_t>(kTracks));
        check(oneLine(session.discTitle()));
        for (const std::string& t : session.trackTitles())
            check(oneLine(t));
    }
    if (session.outcome() == CddbSession::Outcome::Failed) check(!session.errorText().empty());
}

// The line protocol: every line the client would cut from the bytes, with
// the first match taken whenever the chooser is wanted, then the server
// closing the connection.
void lineProtocol(const std::string& bytes, const std::vector<std::string>& preamble) {
    CddbSession session(config(false));
    session.start();
    session.connected();
    std::vector<std::string> lines = preamble;
    platform::LineSplitter splitter;
    const bool whole = splitter.feed(bytes.data(), bytes.size(), lines);
    for (const std::string& line : lines) {
        if (session.finished()) break;
        session.lineReceived(line);
        if (session.waitingForChoice()) session.choose(0);
    }
    if (!whole) session.fail("too long");
    session.closedByServer();
    check(session.finished());
    checkEnd(session);
}

// The CGI form: bytes as the body of every answer, up to three requests.
void cgiForm(const std::string& bytes) {
    CddbSession session(config(true));
    CddbServer server;
    CddbWebExchange exchange(session, server);
    exchange.start();
    for (int request = 0; request < 3 && !session.finished(); ++request) {
        if (session.waitingForChoice()) session.choose(0);
        if (exchange.takeRequest().empty()) break;
        exchange.answered(200, bytes);
    }
    if (!session.finished()) session.fail("over");
    checkEnd(session);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    lineProtocol(bytes, {});
    // The same bytes as an entry, after an exchange that reached "cddb read".
    lineProtocol(bytes, {"201 fuzz CDDBP server ready", "200 hello ok", "201 OK, level 6",
                         "200 jazz 7f09d709 Some Artist / Some Album",
                         "210 jazz 7f09d709 CD database entry follows"});
    cgiForm(bytes);

    std::vector<std::string> lines;
    platform::LineSplitter splitter;
    splitter.feed(bytes.data(), bytes.size(), lines);
    const std::vector<std::string> titles = cddbTrackTitles(lines, kTracks);
    check(titles.size() == static_cast<size_t>(kTracks));
    for (const std::string& t : titles)
        check(oneLine(t));
    check(oneLine(cddbEntryValue(lines, "DTITLE")));
    return 0;
}
