// SPDX-License-Identifier: MIT
// The one entry of the network module (libopal-http.so), which alone links
// libcurl and its TLS and Kerberos libraries: a program loads it with the
// first request (HttpLoader.cpp), so every start that makes none (a play, a
// table of contents, the window until a lookup) is spared loading them.
#pragma once

#include "platform/http/HttpClient.h"

#include <atomic>
#include <string>

namespace platform::http_module {

inline constexpr const char* kFile = "libopal-http.so";
inline constexpr const char* kEntry = "opal_http_get";

// The outcome of one httpGet, carried back as data: an exception does not
// cross the module's edge.
struct Answer {
    bool ok = false;
    HttpResponse response;
    HttpError::Kind error = HttpError::Kind::Other;
    std::string errorText;
};

// Any thread; as httpGet, but never throws.
using Entry = void (*)(const HttpRequest* request, const std::atomic<bool>* cancel, Answer* answer);

} // namespace platform::http_module
