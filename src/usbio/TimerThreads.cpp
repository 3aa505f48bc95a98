// SPDX-License-Identifier: MIT
#include "TimerThreads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace {

// One per timer; `killed` is set by KillEvent or KillAll, `ended` by the timer's own thread as its
// loop exits, both under Private::mutex.
struct Timer {
    uint32_t id = 0;
    bool killed = false;
    bool ended = false;
    std::thread thread;
};

} // namespace

struct TimerThreads::Private {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::list<Timer> timers;
    uint32_t lastId = 0;

    // Joins the threads of timers that have ended, so starting and stopping does not pile them up.
    void reapEnded(std::unique_lock<std::mutex>& lock) {
        // Ended timers are moved out under the lock and joined with it released: a thread that set
        // `ended` may still hold the mutex until run() returns.
        std::list<Timer> ended;
        for (auto it = timers.begin(); it != timers.end();) {
            auto next = std::next(it);
            if (it->ended)
                ended.splice(ended.end(), timers, it);
            it = next;
        }
        lock.unlock();
        for (Timer& t : ended)
            t.thread.join();
        lock.lock();
    }

    void run(Timer& timer, std::chrono::milliseconds period, const Callback& callback) {
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock lock(mutex);
        while (!timer.killed) {
            // True means killed; a timeout returns false and the callback runs.
            if (changed.wait_until(lock, next, [&] { return timer.killed; }))
                break;
            // The callback runs unlocked so it may call KillEvent on its own id without deadlock.
            lock.unlock();
            callback(timer.id);
            lock.lock();
            // With a 100 ms period and a 250 ms callback, `next` falls in the past, so `now` is
            // taken, one tick follows at once, and later ticks count from there.
            next += period;
            // A late tick does not try to catch up with a burst.
            next = std::max(next, std::chrono::steady_clock::now());
        }
        timer.ended = true;
        changed.notify_all();
    }
};

TimerThreads::TimerThreads() : d(std::make_unique<Private>()) {}

TimerThreads::~TimerThreads() {
    KillAll();
}

void TimerThreads::KillAll() {
    std::unique_lock lock(d->mutex);
    for (Timer& t : d->timers)
        t.killed = true;
    d->changed.notify_all();
    std::list<Timer> all;
    // Joined outside the lock, since each thread must take the mutex to leave its loop.
    all.swap(d->timers);
    lock.unlock();
    for (Timer& t : all)
        t.thread.join();
}

uint32_t TimerThreads::SetEvent(int periodMs, Callback callback) {
    std::unique_lock lock(d->mutex);
    d->reapEnded(lock);
    // Skipping 0 on wraparound keeps every returned id non-zero.
    if (++d->lastId == 0)
        ++d->lastId;
    Timer& timer = d->timers.emplace_back();
    timer.id = d->lastId;
    // A period of zero or below becomes 1 ms.
    const auto period = std::chrono::milliseconds(std::max(periodMs, 1));
    // The list node stays put until its thread has been joined, so the thread may keep a reference.
    timer.thread = std::thread([this, &timer, period, cb = std::move(callback)] { d->run(timer, period, cb); });
    return timer.id;
}

void TimerThreads::KillEvent(uint32_t id) {
    std::lock_guard lock(d->mutex);
    for (Timer& t : d->timers) {
        // An unknown id changes nothing.
        if (t.id == id)
            t.killed = true;
    }
    d->changed.notify_all();
}

int TimerThreads::Running() const {
    std::lock_guard lock(d->mutex);
    return int(std::count_if(d->timers.begin(), d->timers.end(), [](const Timer& t) { return !t.ended; }));
}
