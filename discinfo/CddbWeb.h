// SPDX-License-Identifier: MIT
#pragma once

#include "discinfo/CddbRun.h"
#include "discinfo/CddbSession.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace discinfo {

// A CDDB lookup over the CGI form of HTTP(S), free of any connection: it
// turns each command the session sends into the address of one request
// ("<server>?cmd=...&hello=...&proto=...") and each answer's body into the
// session's lines. The caller makes the requests, blocking (runCddbWebSession)
// or not (the window). The session must have Config::web set. One thread.
class CddbWebExchange {
  public:
    // Takes over session.onSend.
    CddbWebExchange(CddbSession& session, CddbServer server);

    // Starts the session; its first request is then due.
    void start();
    // The address of the request due now, or "" when none is: the session
    // waits for a choice, or has finished.
    std::string takeRequest();
    // The request's answer, or its failure (a text the user can read).
    void answered(long status, const std::string& body);
    void failed(const std::string& text);

    // A command in the CGI form's address.
    static std::string requestUrl(const CddbServer& server, const std::string& command,
                                  const std::string& hello, int proto);
    // text in a form field: letters, digits and "-_.~" as they are, a space
    // as "+", every other byte as %XX.
    static std::string formEncode(const std::string& text);

    // Sees every command sent ("< " + line) and every line received ("> ").
    std::function<void(const std::string&)> trace;

  private:
    CddbSession& session_;
    CddbServer server_;
    std::deque<std::string> commands_;
};

// Runs session (Config::web) to its end against server's CGI form, blocking,
// over platform::httpGet: for a command-line program or a test. choose and
// trace as for runCddbSession. userAgent names the program.
void runCddbWebSession(CddbSession& session, const CddbServer& server,
                       const std::function<int(const std::vector<CddbMatch>&)>& choose,
                       const std::string& userAgent,
                       const std::function<void(const std::string&)>& trace = {});

} // namespace discinfo
