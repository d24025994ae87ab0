// SPDX-License-Identifier: MIT
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

using namespace platform;

namespace {

class NameReader : public Thread {
  public:
    std::string seen;
    ~NameReader() override { waitFor(); }

  protected:
    void execute() override {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    }
};

} // namespace

// A thread runs under the name it was given, cut to the system's 15
// characters, so a profiler can tell the threads apart.
TEST(Thread, RunsUnderItsName) {
    const struct {
        const char* given;
        const char* seen;
    } cases[] = {
        {"opal-ring", "opal-ring"},
        {"opal-a-longer-name", "opal-a-longer-n"},
    };
    for (const auto& c : cases) {
        NameReader t;
        t.setName(c.given);
        t.resume();
        t.waitFor();
        EXPECT_EQ(t.seen, c.seen);
    }
}
