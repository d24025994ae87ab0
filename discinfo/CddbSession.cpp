// SPDX-License-Identifier: MIT
#include "discinfo/CddbSession.h"

#include "discinfo/CddbEntry.h"
#include "discinfo/TitleSources.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace discinfo {

namespace {

bool isCode(const std::string& line, const char* code) {
    return line.compare(0, 3, code) == 0;
}

// A 4xx answer: the server refused the command ("401 No such CD entry",
// "402 Server error", "403 Database entry is corrupt", "409 No handshake").
bool refused(const std::string& line) {
    return line.size() >= 3 && line[0] == '4' &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

// A word of the hello line: nothing that could end it or add a word.
std::string helloWord(const std::string& text, bool hostName, const char* fallback) {
    std::string word;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep =
            hostName ? (std::isalnum(u) || c == '-' || c == '.') : (u > 0x20 && u < 0x7F);
        if (keep) word += c;
    }
    return word.empty() ? fallback : word;
}

} // namespace

CddbSession::CddbSession(Config config) : config_(std::move(config)) {}

std::string CddbSession::helloWords() const {
    return helloWord(config_.user, false, "qpxuser") + " " +
           helloWord(config_.hostName, true, "localhost") + " qpx v1.0";
}

std::string CddbSession::helloLine() const {
    return "cddb hello " + helloWords();
}

std::string CddbSession::localDiscId() const {
    return config_.query.substr(0, config_.query.find(' '));
}

bool CddbSession::parseMatch(const std::string& text, CddbMatch& match) {
    const size_t a = text.find(' ');
    if (a == std::string::npos || a == 0) return false;
    const size_t b = text.find(' ', a + 1);
    const size_t idEnd = b == std::string::npos ? text.size() : b;
    if (idEnd == a + 1) return false;
    match.line = text;
    match.category = text.substr(0, a);
    match.discId = text.substr(a + 1, idEnd - a - 1);
    match.title = b == std::string::npos ? std::string() : text.substr(b + 1);
    return true;
}

int CddbSession::silenceLimitMs() const {
    return state_ == State::Quit ? config_.quitGraceMs : config_.silenceMs;
}

void CddbSession::send(const std::string& line, bool logged) {
    if (logged) log_.push_back("< " + line);
    if (onSend) onSend(line);
}

void CddbSession::setStatus(const std::string& text) {
    if (status_ == text) return;
    status_ = text;
    if (onStatus) onStatus(text);
}

void CddbSession::finish(Outcome outcome, const std::string& text) {
    if (finished()) return;
    state_ = State::Done;
    outcome_ = outcome;
    errorText_ = text;
    if (!text.empty()) setStatus(text);
    if (onFinished) onFinished();
}

void CddbSession::start() {
    if (state_ != State::Idle) return;
    state_ = State::Connecting;
    setStatus("Connecting ...");
}

void CddbSession::connected() {
    if (state_ != State::Connecting) return;
    if (config_.web) {
        protoLevel_ = std::max(config_.protoLevel, 1);
        sendQuery();
        return;
    }
    setStatus("Connected ... waiting for reply.");
}

void CddbSession::connectFailed() {
    finish(Outcome::Failed, "Connection error.");
}

void CddbSession::closedByServer() {
    if (state_ == State::Quit)
        finish(Outcome::Ok, {});
    else
        finish(Outcome::Failed, "Connection closed by server.");
}

void CddbSession::timedOut() {
    if (state_ == State::Quit)
        finish(Outcome::Ok, {});
    else if (state_ != State::Choosing)
        finish(Outcome::Failed, "Connection timed out.");
}

void CddbSession::deadlinePassed(const std::string& text) {
    if (state_ == State::Quit)
        finish(Outcome::Ok, {});
    else
        finish(Outcome::Failed, text);
}

void CddbSession::fail(const std::string& text) {
    finish(Outcome::Failed, text);
}

void CddbSession::cancel() {
    finish(Outcome::Cancelled, {});
}

void CddbSession::choose(int index) {
    if (state_ != State::Choosing) return;
    if (index < 0 || static_cast<size_t>(index) >= matches_.size()) {
        finish(Outcome::Cancelled, {});
        return;
    }
    sendRead(matches_[static_cast<size_t>(index)]);
}

