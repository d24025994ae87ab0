// SPDX-License-Identifier: MIT
#include "tests/support/HttpTestServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace cddbtest {

namespace {

std::string decodeForm(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Whatever";
    }
}

// One connection's byte stream, plain or TLS.
struct Stream {
    int fd;
    SSL* ssl = nullptr;
    int read(char* data, int size) {
        if (ssl) return SSL_read(ssl, data, size);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return -1;
        return static_cast<int>(::recv(fd, data, static_cast<size_t>(size), 0));
    }
    bool write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n =
                ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                    : static_cast<int>(
                          ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

} // namespace

std::string HttpSeen::field(const std::string& name) const {
    const size_t q = target.find('?');
    if (q == std::string::npos) return {};
    std::istringstream in(target.substr(q + 1));
    for (std::string pair; std::getline(in, pair, '&');) {
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string::npos ? std::string() : decodeForm(pair.substr(eq + 1));
    }
    return {};
}

namespace {

// A self-signed certificate for 127.0.0.1 and its key in a scratch folder
// of the process, removed at exit.
std::string makeCertificate(const std::string& name) {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("opal-test-" + name + "-" + std::to_string(::getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        dir + "/key.pem' -out '" + dir + "/cert.pem' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl req could not make a test certificate");
    static std::vector<std::string> made;
    if (made.empty())
        std::atexit([] {
            for (const std::string& d : made)
                std::filesystem::remove_all(d);
        });
    made.push_back(dir);
    return dir + "/cert.pem";
}

} // namespace

std::string HttpTestServer::certificateFile() {
    static const std::string file = makeCertificate("cert");
    return file;
}

std::string HttpTestServer::otherCertificateFile() {
    static const std::string file = makeCertificate("other-cert");
    return file;
}

HttpTestServer::HttpTestServer(Handler handler, bool tls)
    : handler_(std::move(handler)), tls_(tls) {
    // TLS writes to a client that has gone must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls_) {
        const std::string cert = certificateFile();
        const std::string key = std::filesystem::path(cert).replace_filename("key.pem").string();
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot set up TLS for the test server");
        context_ = ctx;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    });
}

HttpTestServer::~HttpTestServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string HttpTestServer::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpSeen> HttpTestServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpTestServer::serve(int fd) {
    Stream stream{fd};
    if (tls_) {
        stream.ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(stream.ssl, fd);
        if (SSL_accept(stream.ssl) != 1) {
            // The client refused the certificate: the test looks for that.
            ERR_clear_error();
            SSL_free(stream.ssl);
            return;
        }
    }
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const int n = stream.read(chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
    }
    const std::vector<std::string> headLines = splitLines(head.substr(0, head.find("\r\n\r\n")));
    if (!headLines.empty()) {
        HttpSeen seen;
        std::istringstream first(headLines[0]);
        std::string method;
        first >> method >> seen.target;
        for (size_t i = 1; i < headLines.size(); ++i) {
            const size_t colon = headLines[i].find(':');
            if (colon == std::string::npos) continue;
            std::string name = headLines[i].substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            seen.headers[name] =
                headLines[i].substr(headLines[i].find_first_not_of(' ', colon + 1));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
        }
        const HttpReply reply = handler_(seen);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                          "\r\nContent-Type: " + reply.contentType +
                          "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                          "\r\nConnection: close\r\n";
        for (const std::string& h : reply.headers)
            out += h + "\r\n";
        if (reply.trickleMs <= 0) {
            stream.write(out + "\r\n" + reply.body);
        } else {
            // Until the client gives up (or the server goes).
            bool open = stream.write(out + "\r\n");
            for (size_t i = 0; open && i < reply.body.size() && !stop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickleMs));
                open = stream.write(reply.body.substr(i, 1));
            }
        }
    }
    if (stream.ssl) {
        SSL_shutdown(stream.ssl);
        SSL_free(stream.ssl);
    }
}

HttpReply cddbCgi(const HttpSeen& request, const CddbScript& script) {
    const std::string cmd = request.field("cmd");
    const int level = std::atoi(request.field("proto").c_str());
    HttpReply reply;
    auto line = [&](const std::string& l) { reply.body += l + "\n"; };
    if (answerCddbCommand(cmd, level, script, line) == CddbAnswer::Unknown)
        line("500 Unrecognized command.");
    return reply;
}

} // namespace cddbtest
