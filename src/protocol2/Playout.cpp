// SPDX-License-Identifier: MIT
#include "Playout.h"

#include <algorithm>

namespace qz2 {

int64_t TClockMap::Unwrap(uint32_t ms) {
    if (!FUnwrapped) {
        FUnwrapped = true;
        FLastMs = ms;
        return FLastMs;
    }
    // The step from the last value is read as signed 32 bits, so a wrapped count keeps rising. For
    // example, last 4294967290 and ms 5 give delta 11 and value 4294967301. FLastMs only moves
    // forward, so a late datagram does not pull the reference back.
    const auto delta = static_cast<int32_t>(ms - static_cast<uint32_t>(FLastMs));
    const int64_t value = FLastMs + delta;
    FLastMs = std::max(FLastMs, value);
    return value;
}

void TClockMap::Observe(int64_t arrivedUs, int64_t sentMs) {
    // Each bucket starts with the datagram that arrives after the last bucket's WindowUs ran out.
    // The finished minimum becomes FPreviousMin.
    const int64_t offset = arrivedUs - sentMs * 1000;
    if (!FCurrentMin) {
        FBucketStartUs = arrivedUs;
    } else if (arrivedUs - FBucketStartUs >= WindowUs) {
        FPreviousMin = FCurrentMin;
        FCurrentMin.reset();
        FBucketStartUs = arrivedUs;
    }
    FCurrentMin = FCurrentMin ? std::min(*FCurrentMin, offset) : offset;
}

int64_t TClockMap::DueUs(int64_t atMs) const {
    // With nothing observed, the offset is 0. For example, atMs 1000, offset 5,000,000 and playout
    // 60,000 give 6,060,000 µs.
    int64_t offset = FCurrentMin.value_or(0);
    if (FPreviousMin) {
        offset = std::min(offset, *FPreviousMin);
    }
    return atMs * 1000 + offset + FPlayoutUs;
}

void TPlayoutScheduler::Push(const TScheduledWrite& write) {
    {
        std::lock_guard lock(FMutex);
        // upper_bound inserts after every write with the same DueUs, so equal due times keep their
        // push order.
        const auto at = std::upper_bound(FQueue.begin(), FQueue.end(), write.DueUs,
                                         [](int64_t due, const TScheduledWrite& w) { return due < w.DueUs; });
        FQueue.insert(at, write);
        // Incrementing FPushes under the lock is what a WaitUntil that compares with its TLook
        // sees. The notify comes after the lock is released.
        ++FPushes;
    }
    FChanged.notify_all();
}

void TPlayoutScheduler::Clear() {
    std::lock_guard lock(FMutex);
    FQueue.clear();
}

std::vector<TScheduledWrite> TPlayoutScheduler::TakeDue(int64_t nowUs) {
    std::lock_guard lock(FMutex);
    std::vector<TScheduledWrite> due;
    // The queue is sorted by DueUs, so the first write not yet due ends the loop.
    while (!FQueue.empty() && FQueue.front().DueUs <= nowUs) {
        due.push_back(FQueue.front());
        FQueue.pop_front();
    }
    return due;
}

std::optional<int64_t> TPlayoutScheduler::NextDueUs() const {
    std::lock_guard lock(FMutex);
    if (FQueue.empty()) {
        return std::nullopt;
    }
    return FQueue.front().DueUs;
}

TPlayoutScheduler::TLook TPlayoutScheduler::Look() const {
    std::lock_guard lock(FMutex);
    return {FQueue.empty() ? std::nullopt : std::optional(FQueue.front().DueUs), FPushes};
}

void TPlayoutScheduler::Wake() {
    {
        std::lock_guard lock(FMutex);
        // Wake bumps the same counter as Push, so a waiting writer returns even though nothing was
        // queued. Clear bumps nothing.
        ++FPushes;
    }
    FChanged.notify_all();
}

} // namespace qz2
