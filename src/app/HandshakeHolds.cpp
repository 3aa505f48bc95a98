// SPDX-License-Identifier: MIT
#include "HandshakeHolds.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

THandshakeHolds::THandshakeHolds(TClock clock) : FClock(std::move(clock)) {
    if (!FClock) {
        FClock = SteadyMs;
    }
}

const THandshakeHolds::TEntry* THandshakeHolds::Find(const QString& address, int64_t) const {
    if (const auto found = FIndex.constFind(address); found != FIndex.constEnd()) {
        return &**found;
    }
    // A stranger arriving while the table is full would have been put in the overflow entry.
    return FIndex.size() >= MaxAddresses ? &FOverflow : nullptr;
}

THandshakeHolds::TEntry* THandshakeHolds::Find(const QString& address, int64_t now) {
    if (const auto found = FIndex.constFind(address); found != FIndex.constEnd()) {
        TEntries::iterator entry = *found;
        FEntries.splice(FEntries.end(), FEntries, entry);
        return &*entry;
    }
    if (FIndex.size() >= MaxAddresses && !DropOne(now)) {
        return &FOverflow;
    }
    const auto entry = FEntries.insert(FEntries.end(), TEntry{address});
    FIndex.insert(address, entry);
    return &*entry;
}

bool THandshakeHolds::DropOne(int64_t now) {
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (now >= it->HeldUntil) {
            FIndex.remove(it->Address);
            FEntries.erase(it);
            return true;
        }
    }
    return false;
}

bool THandshakeHolds::IsHeld(const QString& address) const {
    const int64_t now = FClock();
    const TEntry* entry = Find(address, now);
    return entry != nullptr && now < entry->HeldUntil;
}

bool THandshakeHolds::Admit(const QString& address, bool operatorAddress) {
    const int64_t now = FClock();
    // The look-up makes no entry; the passes of the one found (the overflow entry included) are ours to count.
    auto* entry = const_cast<TEntry*>(std::as_const(*this).Find(address, now));
    if (entry == nullptr || now >= entry->HeldUntil) {
        return true;
    }
    if (operatorAddress && entry->Passes < OperatorPasses) {
        ++entry->Passes;
        return true;
    }
    return false;
}

THandshakeHolds::TMiss THandshakeHolds::Miss(const QString& address) {
    const int64_t now = FClock();
    ForgetQuiet(now);
    TEntry* entry = Find(address, now);
    entry->LastActive = now;
    // A wrong ID let through during a hold (the operator's passes) counts towards the next hold without
    // starting one, so those passes give at most OperatorPasses guesses per hold.
    if (now < entry->HeldUntil) {
        entry->Misses = std::min(entry->Misses + 1, MaxMisses - 1);
        return TMiss::Counted;
    }
    if (++entry->Misses < MaxMisses) {
        return TMiss::Counted;
    }
    entry->Misses = 0;
    entry->Passes = 0;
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
    if (now - FOverflow.LastActive >= ForgetAfterMs) {
        FOverflow = TEntry{};
    }
}

TWrongIdBudget::TWrongIdBudget(THandshakeHolds::TClock clock) : FClock(std::move(clock)) {
    if (!FClock) {
        FClock = SteadyMs;
    }
    FLastRefill = FClock();
}

void TWrongIdBudget::Refill() {
    const int64_t now = FClock();
    const int64_t elapsed = now - FLastRefill;
    FLastRefill = now;
    if (elapsed > 0) {
        // Capped before multiplying, so that a clock far ahead cannot overflow.
        const int64_t cap = int64_t{Burst} * 1000;
        FMilliTokens = std::min(cap, FMilliTokens + std::min(elapsed, cap) * PerSecond);
    }
}

bool TWrongIdBudget::HasToken() {
    Refill();
    return FMilliTokens >= 1000;
}

void TWrongIdBudget::Spend() {
    Refill();
    if (FMilliTokens >= 1000) {
        FMilliTokens -= 1000;
    }
}
