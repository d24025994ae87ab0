// SPDX-License-Identifier: MIT
#include "tests/support/CddbTestServer.h"

#include "discinfo/DiscInfoFile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#ifndef OPAL_TEST_DATA_DIR
#error "OPAL_TEST_DATA_DIR must name tests/data"
#endif

namespace cddbtest {

namespace {

// Only the lead byte's length class and the 10xxxxxx form of the bytes after it are checked; e.g.
// C3 A9 passes, while a lone E9 at the end fails because its three-byte sequence runs past the
// string.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A 0xxxxxxx lead gives 1 byte, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4;
        // anything else, such as a stray continuation byte, gives 0 and fails the string.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

} // namespace

// One trailing CR is stripped so CRLF and LF text split alike; a final line without a newline is
// kept, and a trailing newline adds no empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string entriesDir() {
    return std::string(OPAL_TEST_DATA_DIR) + "/cddb-entries";
}

// A missing entry throws; answerCddbCommand turns that throw into its 401 reply.
std::string entryBytes(const std::string& category, const std::string& id) {
    std::ifstream in(entriesDir() + "/" + category + "/" + id, std::ios::binary);
    if (!in) throw std::runtime_error("no entry " + category + "/" + id);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Offsets are the first word of each '#' line after "# Track frame offsets:", up to a bare '#'
// line or "# Disc length:"; offsets 150 and 15150 with length 763 give "localId 2 150 15150 763".
std::string entryQuery(const std::string& category, const std::string& id,
                       const std::string& localId, int* trackCount) {
    std::vector<std::string> offsets;
    std::string seconds;
    bool inOffsets = false;
    for (const std::string& line : splitLines(entryBytes(category, id))) {
        if (line.rfind("# Track frame offsets:", 0) == 0) {
            inOffsets = true;
            continue;
        }
        if (line.rfind("# Disc length:", 0) == 0) {
            // The 14 characters of "# Disc length:" are skipped, and only the first word, the
            // seconds, is kept.
            std::istringstream words(line.substr(14));
            words >> seconds;
            inOffsets = false;
            continue;
        }
        if (!inOffsets) continue;
        std::istringstream words(line.substr(1));
        std::string number;
        if (words >> number)
            offsets.push_back(number);
        else
            inOffsets = false;
    }
    if (trackCount) *trackCount = static_cast<int>(offsets.size());
    std::string query = localId + " " + std::to_string(offsets.size());
    for (const std::string& o : offsets)
        query += " " + o;
    return query + " " + seconds;
}

// Text that is already valid UTF-8 passes unchanged; anything else is taken as Latin-1 and
// converted.
std::string latin1ToUtf8(const std::string& bytes) {
    return validUtf8(bytes) ? bytes : discinfo::latin1ToUtf8(bytes);
}

// Text that is not valid UTF-8 is returned unchanged, as already Latin-1. Two-byte sequences led
// by C2 or C3 map to one byte, e.g. C3 A9 gives (3 << 6) | 0x29 = 0xE9; every other multibyte
// sequence becomes one '?'.
std::string utf8ToLatin1(const std::string& bytes) {
    if (!validUtf8(bytes)) return bytes;
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length needs no bounds check here, since validUtf8 has already passed the whole
        // string.
        const size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        if (n == 2 && c <= 0xC3)
            out += static_cast<char>(((c & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
        else
            out += '?';
        i += n;
    }
    return out;
}

// ---- Peer -------------------------------------------------------------------

void Peer::send(const std::string& line) {
    sendRaw(line + "\r\n");
}

// Partial sends are continued and EINTR retried; MSG_NOSIGNAL makes a closed client an error
// return instead of SIGPIPE.
void Peer::sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the client has gone; the script goes on regardless
        done += static_cast<size_t>(n);
    }
}

// A complete buffered line is returned before the socket is polled, and the deadline spans the
// whole call. Each line returned is logged in received_, and a partial line stays in buffer_ when
// false is returned on timeout or close.
bool Peer::readLine(std::string& line, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            line = buffer_.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            buffer_.erase(0, lf + 1);
            received_.push_back(line);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd_, POLLIN, 0};
        // With ms of 0, as waitClosed passes, only lines already buffered can be returned.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Polls in 50 ms slices; data that arrives meanwhile is still split and logged, and true means
// recv reported close or error.
bool Peer::waitClosed(int ms) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
        buffer_.append(chunk, static_cast<size_t>(n));
        // readLine with 0 ms only consumes lines already complete in buffer_, so this loop always
        // ends.
        while (buffer_.find('\n') != std::string::npos)
            readLine(line, 0);
    }
    return false;
}

