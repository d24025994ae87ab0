// SPDX-License-Identifier: MIT
#include "player/DriveThread.h"

#include "platform/Dispatcher.h"
#include "player/Player.h"
#include "stream/CdReader.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace player {

using Clock = std::chrono::steady_clock;

struct DriveThread::Shared {
    struct Job {
        bool keepOnQuit = false; // a request to the drive that is cheap and must not be lost
        uint64_t ticket = 0;
        std::function<void(Worker&, uint64_t)> run;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    uint64_t nextTicket = 1;
    bool quit = false;
    bool finished = false;
    std::function<void(const DriveReport&)> report; // main thread; guarded by alive
    std::function<double()> fill;                   // cleared when the owner goes
    std::weak_ptr<int> alive;

    // Hands r to the main thread, unless the owner is going: the dispatcher
    // is posted to only while the owner, and so the dispatcher, lives.
    void deliver(DriveReport r) {
        std::lock_guard lock(mutex);
        if (quit) return;
        platform::mainDispatcher().post([alive = alive, report = report, r = std::move(r)] {
            if (!alive.expired()) report(r);
        });
    }

    std::optional<double> fillLevel() {
        std::lock_guard lock(mutex);
        if (quit || !fill) return std::nullopt;
        return fill();
    }
};

// The thread's own state; touched by the drive thread only.
class DriveThread::Worker {
  public:
    Worker(Shared& shared, std::unique_ptr<stream::CdReader> reader)
        : s_(shared), reader_(std::move(reader)) {}

    void select(int32_t drive, int type, bool reopen) {
        if (drive == reader_->deviceId() && !reopen) return;
        try {
            if (reader_->deviceIsOpen()) reader_->closeDevice();
        } catch (const std::exception&) {
        }
        try {
            reader_->setDeviceId(drive);
            if (type >= 0 && type <= static_cast<int>(stream::DriveType::Yamaha))
                reader_->setDeviceType(static_cast<stream::DriveType>(type));
        } catch (const std::exception&) {
            // An unknown drive stays unopened: its looks say it is unavailable.
        }
        haveRead_ = false;
        spunDown_ = false;
        tryOpen();
    }

    void look(int32_t drive, bool force, uint64_t ticket) {
        if (drive != reader_->deviceId()) select(drive, -1, false);
        if (!reader_->deviceIsOpen() && !tryOpen()) {
            // Said once; tried again at every look.
            if (haveRead_ && unavailable_ && !force) return answer(ticket);
            DriveReport r;
            r.ticket = ticket;
            r.event = DriveReport::Event::TakenOut;
            r.driveUnavailable = true;
            r.reason = openError_;
            haveRead_ = true;
            unavailable_ = true;
            kind_ = DriveReport::Medium::None;
            return s_.deliver(std::move(r));
        }
        uint64_t stamp = 0;
        const bool stamped = reader_->mediaStamp(stamp);
        bool read = force || !haveRead_ || unavailable_ || kind_ == DriveReport::Medium::Unreadable;
        if (!read && stamped) {
            read = stamp != stamp_;
        } else if (!read) {
            // A drive that cannot say whether its medium changed is asked
            // whether it is ready, and read when that answer moved.
            const bool ready = reader_->deviceReady();
            read = ready ? kind_ != DriveReport::Medium::Read : kind_ != DriveReport::Medium::None;
        }
        if (!read) return answer(ticket);
        // The stamp before the read: a change during it is seen next time.
        stamp_ = stamp;
        readDisc(ticket);
    }

    void eject(int32_t drive, uint64_t ticket) {
        if (drive != reader_->deviceId()) select(drive, -1, false);
        DriveReport r;
        r.ticket = ticket;
        try {
            const bool load = reader_->deviceStatus() == 5;
            reader_->loadMedia(load);
            r.event = DriveReport::Event::Tray;
            r.trayOpen = !load;
        } catch (const std::exception& e) {
            r.event = DriveReport::Event::Failed;
            r.message = e.what();
        }
        s_.deliver(std::move(r));
        look(drive, false, 0);
    }

    void setPlaySpeed(int speed) {
        playSpeed_ = speed;
        if (activity_ == Activity::Playing) setSpeed(playSpeed_);
    }

    void setSpinDown(std::chrono::milliseconds after) { spinDown_ = after; }

