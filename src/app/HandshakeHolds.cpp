#include "HandshakeHolds.h"

#include <algorithm>
#include <chrono>

THandshakeHolds::THandshakeHolds(TClock clock) : FClock(std::move(clock)) {
    if (!FClock) {
        FClock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

bool THandshakeHolds::IsHeld(const QString& address) const {
    const auto found = FIndex.constFind(address);
    return found != FIndex.constEnd() && FClock() < (*found)->HeldUntil;
}

THandshakeHolds::TMiss THandshakeHolds::Miss(const QString& address) {
    const int64_t now = FClock();
    ForgetQuiet(now);
    TEntries::iterator entry;
    if (const auto found = FIndex.constFind(address); found != FIndex.constEnd()) {
        entry = *found;
        FEntries.splice(FEntries.end(), FEntries, entry);
    } else {
        if (FIndex.size() >= MaxAddresses) {
            FIndex.remove(FEntries.front().Address);
            FEntries.pop_front();
        }
        entry = FEntries.insert(FEntries.end(), TEntry{address});
        FIndex.insert(address, entry);
    }
    entry->LastActive = now;
    if (++entry->Misses < MaxMisses) {
        return TMiss::Counted;
    }
    entry->Misses = 0;
    ++entry->Holds;
    // 2^9 s is past the longest hold already; the shift stays small whatever the count.
    const int doublings = std::min(entry->Holds - 1, 16);
    entry->HeldUntil = now + std::min(FirstHoldMs << doublings, LongestHoldMs);
    return entry->Holds == 1 ? TMiss::FirstHold : TMiss::AnotherHold;
}

void THandshakeHolds::Match(const QString& address) {
    const auto found = FIndex.constFind(address);
    if (found == FIndex.constEnd()) {
        return;
    }
    const int64_t now = FClock();
    TEntries::iterator entry = *found;
    entry->Misses = 0;
    entry->LastActive = now;
    FEntries.splice(FEntries.end(), FEntries, entry);
}

void THandshakeHolds::ForgetQuiet(int64_t now) {
    while (!FEntries.empty() && now - FEntries.front().LastActive >= ForgetAfterMs) {
        FIndex.remove(FEntries.front().Address);
        FEntries.pop_front();
    }
}
