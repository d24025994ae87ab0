// SPDX-License-Identifier: MIT
#pragma once

#include "discinfo/CddbSession.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class LineClient;
}

namespace discinfo {

// The server of a lookup: a CDDBP server ("host[:port]", the line protocol
// on TCP) or the CGI form of one over HTTP or HTTPS
// ("https://host[:port]/path").
struct CddbServer {
    enum class Protocol { Cddbp, Http, Https };
    Protocol protocol = Protocol::Https;
    std::string host = "gnudb.gnudb.org";
    uint16_t port = 443;
    std::string path = "/~cddb/cddb.cgi"; // the CGI form's (HTTP and HTTPS)

    bool web() const { return protocol != Protocol::Cddbp; }
    // The CGI form's address; "" for a CDDBP server.
    std::string url() const;
    // How messages name it: its address, or "host:port".
    std::string text() const;
};

// The text of the "CddbServer" setting and of --server: "host",
// "host:port" ("[v6 address]:port" too; 8880 by default), or
// "http://host[:port][/path]" or "https://host[:port][/path]" (80 and 443 by
// default; without a path, gnudb's "/~cddb/cddb.cgi"). An empty text gives
// the default server, gnudb over HTTPS. False for anything else: a port
// that is not 1..65535, a user name, a query or a space in the address.
bool parseCddbServer(const std::string& text, CddbServer& server);

// Runs session to its end over client, blocking: connects to server, sends
// what the session hands out, feeds it lines, closes and silences. choose
// answers a chooser request with an index (-1: none). A session whose
// events (onSend, onMatches) are set here; set onStatus and onFinished
// yourself. For a command-line program or a test; the window uses its own
// event-driven socket. trace (optional) sees the whole exchange: "> " and
// each received line, "< " and each sent one.
void runCddbSession(CddbSession& session, platform::LineClient& client, const CddbServer& server,
                    const std::function<int(const std::vector<CddbMatch>&)>& choose,
                    const std::function<void(const std::string&)>& trace = {});

} // namespace discinfo
