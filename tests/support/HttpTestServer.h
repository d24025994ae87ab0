// SPDX-License-Identifier: MIT
// A scripted HTTP(S) server on 127.0.0.1 for the title lookups: a real
// listening socket and a thread that answers each request with a handler.
// HTTPS with a certificate made for the test (openssl req), trusted only by
// a client pointed at certificateFile().
#pragma once

#include "tests/support/CddbTestServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cddbtest {

struct HttpSeen {
    std::string target;                         // "/path?query"
    std::map<std::string, std::string> headers; // names in lower case
    std::string path() const { return target.substr(0, target.find('?')); }
    // A form field of the query, decoded ('+' and %XX).
    std::string field(const std::string& name) const;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=UTF-8";
    std::vector<std::string> headers; // more "Name: value" lines
    // > 0: the body goes one byte at a time, this long apart, until the
    // client gives up: a server that is never silent yet never done.
    int trickleMs = 0;
};

class HttpTestServer {
  public:
    using Handler = std::function<HttpReply(const HttpSeen&)>;
    // Listens at once and answers every request until destroyed; each
    // connection carries one request.
    explicit HttpTestServer(Handler handler, bool tls = false);
    ~HttpTestServer();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string base() const;
    std::vector<HttpSeen> requests();

    // The test certificate (PEM) that HTTPS servers present: made once per
    // process in a scratch folder.
    static std::string certificateFile();
    // Another certificate, which trusts nobody's server here: the file a
    // client is pointed at to see a certificate refused.
    static std::string otherCertificateFile();

  private:
    void serve(int fd);

    Handler handler_;
    bool tls_;
    void* context_ = nullptr; // SSL_CTX
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<HttpSeen> requests_;
};

// A CDDB server's CGI form: "cmd" answered as serveCddb answers the line
// protocol, from the real entries, in UTF-8 at "proto" 6 and Latin-1 below.
HttpReply cddbCgi(const HttpSeen& request, const CddbScript& script);

} // namespace cddbtest
