// SPDX-License-Identifier: MIT
// A request on a thread of its own. It runs in the program, not in the
// network module: its answer goes through the program's dispatcher.
#include "platform/Dispatcher.h"
#include "platform/http/HttpClient.h"

#include <utility>

namespace platform {

HttpFetch::~HttpFetch() {
    cancel();
}

void HttpFetch::cancel() {
    if (shared_) {
        shared_->wanted = false;
        shared_->cancel = true;
    }
    if (thread_.joinable()) thread_.join();
    shared_.reset();
}

void HttpFetch::start(HttpRequest request, Done done, Digest digest) {
    cancel();
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    thread_ = std::thread(
        [shared, request = std::move(request), done = std::move(done), digest = std::move(digest)] {
            auto result = std::make_shared<Result>();
            try {
                result->response = httpGet(request, &shared->cancel);
                result->ok = true;
                if (digest && !shared->cancel) result->digest = digest(result->response);
            } catch (const HttpError& e) {
                result->error = e.kind();
                result->errorText = e.what();
            } catch (const std::exception& e) {
                // From the digest: the thread must not end the program.
                result->ok = false;
                result->errorText = e.what();
            }
            if (!shared->wanted) return;
            mainDispatcher().post([shared, result, done] {
                if (shared->wanted && done) done(*result);
            });
        });
}

} // namespace platform
