// SPDX-License-Identifier: MIT
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const HttpRequest* request = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    HttpResponse* response = nullptr;
    Clock::time_point lastByte;
    Clock::time_point deadline = Clock::time_point::max();
    curl_off_t lastCount = 0;
    bool tooLarge = false;
    bool silent = false;
    bool late = false;
    bool cancelled = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->response->body.size() + n > t->request->maxBytes) {
        t->tooLarge = true;
        return 0; // ends the transfer
    }
    t->response->body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    static const std::string kRetry = "retry-after:";
    if (line.size() > kRetry.size()) {
        std::string name = line.substr(0, kRetry.size());
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == kRetry) {
            std::string value = line.substr(kRetry.size());
            const size_t b = value.find_first_not_of(" \t");
            const size_t e = value.find_last_not_of(" \t\r\n");
            t->response->retryAfter = b == std::string::npos ? "" : value.substr(b, e - b + 1);
        }
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    const Clock::time_point at = Clock::now();
    if (at >= t->deadline) {
        t->late = true;
        return 1;
    }
    if (now != t->lastCount) {
        t->lastCount = now;
        t->lastByte = at;
    } else if (at - t->lastByte > std::chrono::milliseconds(t->request->silenceMs)) {
        t->silent = true;
        return 1;
    }
    return 0;
}

struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

} // namespace

HttpResponse httpGet(const HttpRequest& request, const std::atomic<bool>* cancel) {
    initCurl();
    HttpResponse response;
    EasyHandle h;
    if (!h.curl) throw HttpError(HttpError::Kind::Other, "curl_easy_init failed");
    Transfer t;
    t.request = &request;
    t.cancel = cancel;
    t.response = &response;
    t.lastByte = Clock::now();
    if (request.deadlineMs > 0)
        t.deadline = t.lastByte + std::chrono::milliseconds(request.deadlineMs);
    char errorText[CURL_ERROR_SIZE] = {};

    const bool https = request.url.rfind("https://", 0) == 0;
    CURL* c = h.curl;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to http behind the user's back.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
        curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // any thread
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.silenceMs));
    // The progress callback ends the request at its deadline; this also
    // covers the stretches in which curl does not call it.
    if (request.deadlineMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadlineMs));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    if (!request.userAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    for (const std::string& header : request.headers)
        h.headers = curl_slist_append(h.headers, header.c_str());
    if (h.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }

    const std::string origin = httpOrigin(request.url);
    const std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
    using Kind = HttpError::Kind;
    if (t.cancelled) throw HttpError(Kind::Cancelled, "Cancelled.");
    if (t.tooLarge)
        throw HttpError(Kind::TooLarge, origin + " sent more than " +
                                            std::to_string(request.maxBytes >> 20) + " MiB.");
    const bool late = t.late || (code == CURLE_OPERATION_TIMEDOUT && request.deadlineMs > 0 &&
                                 Clock::now() >= t.deadline);
    if (late && !t.silent)
        throw HttpError(Kind::TimedOut, origin + " did not send its whole answer within " +
                                            std::to_string((request.deadlineMs + 999) / 1000) +
                                            " s.");
    if (t.silent || code == CURLE_OPERATION_TIMEDOUT)
        throw HttpError(Kind::TimedOut, origin + " did not answer in time.");
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        throw HttpError(Kind::Offline, origin + ": the name cannot be resolved (" + detail +
                                           "); is the network down?");
    case CURLE_COULDNT_CONNECT:
        throw HttpError(Kind::Connect, origin + ": no connection (" + detail + ").");
    case CURLE_SSL_CACERT_BADFILE:
        throw HttpError(Kind::Certificate,
                        origin + ": the trusted certificates cannot be read (" + detail + ").");
    case CURLE_UNSUPPORTED_PROTOCOL:
        if (https)
            throw HttpError(Kind::Certificate,
                            origin + ": a redirect away from HTTPS was refused (" + detail + ").");
        throw HttpError(Kind::Other, origin + ": " + detail + ".");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        throw HttpError(Kind::Certificate,
                        origin + ": the server's certificate is not trusted (" + detail + ").");
    default:
        if (code == CURLE_SSL_CONNECT_ERROR && https)
            throw HttpError(Kind::Certificate, origin + ": no secure connection (" + detail + ").");
        throw HttpError(Kind::Other, origin + ": " + detail + ".");
    }
}

} // namespace platform
