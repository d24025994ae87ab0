// SPDX-License-Identifier: MIT
#include "platform/Sync.h"

#include <chrono>

namespace platform {

void Event::set() {
    {
        std::lock_guard<std::mutex> lock(m_);
        set_ = true;
    }
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = false;
}

bool Event::isSet() const {
    std::lock_guard<std::mutex> lock(m_);
    return set_;
}

bool Event::wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    bool ok;
    if (timeoutMs < 0) {
        cv_.wait(lock, [this] { return set_; });
        ok = true;
    } else {
        ok = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
    }
    if (ok && !manual_) set_ = false;
    return ok;
}

} // namespace platform