    void setActivity(Activity activity) {
        const Activity before = activity_;
        activity_ = activity;
        if (activity == Activity::Playing) {
            if (spunDown_ && reader_->deviceIsOpen()) reader_->spinDrive(true);
            spunDown_ = false;
            // Each play starts at its own speed, whatever an earlier play
            // had to raise it to.
            if (before == Activity::Stopped) {
                boosted_ = 0;
                setSpeed(playSpeed_);
            }
            nextFill_ = Clock::now() + FillInterval;
        } else {
            idleSince_ = Clock::now();
        }
        if (activity == Activity::Stopped) nextLook_ = Clock::now() + WatchInterval;
    }

    void setWatching(bool on) {
        watching_ = on;
        nextLook_ = Clock::now();
    }

    // The earliest moment timed work is due; nullopt when none is.
    std::optional<Clock::time_point> due() const {
        std::optional<Clock::time_point> at;
        auto earliest = [&](Clock::time_point t) {
            if (!at || t < *at) at = t;
        };
        if (watching_ && activity_ == Activity::Stopped) earliest(nextLook_);
        if (activity_ == Activity::Playing && playSpeed_ != 0) earliest(nextFill_);
        if (spinDown_.count() > 0 && activity_ != Activity::Playing && !spunDown_ &&
            reader_->deviceIsOpen() && kind_ == DriveReport::Medium::Read)
            earliest(idleSince_ + spinDown_);
        return at;
    }

    void runDue() {
        const auto now = Clock::now();
        if (watching_ && activity_ == Activity::Stopped && now >= nextLook_) {
            if (reader_->deviceId() >= 0) look(reader_->deviceId(), false, 0);
            nextLook_ = Clock::now() + WatchInterval;
        }
        if (activity_ == Activity::Playing && playSpeed_ != 0 && now >= nextFill_) {
            adapt();
            nextFill_ = Clock::now() + FillInterval;
        }
        if (spinDown_.count() > 0 && activity_ != Activity::Playing && !spunDown_ &&
            reader_->deviceIsOpen() && kind_ == DriveReport::Medium::Read &&
            now >= idleSince_ + spinDown_) {
            reader_->spinDrive(false);
            spunDown_ = true;
        }
    }

  private:
    bool tryOpen() {
        try {
            reader_->openDevice();
            openError_.clear();
            return true;
        } catch (const std::exception& e) {
            openError_ = e.what();
            return false;
        }
    }

    void answer(uint64_t ticket) {
        if (ticket == 0) return;
        DriveReport r;
        r.ticket = ticket;
        r.event = DriveReport::Event::Unchanged;
        s_.deliver(std::move(r));
    }

    void readDisc(uint64_t ticket) {
        DriveReport reading;
        reading.ticket = 0;
        reading.event = DriveReport::Event::Reading;
        s_.deliver(std::move(reading));

        DriveReport r;
        r.ticket = ticket;
        try {
            if (!reader_->deviceReady()) {
                r.reason = reader_->lastErrorText();
            } else if (!reader_->readToc()) {
                r.medium = DriveReport::Medium::Unreadable;
                r.reason = reader_->lastErrorText();
            } else {
                r.medium = DriveReport::Medium::Read;
                r.toc = reader_->toc();
                r.cdText = readCdTextTitles(*reader_);
            }
            r.trayOpen = reader_->deviceStatus() == 5;
        } catch (const std::exception& e) {
            r = DriveReport();
            r.ticket = ticket;
            r.reason = e.what();
        }
        const bool had = haveRead_ && !unavailable_ && kind_ != DriveReport::Medium::None;
        r.event = r.medium == DriveReport::Medium::None ? DriveReport::Event::TakenOut
                  : had                                 ? DriveReport::Event::Changed
                                                        : DriveReport::Event::Inserted;
        haveRead_ = true;
        unavailable_ = false;
        kind_ = r.medium;
        const bool takenUp = r.medium == DriveReport::Medium::Read;
        s_.deliver(std::move(r));
        // A disc taken up is set to the play's speed at once: the drive
        // stops howling before anything plays.
        if (takenUp) setSpeed(playSpeed_);
    }

    void setSpeed(int speed) {
        if (!reader_->deviceIsOpen()) return;
        try {
            reader_->setSpeed(static_cast<uint16_t>(speed));
        } catch (const std::exception&) {
        }
        speed_ = speed;
    }

    // Below the low mark the drive reads faster, a step at each look, until
    // the queue is full again; then back to the play's speed.
    void adapt() {
        const std::optional<double> level = s_.fillLevel();
        if (!level) return;
        if (*level < LowMark) {
            if (speed_ <= 0) return;
            ++boosted_;
            // 4x, 8x, 16x, then the drive's fastest.
            const int next = speed_ * 2;
            setSpeed(next > 4 * playSpeed_ ? 0 : next);
        } else if (*level >= HighMark && boosted_ > 0) {
            boosted_ = 0;
            setSpeed(playSpeed_);
        }
    }

