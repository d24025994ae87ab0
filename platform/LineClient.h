// SPDX-License-Identifier: MIT
#pragma once

#include "platform/LineSplitter.h"

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

namespace platform {

// A TCP client that speaks in text lines, for a command-line program or a
// test: every call blocks, for at most the time it is given. Lines are cut
// by LineSplitter (CR LF or a bare LF; at most 64 KiB each); written lines
// get CR LF appended and are sent at once. One thread at a time.
class LineClient {
  public:
    // A failure of the connection: resolving, connecting, reading or writing.
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The peer sent a line longer than the limit.
    struct LineTooLong : Error {
        using Error::Error;
    };

    enum class Read { Line, Closed, TimedOut };

    LineClient() = default;
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // Resolves host (a name or an address) and connects to port, waiting at
    // most timeoutMs for the connection (the resolver keeps its own time).
    // Throws Error naming the host on failure.
    void connect(const std::string& host, uint16_t port, int timeoutMs);

    // The next line without its line end: Line; Closed when the peer has
    // closed the connection (a last line without its end is dropped);
    // TimedOut when nothing completed a line for timeoutMs. Throws Error on
    // a socket error and LineTooLong on an overlong line.
    Read readLine(std::string& line, int timeoutMs);

    // Sends line + CR LF. Throws Error when the connection is gone.
    void writeLine(const std::string& line);

    void close();
    bool connected() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    LineSplitter splitter_;
    std::deque<std::string> lines_;
    bool peerClosed_ = false;
};

} // namespace platform
