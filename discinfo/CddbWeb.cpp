// SPDX-License-Identifier: MIT
#include "discinfo/CddbWeb.h"

#include "discinfo/TitleSources.h"
#include "platform/LineSplitter.h"
#include "platform/http/HttpClient.h"

#include <cctype>
#include <chrono>
#include <utility>

namespace discinfo {

CddbWebExchange::CddbWebExchange(CddbSession& session, CddbServer server)
    : session_(session), server_(std::move(server)) {
    session_.onSend = [this](const std::string& line) {
        if (trace) trace("< " + line);
        commands_.push_back(line);
    };
}

void CddbWebExchange::start() {
    session_.start();
    session_.connected();
}

std::string CddbWebExchange::takeRequest() {
    if (session_.finished() || commands_.empty()) return {};
    const std::string command = commands_.front();
    commands_.pop_front();
    return requestUrl(server_, command, session_.helloWords(), session_.protoAsked());
}

std::string CddbWebExchange::formEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        }
    }
    return out;
}

std::string CddbWebExchange::requestUrl(const CddbServer& server, const std::string& command,
                                        const std::string& hello, int proto) {
    return server.url() + "?cmd=" + formEncode(command) + "&hello=" + formEncode(hello) +
           "&proto=" + std::to_string(proto);
}

void CddbWebExchange::answered(long status, const std::string& body) {
    if (session_.finished()) return;
    if (status != 200) {
        session_.fail("Server error: HTTP " + std::to_string(status) + " from " + server_.text() +
                      ".");
        return;
    }
    platform::LineSplitter splitter;
    std::vector<std::string> lines;
    const bool whole = splitter.feed(body.data(), body.size(), lines);
    if (whole && !splitter.pending().empty()) lines.push_back(splitter.pending());
    for (const std::string& line : lines) {
        if (session_.finished()) return;
        if (trace) trace("> " + line);
        session_.lineReceived(line);
    }
    if (session_.finished()) return;
    if (!whole) {
        session_.fail("The server sent a line longer than 64 KiB.");
        return;
    }
    if (commands_.empty() && !session_.waitingForChoice())
        session_.fail("The server's answer ended early.");
}

void CddbWebExchange::failed(const std::string& text) {
    session_.fail(text);
}

void runCddbWebSession(CddbSession& session, const CddbServer& server,
                       const std::function<int(const std::vector<CddbMatch>&)>& choose,
                       const std::string& userAgent,
                       const std::function<void(const std::string&)>& trace) {
    CddbWebExchange exchange(session, server);
    exchange.trace = trace;
    // One deadline for all the requests of the lookup, the user's choosing
    // aside.
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(session.deadlineMs());
    exchange.start();
    while (!session.finished()) {
        if (session.waitingForChoice()) {
            const Clock::time_point asked = Clock::now();
            const int pick = choose ? choose(session.matches()) : -1;
            deadline += Clock::now() - asked;
            session.choose(pick);
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            session.deadlinePassed(deadlineText(server.text(), session.deadlineMs()));
            break;
        }
        const std::string url = exchange.takeRequest();
        if (url.empty()) {
            session.fail("The server's answer ended early.");
            break;
        }
        platform::HttpRequest request;
        request.url = url;
        request.userAgent = userAgent;
        request.silenceMs = session.silenceLimitMs();
        request.deadlineMs = static_cast<int>(left);
        request.maxBytes = CddbSession::kMaxEntryBytes + 64 * 1024;
        try {
            const platform::HttpResponse response = platform::httpGet(request);
            exchange.answered(response.status, response.body);
        } catch (const platform::HttpError& e) {
            // A request cut short by the lookup's deadline is told as the
            // lookup's, not as the request's shorter one.
            if (e.kind() == platform::HttpError::Kind::TimedOut && Clock::now() >= deadline)
                session.deadlinePassed(deadlineText(server.text(), session.deadlineMs()));
            else
                exchange.failed(e.what());
        }
    }
}

} // namespace discinfo
