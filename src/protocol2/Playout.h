// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace qz2 {

// Client time (milliseconds on the client's monotonic clock, 32 bits on the wire) mapped to the server's clock
// (microseconds): the smallest offset seen between a datagram's arrival and its send time is the quickest way
// through the network; a key edge is due that offset plus the playout delay after its client time. The smallest
// offset is taken over the last one to two half-minutes, so that the two clocks' drift is followed.
class TClockMap {
public:
    static constexpr int64_t WindowUs = 30'000'000;

    explicit TClockMap(int64_t playoutUs) : FPlayoutUs(playoutUs) {}

    // Client milliseconds as a 64-bit count, unwrapped near the last value seen.
    int64_t Unwrap(uint32_t ms);
    void Observe(int64_t arrivedUs, int64_t sentMs);
    // The server time at which an edge of client time `atMs` is due; Observe must have been called.
    int64_t DueUs(int64_t atMs) const;
    int64_t PlayoutUs() const { return FPlayoutUs; }

private:
    int64_t FPlayoutUs;
    bool FUnwrapped = false;
    int64_t FLastMs = 0;
    int64_t FBucketStartUs = 0;
    std::optional<int64_t> FCurrentMin;
    std::optional<int64_t> FPreviousMin;
};

// One write to J1 at its due time on the server's clock.
struct TScheduledWrite {
    int64_t DueUs = 0;
    uint8_t Byte = 0;
    uint64_t Generation = 0; // the session that scheduled it
};

// The edges waiting for their due time, in due order, shared between the thread that receives them and the one
// that writes the board.
class TPlayoutScheduler {
public:
    void Push(const TScheduledWrite& write);
    // Drops everything waiting (a session ended, its key was released).
    void Clear();
    // The writes due at `nowUs`, in order.
    std::vector<TScheduledWrite> TakeDue(int64_t nowUs);
    std::optional<int64_t> NextDueUs() const;
    // The first due time, and the count of pushes and wakes so far that WaitUntil is given back.
    struct TLook {
        std::optional<int64_t> NextDueUs;
        uint64_t Changes = 0;
    };
    TLook Look() const;
    // Waits until `untilUs` (on the clock `now` gives) passes, or something has been pushed or Wake called since
    // `look` was taken: a push between the look and the wait ends it at once, where a count taken inside the wait
    // would have slept through it, until the next push, with the edge waiting.
    template <class TNow>
    void WaitUntil(int64_t untilUs, TNow now, const TLook& look);
    void Wake();

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TScheduledWrite> FQueue;
    uint64_t FPushes = 0;
};

template <class TNow>
void TPlayoutScheduler::WaitUntil(int64_t untilUs, TNow now, const TLook& look) {
    std::unique_lock lock(FMutex);
    const int64_t left = untilUs - now();
    if (left > 0) {
        FChanged.wait_for(lock, std::chrono::microseconds(left), [&] { return FPushes != look.Changes; });
    }
}

} // namespace qz2
