// SPDX-License-Identifier: MIT
#include "platform/LineClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd until deadline; false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) throw LineClient::Error(std::string("poll: ") + std::strerror(errno));
    }
}

// Connects fd to address, waiting until deadline. Returns 0 or an errno.
int connectBefore(int fd, const addrinfo* a, Clock::time_point deadline) {
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    if (!waitFor(fd, POLLOUT, deadline)) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

} // namespace

LineClient::~LineClient() {
    close();
}

void LineClient::connect(const std::string& host, uint16_t port, int timeoutMs) {
    close();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw Error(host + ": " + ::gai_strerror(rc));
    int lastError = ECONNREFUSED;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        lastError = connectBefore(fd, a, deadline);
        if (lastError == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
        if (lastError == ETIMEDOUT) break;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) throw Error(host + ":" + service + ": " + std::strerror(lastError));
    splitter_ = LineSplitter();
    lines_.clear();
    peerClosed_ = false;
}

LineClient::Read LineClient::readLine(std::string& line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[16384];
    while (lines_.empty()) {
        // Lines that came before an overlong one are handed out first.
        if (splitter_.overflowed()) throw LineTooLong("the server sent a line longer than 64 KiB");
        if (peerClosed_ || fd_ < 0) return Read::Closed;
        if (!waitFor(fd_, POLLIN, deadline)) return Read::TimedOut;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0) {
            peerClosed_ = true;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == ECONNRESET) {
                peerClosed_ = true;
                continue;
            }
            throw Error(std::string("recv: ") + std::strerror(errno));
        }
        std::vector<std::string> got;
        splitter_.feed(buffer, static_cast<size_t>(n), got);
        for (std::string& l : got)
            lines_.push_back(std::move(l));
    }
    line = std::move(lines_.front());
    lines_.pop_front();
    return Read::Line;
}

void LineClient::writeLine(const std::string& line) {
    if (fd_ < 0) throw Error("not connected");
    const std::string text = line + "\r\n";
    size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (done < text.size()) {
        const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd_, POLLOUT, deadline)) throw Error("send: timed out");
            continue;
        }
        throw Error(std::string("send: ") + std::strerror(errno));
    }
}

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace platform
