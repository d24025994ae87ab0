// SPDX-License-Identifier: MIT
// The core of the ring buffer's queue: which slots of a fixed table hold
// data, kept as two running counts and nothing else.
#pragma once

#include <atomic>
#include <cstdint>

namespace stream {

// One thread writes (fills the slot at writeSlot, then commitWrite) and one
// thread reads (empties the slot at readSlot, then commitRead). Each count is
// stored only by its own side, so neither side ever waits for the other: the
// release store of a count hands the slots it covers to the other side,
// whose acquire load takes them over. A slot between the two counts belongs
// to the reader; every other slot to the writer.
//
// The counts run on without wrapping (64 bits: centuries of audio), so full
// and empty are never confused.
class QueueIndices {
  public:
    // Neither side may be active: the table is emptied and resized.
    void reset(uint32_t capacity) {
        slots_.store(capacity > 0 ? capacity : 1, std::memory_order_relaxed);
        written_.store(0, std::memory_order_relaxed);
        read_.store(0, std::memory_order_relaxed);
    }
    uint32_t capacity() const { return slots_.load(std::memory_order_relaxed); }

    // Any thread: the filled slots at some moment during the call.
    uint32_t count() const {
        // The read count first: the written count can only have grown since,
        // so the difference never goes below zero.
        const uint64_t r = read_.load(std::memory_order_acquire);
        const uint64_t w = written_.load(std::memory_order_acquire);
        const uint64_t n = w - r;
        const uint32_t size = slots_.load(std::memory_order_relaxed);
        return n > size ? size : static_cast<uint32_t>(n);
    }

    // ---- The writer's side (callback-safe, may not block) ----
    bool full() const {
        return written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire) >=
               slots_.load(std::memory_order_relaxed);
    }
    uint32_t writeSlot() const {
        return static_cast<uint32_t>(written_.load(std::memory_order_relaxed) %
                                     slots_.load(std::memory_order_relaxed));
    }
    // The slot at writeSlot now holds data; the reader may take it.
    void commitWrite() {
        written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Slots written since the last reset, the one being filled not counted.
    uint64_t written() const { return written_.load(std::memory_order_acquire); }

    // ---- The reader's side (callback-safe, may not block) ----
    bool empty() const {
        return written_.load(std::memory_order_acquire) == read_.load(std::memory_order_relaxed);
    }
    uint32_t readSlot() const {
        return static_cast<uint32_t>(read_.load(std::memory_order_relaxed) %
                                     slots_.load(std::memory_order_relaxed));
    }
    // The slot at readSlot has been emptied; the writer may fill it again.
    void commitRead() {
        read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Slots read since the last reset.
    uint64_t read() const { return read_.load(std::memory_order_acquire); }

  private:
    // Apart, so that the writer's stores do not keep taking the reader's
    // cache line away, and the other way round.
    alignas(64) std::atomic<uint64_t> written_{0};
    alignas(64) std::atomic<uint64_t> read_{0};
    // Atomic only for count(), which any thread may ask (the drive thread
    // watches how full the queue is) while a reset resizes it.
    std::atomic<uint32_t> slots_{1};
};

} // namespace stream
