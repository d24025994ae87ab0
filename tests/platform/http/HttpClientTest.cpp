// SPDX-License-Identifier: MIT
// The HTTP client against scripted servers on loopback: its limits, its
// cancelling, and the delivery of a fetch on the main thread.
#include "platform/http/HttpClient.h"
#include "platform/LoopDispatcher.h"
#include "tests/support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <thread>

using cddbtest::HttpReply;
using cddbtest::HttpSeen;
using cddbtest::HttpTestServer;
using platform::HttpError;

namespace {

// A server that answers after ms, or at once.
HttpTestServer slowServer(int ms, std::string body = "hello") {
    return HttpTestServer([ms, body](const HttpSeen&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        HttpReply reply;
        reply.body = body;
        reply.headers = {"Retry-After: 7"};
        return reply;
    });
}

HttpError::Kind failureOf(const platform::HttpRequest& request,
                          const std::atomic<bool>* cancel = nullptr) {
    try {
        platform::httpGet(request, cancel);
    } catch (const HttpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no failure";
    return HttpError::Kind::Other;
}

} // namespace

// An answer: status, body and Retry-After; a server silent for longer than
// the limit times out; a body over the limit is refused; a port nobody
// listens on is a connection failure.
TEST(HttpClientTest, AnswersAndLimits) {
    HttpTestServer quick = slowServer(0);
    platform::HttpRequest request;
    request.url = quick.base() + "/x";
    const platform::HttpResponse r = platform::httpGet(request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.retryAfter, "7");

    HttpTestServer slow = slowServer(4000);
    request.url = slow.base() + "/x";
    request.silenceMs = 1000;
    EXPECT_EQ(failureOf(request), HttpError::Kind::TimedOut);

    HttpTestServer big = slowServer(0, std::string(5000, 'x'));
    request.url = big.base() + "/x";
    request.maxBytes = 4096;
    EXPECT_EQ(failureOf(request), HttpError::Kind::TooLarge);

    uint16_t gone = 0;
    {
        HttpTestServer closed = slowServer(0);
        gone = closed.port();
    }
    request.url = "http://127.0.0.1:" + std::to_string(gone) + "/x";
    EXPECT_EQ(failureOf(request), HttpError::Kind::Connect);
}

// A request ends by its deadline whatever the server does: one that
// trickles its answer is never silent, yet is given up on, and says so;
// one that is silent ends by the silence limit; both are TimedOut.
TEST(HttpClientTest, EveryRequestEndsByItsDeadline) {
    HttpTestServer trickling([](const HttpSeen&) {
        HttpReply reply;
        reply.body = std::string(1000, 'x');
        reply.trickleMs = 100;
        return reply;
    });
    HttpTestServer silent = slowServer(4000);
    HttpTestServer quick = slowServer(0);
    struct Case {
        const char* name;
        HttpTestServer& server;
        int deadlineMs, silenceMs;
        const char* text; // after the server's origin; "" for an answer
    } cases[] = {
        {"trickling", trickling, 700, 5000, " did not send its whole answer within 1 s."},
        {"silent, no deadline", silent, 0, 500, " did not answer in time."},
        {"silent within the deadline", silent, 5000, 500, " did not answer in time."},
        {"quick", quick, 700, 5000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HttpRequest request;
        request.url = c.server.base() + "/x";
        request.deadlineMs = c.deadlineMs;
        request.silenceMs = c.silenceMs;
        try {
            EXPECT_EQ(platform::httpGet(request).body, "hello");
            EXPECT_STREQ(c.text, "");
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::TimedOut);
            EXPECT_EQ(e.what(), c.server.base() + c.text);
        }
    }
}

// Cancelling from another thread ends a request that waits on a silent
// server with Kind::Cancelled, long before the silence limit.
TEST(HttpClientTest, CancelEndsAWaitingRequest) {
    HttpTestServer slow = slowServer(3000);
    platform::HttpRequest request;
    request.url = slow.base() + "/x";
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    EXPECT_EQ(failureOf(request, &cancel), HttpError::Kind::Cancelled);
    canceller.join();
}

// A fetch hands its answer to the main thread; a cancelled one never does.
TEST(HttpClientTest, FetchDeliversOnTheMainThreadUnlessCancelled) {
    platform::LoopDispatcher loop;
    platform::setMainDispatcher(&loop);
    HttpTestServer quick = slowServer(0);
    platform::HttpRequest request;
    request.url = quick.base() + "/x";
    bool delivered = false;
    std::thread::id where;
    platform::HttpFetch fetch;
    fetch.start(request, [&](const platform::HttpFetch::Result& result) {
        delivered = true;
        where = std::this_thread::get_id();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.response.body, "hello");
    });
    for (int i = 0; i < 100 && !delivered; ++i)
        loop.waitAndProcess(50);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(where, std::this_thread::get_id());

    // A digest reads the answer on the fetch's thread; what it made comes
    // with the result.
    delivered = false;
    std::thread::id digestedOn;
    fetch.start(
        request,
        [&](const platform::HttpFetch::Result& result) {
            delivered = true;
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(std::any_cast<size_t>(result.digest), 5u);
        },
        [&](const platform::HttpResponse& r) {
            digestedOn = std::this_thread::get_id();
            return std::any(r.body.size());
        });
    for (int i = 0; i < 100 && !delivered; ++i)
        loop.waitAndProcess(50);
    EXPECT_TRUE(delivered);
    EXPECT_NE(digestedOn, std::this_thread::get_id());

    bool late = false;
    fetch.start(request, [&](const platform::HttpFetch::Result&) { late = true; });
    fetch.cancel();
    loop.waitAndProcess(300);
    EXPECT_FALSE(late);
    platform::setMainDispatcher(nullptr);
}
