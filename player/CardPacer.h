// SPDX-License-Identifier: MIT
// Plays a virtual card on the Manual clock as fast as the player's chain
// keeps ahead of it: opal-cli play into a file, the end-to-end tests and the
// playback benchmark use it.
//
// A card that simply played every buffer the moment it was written would
// drain the ring buffer faster than its thread refills it, and the ring
// buffer answers an empty queue with silence; so the clock only moves on by
// as many buffers as the queue holds entries for refilling them, and runs
// free once the run's last bytes are queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace platform::audio {
class VirtualCard;
}

namespace player {

class PlayerChain;

class CardPacer {
  public:
    // Starts the pacing thread and counts what the chain's wave output
    // writes. Main thread; chain and card outlive the pacer.
    CardPacer(PlayerChain& chain, platform::audio::VirtualCard& card);
    // Ends the pacing thread and the counting.
    ~CardPacer();

    CardPacer(const CardPacer&) = delete;
    CardPacer& operator=(const CardPacer&) = delete;

    // Before each run's start (no device playing): the bytes the run reads.
    void beginRun(int64_t runBytes);

    // CPU time the pacing thread has used so far, in seconds (benchmarks
    // leave the harness's share out of the chain's).
    double cpuSeconds() const;

  private:
    void run(int64_t bufferFrames, int64_t deviceBuffers);

    PlayerChain& chain_;
    platform::audio::VirtualCard& card_;
    // Counted on the played-buffer threads, reset before each start.
    std::atomic<int64_t> writes_{0}, loadedBytes_{0}, runBytes_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

} // namespace player
