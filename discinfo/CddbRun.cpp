// SPDX-License-Identifier: MIT
#include "discinfo/CddbRun.h"

#include "platform/LineClient.h"

#include <cstdlib>

namespace discinfo {

bool parseCddbServer(const std::string& text, CddbServer& server) {
    server = CddbServer();
    if (text.empty()) return true;
    std::string host = text;
    std::string port;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
    } else if (const size_t colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return false;
    server.host = host;
    if (text.back() == ':') return false;
    if (!port.empty()) {
        if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
            return false;
        const long value = std::strtol(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return false;
        server.port = static_cast<uint16_t>(value);
    }
    return true;
}

void runCddbSession(CddbSession& session, platform::LineClient& client, const CddbServer& server,
                    const std::function<int(const std::vector<CddbMatch>&)>& choose,
                    const std::function<void(const std::string&)>& trace) {
    bool choiceWanted = false;
    session.onSend = [&](const std::string& line) {
        if (trace) trace("< " + line);
        try {
            client.writeLine(line);
        } catch (const platform::LineClient::Error&) {
            // The read that follows reports the lost connection.
        }
    };
    session.onMatches = [&](const std::vector<CddbMatch>&) { choiceWanted = true; };

    session.start();
    try {
        client.connect(server.host, server.port, session.silenceLimitMs());
    } catch (const platform::LineClient::Error&) {
        session.connectFailed();
        return;
    }
    session.connected();
    while (!session.finished()) {
        if (choiceWanted) {
            choiceWanted = false;
            session.choose(choose ? choose(session.matches()) : -1);
            continue;
        }
        std::string line;
        platform::LineClient::Read read;
        try {
            read = client.readLine(line, session.silenceLimitMs());
        } catch (const platform::LineClient::LineTooLong&) {
            session.fail("The server sent a line longer than 64 KiB.");
            break;
        } catch (const platform::LineClient::Error&) {
            session.fail("Connection error.");
            break;
        }
        switch (read) {
        case platform::LineClient::Read::Line:
            if (trace) trace("> " + line);
            session.lineReceived(line);
            break;
        case platform::LineClient::Read::Closed:
            session.closedByServer();
            break;
        case platform::LineClient::Read::TimedOut:
            session.timedOut();
            break;
        }
    }
    client.close();
}

} // namespace discinfo
