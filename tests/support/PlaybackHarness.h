// SPDX-License-Identifier: MIT
// Generator and sink components for the playback tests, and main-thread
// helpers: tests run on the process's main thread, whose dispatcher they pump
// while waiting.
#pragma once

#include "platform/Dispatcher.h"
#include "stream/StreamComponent.h"
#include "stream/VisualFeed.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace playtest {

// Byte k of every generated stream; not periodic at any buffer size used here.
inline char patternByte(uint64_t k) {
    return static_cast<char>((k * 7 + k / 251) & 0xFF);
}

inline std::vector<char> pattern(uint64_t bytes, uint64_t from = 0) {
    std::vector<char> v(bytes);
    for (uint64_t i = 0; i < bytes; ++i)
        v[i] = patternByte(from + i);
    return v;
}

// A source at the head of a chain: CD format, the pattern above, ending after
// totalBytes (-1: never). It can hold its reader at a gate, fail on a given
// call, or deliver nothing.
class TestSource : public stream::StreamComponent {
  public:
    explicit TestSource(int64_t totalBytes = -1, int bits = 16) : total_(totalBytes) {
        stream::WaveFormat f;
        stream::makePcmFormat(f, bits, 2, 44100);
        setFormat(&f);
    }
    ~TestSource() override {
        release();
        destroyLinks();
    }
    bool publishesOutput() const override { return true; }

    void pull(stream::AudioBlock* hdr, bool& more) override {
        int call = ++calls;
        {
            std::unique_lock l(gateMutex_);
            gateCv_.wait(l, [&] { return !hold_; });
        }
        if (failAtCall && call == failAtCall) throw std::runtime_error("TestSource: read failed");
        if (deliverNothing) {
            hdr->length = 0;
            more = true;
            return;
        }
        uint64_t room = hdr->capacity;
        uint64_t n = total_ < 0 ? room : std::min<uint64_t>(room, uint64_t(total_) - position);
        for (uint64_t i = 0; i < n; ++i)
            hdr->data[i] = patternByte(position + i);
        position += n;
        hdr->length = static_cast<uint32_t>(n);
        more = total_ < 0 || position < uint64_t(total_);
    }
    void stop() override { stream::StreamComponent::stop(); }

    void hold() {
        std::lock_guard l(gateMutex_);
        hold_ = true;
    }
    void release() {
        {
            std::lock_guard l(gateMutex_);
            hold_ = false;
        }
        gateCv_.notify_all();
    }

    std::atomic<uint64_t> position{0};
    std::atomic<int> calls{0};
    std::atomic<int> failAtCall{0};
    std::atomic<bool> deliverNothing{false};

  private:
    int64_t total_;
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
    bool hold_ = false;
};

// A level visual that records every piece it was given.
class RecordingLevel : public stream::LevelVisual {
  public:
    explicit RecordingLevel(int32_t size) : size_(size) {}
    void setFormat(const stream::WaveFormat* f) override { format = f ? *f : stream::WaveFormat{}; }
    int32_t dataSize() const override { return size_; }
    void resetData() override { ++resets; }
    void processLevelData(const void* data) override {
        auto* p = static_cast<const char*>(data);
        pieces.emplace_back(p, p + size_);
    }
    std::vector<std::vector<char>> pieces;
    stream::WaveFormat format{};
    int resets = 0;

  private:
    int32_t size_;
};

class RecordingSpectrum : public stream::SpectrumVisual {
  public:
    explicit RecordingSpectrum(int32_t size) : size_(size) {}
    void setFormat(const stream::WaveFormat*) override {}
    int32_t dataSize() const override { return size_; }
    void resetData() override { ++resets; }
    void processSpectrumData(const void* data) override {
        auto* p = static_cast<const char*>(data);
        pieces.emplace_back(p, p + size_);
    }
    std::vector<std::vector<char>> pieces;
    int resets = 0;

  private:
    int32_t size_;
};

// Runs the main thread's queue until pred holds or timeoutMs passes.
inline bool pumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
    auto& d = platform::mainDispatcher();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        d.waitAndProcess(2);
    }
    return true;
}

inline void pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        platform::mainDispatcher().waitAndProcess(1);
}

// Collects what reaches the application's error handler during a test.
struct ErrorCatcher {
    ErrorCatcher() {
        platform::setExceptionHandler([this](const std::string& m) {
            std::lock_guard l(mutex);
            messages.push_back(m);
        });
    }
    ~ErrorCatcher() { platform::setExceptionHandler(nullptr); }
    size_t count() {
        std::lock_guard l(mutex);
        return messages.size();
    }
    std::string all() {
        std::lock_guard l(mutex);
        std::string s;
        for (auto& m : messages)
            s += m + "|";
        return s;
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

inline std::string prefixed(const char* prefix, int msg) {
    return std::string(prefix) + "\n\r" + stream::StreamError::text(msg);
}

} // namespace playtest
