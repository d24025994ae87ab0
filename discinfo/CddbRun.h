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

// The server of a lookup.
struct CddbServer {
    std::string host = "gnudb.gnudb.org";
    uint16_t port = 8880;
};

// "host" or "host:port" ("[v6 address]:port" too), 8880 by default; an empty
// text gives the default server. False for a port that is not 1..65535.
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