    Shared& s_;
    std::unique_ptr<stream::CdReader> reader_;
    std::string openError_;
    bool haveRead_ = false;
    bool unavailable_ = false;
    DriveReport::Medium kind_ = DriveReport::Medium::None;
    uint64_t stamp_ = 0;
    bool watching_ = false;
    Activity activity_ = Activity::Stopped;
    int playSpeed_ = 4;
    int speed_ = -1; // the speed asked for last
    int boosted_ = 0;
    std::chrono::milliseconds spinDown_{0};
    bool spunDown_ = false;
    Clock::time_point idleSince_ = Clock::now();
    Clock::time_point nextLook_ = Clock::now();
    Clock::time_point nextFill_ = Clock::now();
};

DriveThread::DriveThread(std::function<void(const DriveReport&)> report,
                         std::function<double()> fill)
    : shared_(std::make_shared<Shared>()), alive_(std::make_shared<int>(0)) {
    shared_->report = std::move(report);
    shared_->fill = std::move(fill);
    shared_->alive = alive_;
    // Made here, where the library is known to be loaded; used only there.
    auto reader = std::make_unique<stream::CdReader>();
    runningThreads().fetch_add(1);
    std::thread([s = shared_, reader = std::move(reader)]() mutable {
        {
            Worker w(*s, std::move(reader));
            std::unique_lock lock(s->mutex);
            for (;;) {
                if (!s->jobs.empty()) {
                    Shared::Job job = std::move(s->jobs.front());
                    s->jobs.pop_front();
                    if (s->quit && !job.keepOnQuit) continue;
                    lock.unlock();
                    job.run(w, job.ticket);
                    lock.lock();
                    continue;
                }
                if (s->quit) break;
                const std::optional<Clock::time_point> at = w.due();
                if (at) {
                    if (s->wake.wait_until(lock, *at) == std::cv_status::timeout) {
                        lock.unlock();
                        w.runDue();
                        lock.lock();
                    }
                } else {
                    s->wake.wait(lock);
                }
            }
        }
        {
            std::lock_guard lock(s->mutex);
            s->finished = true;
            s->wake.notify_all();
        }
        s.reset();
        runningThreads().fetch_sub(1);
    }).detach();
}

std::atomic<int>& DriveThread::runningThreads() {
    static std::atomic<int> count{0};
    return count;
}

int DriveThread::running() {
    return runningThreads().load();
}

DriveThread::~DriveThread() {
    std::unique_lock lock(shared_->mutex);
    shared_->quit = true;
    shared_->fill = nullptr;
    shared_->wake.notify_all();
    // Requests to the drive still queued (a speed, a spin-down) are sent;
    // looks are dropped. A drive that hangs is left to its thread.
    shared_->wake.wait_for(lock, JoinLimit, [this] { return shared_->finished; });
}

uint64_t DriveThread::enqueue(bool keepOnQuit, std::function<void(Worker&, uint64_t)> job) {
    std::lock_guard lock(shared_->mutex);
    const uint64_t ticket = shared_->nextTicket++;
    shared_->jobs.push_back({keepOnQuit, ticket, std::move(job)});
    shared_->wake.notify_all();
    return ticket;
}

void DriveThread::select(int32_t drive, int type, bool reopen) {
    enqueue(false, [=](Worker& w, uint64_t) { w.select(drive, type, reopen); });
}

uint64_t DriveThread::look(int32_t drive, bool force) {
    return enqueue(false, [=](Worker& w, uint64_t t) { w.look(drive, force, t); });
}

uint64_t DriveThread::eject(int32_t drive) {
    return enqueue(false, [=](Worker& w, uint64_t t) { w.eject(drive, t); });
}

void DriveThread::setWatching(bool on) {
    enqueue(false, [=](Worker& w, uint64_t) { w.setWatching(on); });
}

void DriveThread::setPlaySpeed(int speed) {
    enqueue(true, [=](Worker& w, uint64_t) { w.setPlaySpeed(speed); });
}

void DriveThread::setSpinDown(std::chrono::milliseconds after) {
    enqueue(true, [=](Worker& w, uint64_t) { w.setSpinDown(after); });
}

void DriveThread::setActivity(Activity activity) {
    enqueue(true, [=](Worker& w, uint64_t) { w.setActivity(activity); });
}

} // namespace player
