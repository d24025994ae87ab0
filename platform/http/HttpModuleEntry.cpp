// SPDX-License-Identifier: MIT
// The network module's exported entry: httpGet, with its outcome as data.
#include "platform/http/HttpModule.h"

#include <exception>

extern "C" __attribute__((visibility("default"))) void
opal_http_get(const platform::HttpRequest* request, const std::atomic<bool>* cancel,
              platform::http_module::Answer* answer) noexcept {
    try {
        answer->response = platform::httpGet(*request, cancel);
        answer->ok = true;
    } catch (const platform::HttpError& e) {
        answer->error = e.kind();
        answer->errorText = e.what();
    } catch (const std::exception& e) {
        answer->errorText = e.what();
    }
}
