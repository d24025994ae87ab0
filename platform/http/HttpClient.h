// SPDX-License-Identifier: MIT
#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// One HTTP(S) GET. Certificates are always checked against the system's
// trusted authorities, or against the file named by $SSL_CERT_FILE when it is
// set (OpenSSL's convention, for a private server or a test). A redirect may
// go from http to https, never from https to http. Proxies come from the
// usual environment variables (https_proxy, http_proxy, no_proxy).
struct HttpRequest {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string userAgent;
    // No byte for this long (while connecting or receiving): timed out.
    int silenceMs = 30000;
    // The whole request, from resolving the name to the last byte, takes at
    // most this long: a server that trickles its answer a byte at a time is
    // timed out as one that sends nothing. 0: silenceMs alone limits it.
    int deadlineMs = 60000;
    size_t maxBytes = 8u << 20; // a longer body is refused
};

struct HttpResponse {
    long status = 0; // 200, 404, 503, ...
    std::string body;
    std::string retryAfter; // the "Retry-After" header, when there is one
};

class HttpError : public std::runtime_error {
  public:
    enum class Kind {
        Cancelled,
        Offline,     // the host name could not be resolved
        Connect,     // nobody answers at the address
        Certificate, // the server's certificate (or its name) is not trusted
        TimedOut,
        TooLarge,
        Other
    };
    HttpError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Any thread; blocks until the answer is in, the request fails (HttpError,
// whose text names the server and says what went wrong) or *cancel turns
// true (checked several times a second; HttpError Kind::Cancelled). Any
// HTTP status is an answer, not an error. The first request loads the
// network module that holds libcurl (libopal-http.so, found as the CD library
// is); one that cannot be loaded fails every request with Kind::Other.
HttpResponse httpGet(const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);

// "scheme://host[:port]" of url, for messages ("" when url has no host).
std::string httpOrigin(const std::string& url);

// One httpGet on a thread of its own, for a caller that must not block (the
// window): done runs on the main thread (mainDispatcher()), once, unless the
// fetch is cancelled or destroyed first. Main thread only.
class HttpFetch {
  public:
    struct Result {
        bool ok = false;
        HttpResponse response;
        HttpError::Kind error = HttpError::Kind::Other;
        std::string errorText;
        std::any digest; // what the digest made of the response
    };
    using Done = std::function<void(const Result&)>;
    // Reads a response on the fetch's thread, so that a large answer is
    // parsed without holding up the main thread; its result reaches done
    // as Result::digest. Must not touch what the main thread uses.
    using Digest = std::function<std::any(const HttpResponse&)>;

    HttpFetch() = default;
    HttpFetch(const HttpFetch&) = delete;
    HttpFetch& operator=(const HttpFetch&) = delete;
    // Cancels and waits for the thread, which ends within a second.
    ~HttpFetch();

    // Cancels a fetch still running, then starts this one. digest
    // (optional) runs on the fetch's thread after an answer came in.
    void start(HttpRequest request, Done done, Digest digest = {});
    // done will not run.
    void cancel();

  private:
    struct Shared {
        std::atomic<bool> cancel{false};
        std::atomic<bool> wanted{true};
    };
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace platform