void CddbSession::sendQuery() {
    setStatus("Querying ...");
    send("cddb query " + config_.query, true);
    state_ = State::Query;
}

void CddbSession::sendRead(const CddbMatch& match) {
    discTitle_ = cddbOneLine(match.title);
    entry_.clear();
    entryBytes_ = 0;
    entryHeaderSeen_ = false;
    state_ = State::Entry;
    send("cddb read " + match.category + " " + match.discId, false);
}

void CddbSession::lineReceived(const std::string& line) {
    if (finished() || state_ == State::Idle) return;
    log_.push_back("> " + line);

    switch (state_) {
    case State::Connecting:
        // Servers that allow posting greet with 200, the others with 201.
        if (isCode(line, "200") || isCode(line, "201")) {
            setStatus("Handshaking...");
            send(helloLine(), true);
            state_ = State::Hello;
            return;
        }
        break;
    case State::Hello:
        if (isCode(line, "200")) {
            if (config_.protoLevel > 1) {
                send("proto " + std::to_string(config_.protoLevel), true);
                state_ = State::Proto;
            } else {
                sendQuery();
            }
            return;
        }
        break;
    case State::Proto:
        // "502" says the connection is at that level already; a server that
        // does not know the level (or the command) answers another 5xx and
        // is used at level 1.
        protoLevel_ =
            (line.size() >= 3 && line[0] == '2') || isCode(line, "502") ? config_.protoLevel : 1;
        sendQuery();
        return;
    case State::Query:
        if (isCode(line, "200")) {
            CddbMatch match;
            if (parseMatch(line.size() > 4 ? line.substr(4) : std::string(), match)) {
                setStatus("Querying ...");
                sendRead(match);
                return;
            }
        } else if (isCode(line, "211") || isCode(line, "210")) {
            // 211: inexact matches; 210: several exact ones (level 4 and up).
            matches_.clear();
            state_ = State::Matches;
            return;
        } else if (isCode(line, "202")) {
            finish(Outcome::Failed, kNotFoundText);
            return;
        }
        break;
    case State::Matches:
        if (line == ".") {
            if (matches_.empty()) {
                finish(Outcome::Failed, kNotFoundText);
                return;
            }
            state_ = State::Choosing;
            if (onMatches) onMatches(matches_);
        } else if (CddbMatch match; parseMatch(line, match)) {
            matches_.push_back(std::move(match));
        }
        return;
    case State::Choosing:
        return;
    case State::Entry:
        setStatus("Downloading data ...");
        if (line == ".") {
            trackTitles_ = cddbTrackTitles(entry_, config_.trackCount);
            // The entry must hold titles of its own: one that is empty (or
            // all blanks) would only wipe titles stored before.
            const bool titled =
                carriesTitles({}, trackTitles_) ||
                (!isBlankTitle(cddbEntryValue(entry_, "DTITLE")) && !isBlankTitle(discTitle_));
            entry_.clear();
            if (!titled) {
                finish(Outcome::Failed, kNoTitlesText);
                return;
            }
            if (config_.web) {
                finish(Outcome::Ok, {});
                return;
            }
            state_ = State::Quit;
            send("quit", false);
            return;
        }
        if (!entryHeaderSeen_ && isCode(line, "210")) {
            entryHeaderSeen_ = true;
            return;
        }
        if (!entryHeaderSeen_ && (isCode(line, "500") || refused(line))) break;
        entryBytes_ += line.size() + 2;
        if (entryBytes_ > kMaxEntryBytes) {
            finish(Outcome::Failed, "The server sent an entry larger than 4 MiB.");
            return;
        }
        entry_.push_back(line);
        return;
    case State::Quit:
        if (isCode(line, "230")) finish(Outcome::Ok, {});
        return;
    case State::Idle:
    case State::Done:
        return;
    }
    if (isCode(line, "500")) {
        finish(Outcome::Failed, "Syntax error in protocol.");
    } else if (refused(line) && state_ != State::Connecting) {
        // An error answer to the hello, the query or the read comes without
        // anything after it: waiting on would only end in a time-out that
        // tells the user nothing. "No such entry" is the disc not being there.
        finish(Outcome::Failed, isCode(line, "401") ? std::string(kNotFoundText)
                                                    : "Server error: " + cddbOneLine(line));
    }
}

} // namespace discinfo
