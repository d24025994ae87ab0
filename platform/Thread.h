// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// Applies p to the calling thread as far as the process may: TimeCritical asks
// for real-time scheduling and falls back to the highest nice level allowed;
// a refusal is never an error. Returns true when p was applied in full.
bool applyThreadPriority(ThreadPriority p);

// Names the calling thread, as a profiler or debugger lists it: "opal-..."
// by convention. The system keeps at most 15 characters; longer names are cut.
void setThreadName(const char* name);

// A thread object in the manner of the components' thread classes: created
// suspended, started by resume(), asked to end by terminate() (a flag that
// execute() polls), freed by its owner after waitFor().
class Thread {
  public:
    Thread();
    virtual ~Thread(); // subclasses must waitFor() in their own destructor
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread the first time; later calls do nothing.
    // Throws std::system_error when the system cannot create it.
    void resume();
    void terminate() { terminated_ = true; }
    bool terminated() const { return terminated_.load(); }
    // Waits until execute() has returned. Never from the thread itself.
    void waitFor();
    bool started() const { return started_.load(); }
    bool finished() const { return finished_.load(); }

    // Before resume() or from the thread itself.
    void setPriority(ThreadPriority p);
    ThreadPriority priority() const { return priority_; }

    // Before resume(): the name the thread takes when it starts (setThreadName).
    void setName(std::string name) { name_ = std::move(name); }

    // Set before resume(): the object deletes itself once execute() has
    // returned. Its owner must then never touch it after asking it to end.
    void setFreeOnTerminate(bool f) { freeOnTerminate_ = f; }

    // Identity of the running thread (default id before resume).
    std::thread::id id() const { return id_.load(); }

    // From the thread: runs fn on the main thread and waits for it; an
    // exception from fn is rethrown here.
    void synchronize(const std::function<void()>& fn);

    // The exception that ended execute(), if one did.
    std::exception_ptr fatalException() const;

  protected:
    virtual void execute() = 0;

  private:
    void entry();

    std::thread thread_;
    std::atomic<std::thread::id> id_{};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    ThreadPriority priority_ = ThreadPriority::Normal;
    std::string name_;
    bool freeOnTerminate_ = false;
    mutable std::mutex mutex_;
    std::exception_ptr fatal_;
};

} // namespace platform
