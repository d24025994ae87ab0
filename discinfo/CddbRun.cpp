// SPDX-License-Identifier: MIT
#include "discinfo/CddbRun.h"

#include "discinfo/TitleSources.h"
#include "platform/LineClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace discinfo {

namespace {

// "host", "host:port" or "[v6]:port"; port stays as it is without one.
bool parseHostPort(const std::string& text, std::string& host, uint16_t& port) {
    // "[::1]:8880" gives host "::1" and port 8880. Text with two or more colons and no brackets is
    // one IPv6 host without a port. Host bytes may not be controls, space, non-ASCII, '/', '@',
    // '?' or '#'. A port is 1 to 5 digits with a value from 1 to 65535, so "99999" fails. On
    // failure, host may already be overwritten.
    host = text;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            portText = text.substr(close + 2);
            if (portText.empty()) return false;
        }
    } else if (const size_t colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (portText.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '/' || c == '@' || c == '?' || c == '#') return false;
    }
    if (!portText.empty()) {
        if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5)
            return false;
        const long value = std::strtol(portText.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return false;
        port = static_cast<uint16_t>(value);
    }
    return true;
}

// Only text is folded to lower case, so prefix must be given in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    static_cast<unsigned char>(prefix[i]))
            return false;
    return true;
}

// A host with a colon is put in brackets so the port's colon stays unambiguous. always forces the
// port even when it is the usual one.
std::string hostPort(const std::string& host, uint16_t port, bool always) {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return always ? h + ":" + std::to_string(port) : h;
}

} // namespace

std::string CddbServer::url() const {
    if (!web()) return {};
    const bool secure = protocol == Protocol::Https;
    const bool usual = port == (secure ? 443 : 80);
    return std::string(secure ? "https://" : "http://") + hostPort(host, port, !usual) + path;
}

// The cddbp form always shows the port, as "host:8880".
std::string CddbServer::text() const {
    return web() ? url() : hostPort(host, port, true);
}

// server is reset first, so empty text gives the default server and true. The http and https
// schemes match in any case, the path starts at the first '/', and a path of "" or "/" keeps the
// default. Any other text is cddbp with port 8880. After false, server may hold partly parsed
// values.
bool parseCddbServer(const std::string& text, CddbServer& server) {
    server = CddbServer();
    if (text.empty()) return true;
    const bool secure = startsWithNoCase(text, "https://");
    if (secure || startsWithNoCase(text, "http://")) {
        const std::string rest = text.substr(secure ? 8 : 7);
        const size_t slash = rest.find('/');
        std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
        server.protocol = secure ? CddbServer::Protocol::Https : CddbServer::Protocol::Http;
        server.port = secure ? 443 : 80;
        if (!parseHostPort(rest.substr(0, slash), server.host, server.port)) return false;
        for (char c : path) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7F || c == '?' || c == '#') return false;
        }
        if (!path.empty() && path != "/") server.path = path;
        return true;
    }
    server.protocol = CddbServer::Protocol::Cddbp;
    server.port = 8880;
    server.path.clear();
    return parseHostPort(text, server.host, server.port);
}

// The session decides what to send and how to read replies; this function does the connecting,
// reading and timing, and feeds each line back until the session is finished.
void runCddbSession(CddbSession& session, platform::LineClient& client, const CddbServer& server,
                    const std::function<int(const std::vector<CddbMatch>&)>& choose,
                    const std::function<void(const std::string&)>& trace) {
    bool choiceWanted = false;
    // Write errors are ignored here on purpose.
    session.onSend = [&](const std::string& line) {
        if (trace) trace("< " + line);
        try {
            client.writeLine(line);
        } catch (const platform::LineClient::Error&) {
            // The read that follows reports the lost connection.
        }
    };
    // Only raises a flag. The user's choice is made in the loop after lineReceived returns, not
    // inside the session's callback.
    session.onMatches = [&](const std::vector<CddbMatch>&) { choiceWanted = true; };

    // One deadline for the whole exchange: a server that sends a line now
    // and then, or a byte at a time, is never silent for long.
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(session.deadlineMs());
    // Time left, capped between 0 and the silence limit: with 4000 ms left and a 10000 ms limit a
    // read waits 4000 ms and is the last wait.
    auto waitMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, session.silenceLimitMs()));
    };
    session.start();
    try {
        client.connect(server.host, server.port, waitMs());
    } catch (const platform::LineClient::Error&) {
        session.connectFailed();
        return;
    }
    session.connected();
    while (!session.finished()) {
        if (choiceWanted) {
            // The user's time to choose is not the server's.
            choiceWanted = false;
            const Clock::time_point asked = Clock::now();
            const int pick = choose ? choose(session.matches()) : -1;
            // Time spent choosing is added back to the deadline.
            deadline += Clock::now() - asked;
            session.choose(pick);
            continue;
        }
        if (waitMs() <= 0) {
            session.deadlinePassed(deadlineText(server.text(), session.deadlineMs()));
            break;
        }
        std::string line;
        platform::LineClient::Read read;
        // A wait the deadline cuts short ends the lookup when it runs out.
        const int wait = waitMs();
        // A wait shorter than the silence limit was cut by the deadline, so a timeout on it means
        // the whole lookup ran out. A full-length wait that times out is silence, reported through
        // timedOut.
        const bool lastWait = wait < session.silenceLimitMs();
        try {
            read = client.readLine(line, wait);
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
            if (lastWait)
                session.deadlinePassed(deadlineText(server.text(), session.deadlineMs()));
            else
                session.timedOut();
            break;
        }
    }
    // Reached on every path that got connected; a failed connect returns earlier.
    client.close();
}

} // namespace discinfo
