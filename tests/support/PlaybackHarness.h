// SPDX-License-Identifier: MIT
// Generator and sink components for the playback tests, and main-thread
// helpers: tests run on the process's main thread, whose dispatcher they pump
// while waiting.
#pragma once

#include "platform/Dispatcher.h"
#include "stream/VisualFeed.h"
#include "stream/StreamComponent.h"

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
inline char PatternByte(uint64_t k) { return static_cast<char>((k * 7 + k / 251) & 0xFF); }

inline std::vector<char> Pattern(uint64_t bytes, uint64_t from = 0) {
    std::vector<char> v(bytes);
    for (uint64_t i = 0; i < bytes; ++i) v[i] = PatternByte(from + i);
    return v;
}

// A source at the head of a chain: CD format, the pattern above, ending after
// TotalBytes (-1: never). It can hold its reader at a gate, fail on a given
// call, or deliver nothing.
class TestSource : public TMMDSPComponent {
public:
    explicit TestSource(int64_t totalBytes = -1, int bits = 16) : FTotal(totalBytes) {
        WAVEFORMATEX f;
        BuildPCMFormat(f, bits, 2, 44100);
        SetPWaveFormat(&f);
    }
    ~TestSource() override {
        Release();
        DestroyLinks();
    }
    bool PublishesOutput() const override { return true; }

    void BufferLoad(PWaveHdr hdr, bool& more) override {
        int call = ++Calls;
        {
            std::unique_lock l(FGateMutex);
            FGateCv.wait(l, [&] { return !FHold; });
        }
        if (FailAtCall && call == FailAtCall) throw std::runtime_error("TestSource: read failed");
        if (DeliverNothing) {
            hdr->dwBytesRecorded = 0;
            more = true;
            return;
        }
        uint64_t room = hdr->dwBufferLength;
        uint64_t n = FTotal < 0 ? room : std::min<uint64_t>(room, uint64_t(FTotal) - Position);
        for (uint64_t i = 0; i < n; ++i) hdr->lpData[i] = PatternByte(Position + i);
        Position += n;
        hdr->dwBytesRecorded = static_cast<uint32_t>(n);
        more = FTotal < 0 || Position < uint64_t(FTotal);
    }
    void Stop() override { TMMDSPComponent::Stop(); }

    void Hold() {
        std::lock_guard l(FGateMutex);
        FHold = true;
    }
    void Release() {
        {
            std::lock_guard l(FGateMutex);
            FHold = false;
        }
        FGateCv.notify_all();
    }

    std::atomic<uint64_t> Position{0};
    std::atomic<int> Calls{0};
    std::atomic<int> FailAtCall{0};
    std::atomic<bool> DeliverNothing{false};

private:
    int64_t FTotal;
    std::mutex FGateMutex;
    std::condition_variable FGateCv;
    bool FHold = false;
};

// A level visual that records every piece it was given.
class RecordingLevel : public TMMLevelVisual {
public:
    explicit RecordingLevel(int32_t size) : FSize(size) {}
    void SetPWaveFormat(const WAVEFORMATEX* f) override { Format = f ? *f : WAVEFORMATEX{}; }
    int32_t DataSize() const override { return FSize; }
    void ResetData() override { ++Resets; }
    void ProcessLevelData(const void* data) override {
        auto* p = static_cast<const char*>(data);
        Pieces.emplace_back(p, p + FSize);
    }
    std::vector<std::vector<char>> Pieces;
    WAVEFORMATEX Format{};
    int Resets = 0;

private:
    int32_t FSize;
};

class RecordingSpectrum : public TMMSpectrumVisual {
public:
    explicit RecordingSpectrum(int32_t size) : FSize(size) {}
    void SetPWaveFormat(const WAVEFORMATEX*) override {}
    int32_t DataSize() const override { return FSize; }
    void ResetData() override { ++Resets; }
    void ProcessSpectrumData(const void* data) override {
        auto* p = static_cast<const char*>(data);
        Pieces.emplace_back(p, p + FSize);
    }
    std::vector<std::vector<char>> Pieces;
    int Resets = 0;

private:
    int32_t FSize;
};

// Runs the main thread's queue until pred holds or timeoutMs passes.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
    auto& d = platform::mainDispatcher();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        d.waitAndProcess(2);
    }
    return true;
}

inline void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) platform::mainDispatcher().waitAndProcess(1);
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
        for (auto& m : messages) s += m + "|";
        return s;
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

inline std::string Prefixed(const char* prefix, int msg) {
    return std::string(prefix) + "\n\r" + MMErrorText(msg);
}

} // namespace playtest
