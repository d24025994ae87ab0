// SPDX-License-Identifier: MIT
#include "platform/Thread.h"

#include "platform/Dispatcher.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

int niceFor(ThreadPriority p) {
    switch (p) {
    case ThreadPriority::Idle:
        return 19;
    case ThreadPriority::Lowest:
        return 10;
    case ThreadPriority::Lower:
        return 5;
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::Higher:
        return -5;
    case ThreadPriority::Highest:
        return -10;
    case ThreadPriority::TimeCritical:
        return -20;
    }
    return 0;
}

// Lowers the nice value as far as RLIMIT_NICE allows, stopping at target.
bool setNice(int target) {
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0) return true;
    // Not allowed that far: try the closest value the limits allow.
    struct rlimit rl {};
    if (target < 0 && getrlimit(RLIMIT_NICE, &rl) == 0) {
        int floor = 20 - static_cast<int>(rl.rlim_cur); // RLIMIT_NICE counts 1..40
        if (floor > 0) floor = 0;
        if (floor > target) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), floor);
    }
    return false;
}

} // namespace

bool applyThreadPriority(ThreadPriority p) {
    if (p == ThreadPriority::TimeCritical) {
        // Real-time scheduling when the process may have it (root, or an
        // RLIMIT_RTPRIO grant); otherwise the best nice level it may set.
        int maxPrio = sched_get_priority_max(SCHED_FIFO);
        struct rlimit rl {};
        if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
            static_cast<int>(rl.rlim_cur) < maxPrio)
            maxPrio = static_cast<int>(rl.rlim_cur);
        if (maxPrio > 0) {
            sched_param sp{};
            sp.sched_priority = maxPrio;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return true;
        }
        return setNice(niceFor(p));
    }
    sched_param sp{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
    return setNice(niceFor(p));
}

void setThreadName(const char* name) {
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

Thread::Thread() = default;

Thread::~Thread() {
    // Subclasses wait in their own destructors; this is the last line of
    // defence against destroying a joinable std::thread.
    if (thread_.joinable()) {
        terminate();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void Thread::resume() {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true)) return;
    try {
        thread_ = std::thread(&Thread::entry, this);
    } catch (...) {
        started_ = false;
        throw;
    }
}

void Thread::entry() {
    id_ = std::this_thread::get_id();
    if (!name_.empty()) setThreadName(name_.c_str());
    applyThreadPriority(priority_);
    try {
        execute();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        fatal_ = std::current_exception();
    }
    if (freeOnTerminate_) {
        delete this; // the destructor detaches the std::thread running this
        return;
    }
    finished_ = true;
}

void Thread::waitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::setPriority(ThreadPriority p) {
    priority_ = p;
    if (started_ && id_.load() == std::this_thread::get_id()) applyThreadPriority(p);
}

void Thread::synchronize(const std::function<void()>& fn) {
    mainDispatcher().send(fn);
}

std::exception_ptr Thread::fatalException() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fatal_;
}

} // namespace platform