// ---- ScriptedServer -----------------------------------------------------------

ScriptedServer::ScriptedServer(Script script) {
    // Port 0 on loopback lets the kernel choose a free port, which getsockname then reads back
    // into port_.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // At most one client is accepted, waited for up to 30 s. The script runs, the socket is shut
    // down so the client sees end of stream, and done_ is set even when no client came.
    thread_ = std::thread([this, script = std::move(script)] {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 30000) > 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Peer peer(fd);
                script(peer);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                // received_ is filled under the lock before done_ is set, so a join that sees
                // done_ also sees the lines.
                std::lock_guard lock(mutex_);
                received_ = peer.received();
            }
        }
        std::lock_guard lock(mutex_);
        done_ = true;
    });
}

// The thread is joined before the listening socket is closed, because the thread may still be
// polling it.
ScriptedServer::~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
}

// done_ is checked every 5 ms; on timeout false is returned and the thread is left running and
// unjoined.
bool ScriptedServer::join(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (done_) break;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    return true;
}

// The join's result is not checked, so after a timeout this returns whatever received_ holds at
// that moment.
std::vector<std::string> ScriptedServer::received() {
    join();
    std::lock_guard lock(mutex_);
    return received_;
}

// ---- The usual CDDB exchange ---------------------------------------------------

void serveCddb(Peer& peer, const CddbScript& script) {
    // The protocol level starts at 1 and picks the character set of replies: UTF-8 from level 6
    // up, Latin-1 below. The session ends when readLine fails.
    peer.send(script.greeting);
    int level = 1;
    std::string line;
    while (peer.readLine(line)) {
        if (line.rfind("cddb hello ", 0) == 0) {
            peer.send("200 Hello and welcome user@host running qpx v1.0.");
        } else if (line.rfind("proto ", 0) == 0) {
            // When the script rejects proto, the level stays as it was.
            if (!script.protoKnown) {
                peer.send("500 Unrecognized command.");
                continue;
            }
            level = std::stoi(line.substr(6));
            peer.send("201 OK, CDDB protocol level now: " + std::to_string(level));
        } else if (line == "quit") {
            // Without a scripted reply to quit, nothing is sent and the server waits up to 60 s
            // for the client to hang up.
            if (!script.answerQuit) {
                peer.waitClosed(60000);
                return;
            }
            peer.send("230 test Closing connection.  Goodbye.");
            return;
        } else {
            const CddbAnswer answer = answerCddbCommand(
                line, level, script, [&peer](const std::string& l) { peer.send(l); });
            // Cut ends the session in the middle of an entry, without the closing ".".
            if (answer == CddbAnswer::Cut) return;
            if (answer == CddbAnswer::Unknown) peer.send("500 Unrecognized command.");
        }
    }
}

// A query sends every scripted answer line. A read sends "401" for a missing entry; otherwise it
// sends "210", the entry's lines in the level's character set, and ".". With closeAfterEntryLines
// of 3, the header and three lines are sent before Cut; a value never reached sends the whole
// entry.
CddbAnswer answerCddbCommand(const std::string& command, int level, const CddbScript& script,
                             const std::function<void(const std::string&)>& send) {
    if (command.rfind("cddb query ", 0) == 0) {
        for (const std::string& answer : script.queryAnswer)
            send(level >= 6 ? latin1ToUtf8(answer) : answer);
        return CddbAnswer::Sent;
    }
    if (command.rfind("cddb read ", 0) != 0) return CddbAnswer::Unknown;
    // The 10 characters of "cddb read " are skipped, leaving the category and the id as the first
    // two words.
    std::istringstream words(command.substr(10));
    std::string category, id;
    words >> category >> id;
    std::string text;
    try {
        text = entryBytes(category, id);
    } catch (const std::exception&) {
        send("401 " + category + " " + id + " No such CD entry in database.");
        return CddbAnswer::Sent;
    }
    text = level >= 6 ? latin1ToUtf8(text) : utf8ToLatin1(text);
    send("210 " + category + " " + id + " CD database entry follows (until terminating `.')");
    int sent = 0;
    for (const std::string& l : splitLines(text)) {
        if (sent == script.closeAfterEntryLines) return CddbAnswer::Cut;
        send(l);
        ++sent;
    }
    send(".");
    return CddbAnswer::Sent;
}

} // namespace cddbtest
