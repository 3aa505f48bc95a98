// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Periodic timers whose callbacks run on a thread of their own, one thread per timer, as the board's
// watch timer expects. A callback may kill its own timer; the kill takes effect before the next tick.
// Destroying the object kills every timer and waits for their threads.
class TimerThreads {
public:
    using Callback = std::function<void(uint32_t id)>;

    TimerThreads();
    ~TimerThreads();
    TimerThreads(const TimerThreads&) = delete;
    TimerThreads& operator=(const TimerThreads&) = delete;

    // Starts a timer that calls `callback` every `periodMs` milliseconds (at least 1). Returns its id, never 0.
    uint32_t SetEvent(int periodMs, Callback callback);
    // Stops the timer without waiting for it; safe from any thread, its own callback included.
    void KillEvent(uint32_t id);
    // Stops every timer and waits for their threads. Not from a callback.
    void KillAll();
    // Timers whose threads have not ended yet.
    int Running() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
