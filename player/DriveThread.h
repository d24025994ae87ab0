// SPDX-License-Identifier: MIT
// The drive's own thread: every drive call that is not a play's read runs
// here, on a library handle of its own (a reader that is in no chain), so
// that a drive that takes seconds to answer (spinning up, retrying a
// scratched lead-in) never holds the main thread. It watches the drive,
// reads the table of contents and the CD-Text, opens and closes the tray,
// sets the read speed (adapting it to the queue while a play runs) and spins
// the disc down after a while without a play.
//
// What it finds reaches the owner as DriveReports, posted to the main
// thread through the process's dispatcher.
//
// Threads: construct, call and destroy on the main thread. The destructor
// waits a bounded time for a drive call in progress; a call that hangs
// longer is left to finish on its own: the thread then ends without
// touching the owner (no report, no fill query).
#pragma once

#include "discinfo/DiscInfoFile.h"
#include "platform/cdda/qpxdae.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace player {

struct DriveReport {
    enum class Event {
        Reading,   // a table is about to be read: the drive may take its time
        Inserted,  // a disc came into a drive that held none
        TakenOut,  // the disc went, the tray opened, or the drive cannot be opened
        Changed,   // the drive holds another disc, or the same one read afresh
        Unchanged, // a look found nothing new (answers a look asked for)
        Tray,      // the tray was opened or closed as asked
        Failed,    // a command failed: message says why
    };
    enum class Medium { None, Unreadable, Read };

    Event event = Event::Unchanged;
    uint64_t ticket = 0; // the request answered; 0 for the watch's own looks
    // For Inserted, TakenOut and Changed: what the drive holds now.
    Medium medium = Medium::None;
    bool driveUnavailable = false; // the drive could not be opened
    std::string reason;            // why None or Unreadable, in the library's words
    Toc toc{};                     // for Read
    discinfo::DiscTitles cdText;   // for Read
    bool trayOpen = false;
    std::string message; // Failed
};

class DriveThread {
  public:
    enum class Activity { Stopped, Playing, Paused };

    // report runs on the main thread; fill (any thread, cheap) tells how full
    // the play's queue is, 0 .. 1, for the adaptive speed. Throws
    // CdReaderError when the CD library cannot be loaded.
    DriveThread(std::function<void(const DriveReport&)> report, std::function<double()> fill);
    ~DriveThread();
    // Drive threads of this process not yet ended, the ones left to a hung
    // drive among them (any thread).
    static int running();

    DriveThread(const DriveThread&) = delete;
    DriveThread& operator=(const DriveThread&) = delete;

    // Takes drive index with command set type; reopen opens it afresh even
    // when it is the one already taken.
    void select(int32_t drive, int type, bool reopen);
    // Looks at drive (taken first when it is not the one in hand) and reads
    // it when its medium changed, when it could not be opened or read, or
    // when force is set. Returns the ticket its report carries; a look that
    // read nothing answers Unchanged.
    uint64_t look(int32_t drive, bool force);
    // Opens the tray, or closes it when it is open; a look follows.
    uint64_t eject(int32_t drive);
    // Looks at the drive at every interval while nothing plays.
    void setWatching(bool on);
    // The speed a play reads at: 0 the drive's fastest, else that multiple
    // of 1x. Set when a disc is taken up and before each play.
    void setPlaySpeed(int speed);
    // How long after a play stops or pauses the disc is spun down; zero
    // never.
    void setSpinDown(std::chrono::milliseconds after);
    void setActivity(Activity activity);

    // How often the drive is looked at while watching, and how often the
    // queue is looked at during a play.
    static constexpr std::chrono::milliseconds WatchInterval{1000};
    static constexpr std::chrono::milliseconds FillInterval{500};
    // The queue's marks, as fractions of its entries: below the low one the
    // speed goes up a step at every look, at the high one back to the
    // play's speed.
    static constexpr double LowMark = 0.3;
    static constexpr double HighMark = 0.9;
    // How long the destructor waits for a drive call in progress.
    static constexpr std::chrono::milliseconds JoinLimit{2000};

  private:
    static std::atomic<int>& runningThreads();
    struct Shared;
    class Worker;
    uint64_t enqueue(bool keepOnQuit, std::function<void(Worker&, uint64_t)> job);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<int> alive_;
};

} // namespace player
