// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

// A waitable flag. Auto-reset: a successful wait clears it, so one set()
// releases one waiter; set() while nobody waits is remembered once.
// Manual-reset: stays set until reset(). Any thread.
class Event {
  public:
    explicit Event(bool manualReset, bool initiallySet = false)
        : manual_(manualReset), set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits up to timeoutMs (negative: without limit). True when signalled.
    bool wait(int timeoutMs = -1);
    bool isSet() const;

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

// A recursive lock, as the components' critical sections are: a thread that
// holds it may enter again. Usable with std::lock_guard.
class CriticalSection {
  public:
    void enter() { m_.lock(); }
    void leave() { m_.unlock(); }
    bool tryEnter() { return m_.try_lock(); }
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

  private:
    std::recursive_mutex m_;
};

} // namespace platform
