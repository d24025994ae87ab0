// SPDX-License-Identifier: MIT
// A scripted CDDB server on 127.0.0.1 for the lookup tests: a real listening
// TCP socket and a thread that serves one connection with a script.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cddbtest {

// The folder of the real entries served by the tests ("<category>/<id>").
std::string entriesDir();
// An entry file's bytes.
std::string entryBytes(const std::string& category, const std::string& id);
// The query text of an entry, from its "# Track frame offsets" and
// "# Disc length" comment lines, with the given identifier as first word.
std::string entryQuery(const std::string& category, const std::string& id,
                       const std::string& localId, int* trackCount = nullptr);

// The server's side of the connection, for a script.
class Peer {
  public:
    explicit Peer(int fd) : fd_(fd) {}
    void send(const std::string& line); // line + CR LF
    void sendRaw(const std::string& bytes);
    // The next line from the client (without CR LF); false when it closed
    // the connection or nothing came within ms.
    bool readLine(std::string& line, int ms = 10000);
    // Waits until the client closes the connection; false after ms.
    bool waitClosed(int ms = 10000);
    const std::vector<std::string>& received() const { return received_; }

  private:
    int fd_;
    std::string buffer_;
    std::vector<std::string> received_;
};

class ScriptedServer {
  public:
    using Script = std::function<void(Peer&)>;
    // Listens at once; the script runs when a client connects. The
    // connection is closed when the script returns.
    explicit ScriptedServer(Script script);
    // Waits for the script to end (it ends when the client goes away).
    ~ScriptedServer();

    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The lines the client sent, once the script has ended.
    std::vector<std::string> received();
    // Waits for the script to end; false after ms.
    bool join(int ms = 20000);

  private:
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    bool done_ = false;
};

// How the usual CDDB server script behaves.
struct CddbScript {
    std::string greeting = "201 test CDDBP server v1.0 ready";
    bool protoKnown = true;               // else "proto" gets a 500
    std::vector<std::string> queryAnswer; // lines answering "cddb query"
    // After "." of the entry: answer "quit" with 230 and close; else keep
    // the connection open and silent until the client goes.
    bool answerQuit = true;
    // Close the connection after this many entry lines (-1: never).
    int closeAfterEntryLines = -1;
};
// Serves the exchange: greeting, hello, proto, query, and "cddb read" from
// the real entries at the level agreed (UTF-8 at 6, Latin-1 at 1).
void serveCddb(Peer& peer, const CddbScript& script);

// The lines a server answers "cddb query ..." or "cddb read ..." with at
// protocol level, as script says, each handed to send. Both the line
// protocol and the CGI form answer through it.
enum class CddbAnswer {
    Sent,    // the whole answer
    Cut,     // the entry stopped where the script closes the connection
    Unknown, // neither command: nothing sent
};
CddbAnswer answerCddbCommand(const std::string& command, int level, const CddbScript& script,
                             const std::function<void(const std::string&)>& send);

// text's lines, without their line ends ("\n" or "\r\n").
std::vector<std::string> splitLines(const std::string& text);

// Text converted between UTF-8 and Latin-1 as a server does per level.
std::string latin1ToUtf8(const std::string& bytes);
std::string utf8ToLatin1(const std::string& bytes); // '?' for what Latin-1 lacks

} // namespace cddbtest
