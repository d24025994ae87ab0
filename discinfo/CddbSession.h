// SPDX-License-Identifier: MIT
#pragma once

#include "discinfo/TitleSources.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace discinfo {

// One match of a CDDB query: "<category> <disc id> <title>".
struct CddbMatch {
    std::string line; // as received
    std::string category;
    std::string discId;
    std::string title;
};

// One CDDB lookup as a state machine, free of any socket: the caller feeds
// it what happens on the connection (connected, a line, closed, silence) and
// sends the lines it hands out. The window's lookup dialog and opal-cli both
// drive it. Not thread-safe: one thread (the main thread in the program).
//
// The exchange: greeting (200 or 201) -> "cddb hello ..."; 200 -> "proto 6"
// (when asked for; any 5xx answer keeps level 1) -> "cddb query ...";
// 200 (exact) -> "cddb read ..."; 211 or 210 (several) -> the caller picks
// one (choose) -> "cddb read ..."; the entry up to "." -> "quit"; then the
// lookup is complete once the server closes, answers 230, or stays silent
// for quitGraceMs (Config::web: see there). A 4xx answer to the hello, the
// query or the read ends it at once ("401 No such CD entry" as "Disc not
// found."); so does an entry without a disc title (DTITLE) and without a
// track title, which is "not found" too (kNoTitlesText).
class CddbSession {
  public:
    enum class Outcome { Running, Ok, Cancelled, Failed };

    static constexpr int kSilenceMs = 30000;  // no line for this long: time-out
    static constexpr int kQuitGraceMs = 2000; // after "quit", the entry is complete
    static constexpr size_t kMaxEntryBytes = 4 * 1024 * 1024;

    struct Config {
        std::string query;    // "<id> <n> <offsets...> <seconds>"
        int trackCount = 0;   // titles taken from the entry
        std::string user;     // hello user; "" gives "qpxuser"
        std::string hostName; // hello host; cleaned to letters, digits, '-', '.'
        int protoLevel = 6;   // 1: do not ask for a level
        int silenceMs = kSilenceMs;
        int quitGraceMs = kQuitGraceMs;
        // The whole lookup, from connecting to the entry's end (choosing
        // aside), kept by the caller: see deadlinePassed.
        int deadlineMs = kLookupDeadlineMs;
        // The CGI form over HTTP(S): every command is a request of its own
        // that carries the hello and the level, so there is no greeting,
        // no hello or proto line and no "quit"; the entry's "." ends the
        // lookup.
        bool web = false;
    };

    explicit CddbSession(Config config);

    // ---- Events (set before start) ----
    std::function<void(const std::string& line)> onSend;   // without CR LF
    std::function<void(const std::string& text)> onStatus; // "Connecting ...", ...
    // The chooser is wanted: answer with choose() (now or later).
    std::function<void(const std::vector<CddbMatch>& matches)> onMatches;
    // The lookup has ended (outcome() tells how). Raised once.
    std::function<void()> onFinished;

    // ---- What happens on the connection ----
    void start();         // the connection is being opened
    void connected();     // it is open
    void connectFailed(); // it could not be opened
    void lineReceived(const std::string& line);
    void closedByServer();
    void timedOut(); // no line for silenceLimitMs()
    // The lookup's time (Config::deadlineMs) has run out: after "quit" the
    // entry is complete (Ok); before, it fails with text.
    void deadlinePassed(const std::string& text);
    void fail(const std::string& text); // any other failure of the connection
    void cancel();                      // the user's Cancel: no pause
    // The match picked from matches(), or -1 for none (counts as Cancel).
    void choose(int index);

    // How long the caller waits for the next line before timedOut().
    int silenceLimitMs() const;
    int deadlineMs() const { return config_.deadlineMs; }

    // ---- Results ----
    Outcome outcome() const { return outcome_; }
    bool finished() const { return outcome_ != Outcome::Running; }
    // Failed with a text the user should have time to read.
    bool wantsPause() const { return outcome_ == Outcome::Failed; }
    const std::string& status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    bool waitingForChoice() const { return state_ == State::Choosing; }
    const std::vector<CddbMatch>& matches() const { return matches_; }
    // After Ok: the chosen match's title (CR, LF, NUL as spaces) and one
    // title per track of the query (bytes as the server sent them).
    const std::string& discTitle() const { return discTitle_; }
    const std::vector<std::string>& trackTitles() const { return trackTitles_; }
    // Identifier of the local disc: the query's first word.
    std::string localDiscId() const;
    // 6 once the server took "proto 6" (titles in UTF-8), else 1 (Latin-1).
    int protoLevel() const { return protoLevel_; }
    // The log: "> " received lines, "< " the hello, proto and query lines.
    const std::vector<std::string>& log() const { return log_; }

    // The hello line this session sends, and its words after "cddb hello"
    // (user, host, client, version) for the CGI form's "hello".
    std::string helloLine() const;
    std::string helloWords() const;
    // The level asked for: the CGI form's "proto".
    int protoAsked() const { return config_.protoLevel; }

    // "<category> <disc id> <title>" split; false without the two words.
    static bool parseMatch(const std::string& text, CddbMatch& match);

  private:
    enum class State {
        Idle,
        Connecting,
        Hello,
        Proto,
        Query,
        Matches,
        Choosing,
        Entry,
        Quit,
        Done
    };

    void send(const std::string& line, bool logged);
    void setStatus(const std::string& text);
    void finish(Outcome outcome, const std::string& text);
    void sendQuery();
    void sendRead(const CddbMatch& match);

    Config config_;
    State state_ = State::Idle;
    Outcome outcome_ = Outcome::Running;
    std::string status_ = "IDLE";
    std::string errorText_;
    int protoLevel_ = 1;
    std::vector<CddbMatch> matches_;
    std::vector<std::string> entry_;
    size_t entryBytes_ = 0;
    bool entryHeaderSeen_ = false;
    std::string discTitle_;
    std::vector<std::string> trackTitles_;
    std::vector<std::string> log_;
};

} // namespace discinfo
