// SPDX-License-Identifier: MIT
#include "LineFold.h"

#include <chrono>
#include <utility>

TLineFold::TLineFold(THandshakeHolds::TClock clock) : FClock(std::move(clock)) {
    if (!FClock) {
        FClock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

void TLineFold::Roll(int64_t now) {
    if (!FSecondEnd || now < *FSecondEnd) {
        return;
    }
    FWritten.clear();
    if (FCount == 0) {
        FSecondEnd.reset();
        return;
    }
    // Kept until asked for; a second summary before that adds to it rather than losing it.
    TSummary& ready = FReady ? *FReady : FReady.emplace();
    ready.Count += FCount;
    ready.Addresses += FAddresses.size();
    FCount = 0;
    FAddresses.clear();
    // The flood goes on into the next second, which is quiet only if nothing comes in it.
    *FSecondEnd += SecondMs;
    if (now >= *FSecondEnd) {
        FSecondEnd.reset();
    }
}

bool TLineFold::Take(const QString& address, bool known) {
    const int64_t now = FClock();
    Roll(now);
    if (!FSecondEnd) {
        FSecondEnd = now + SecondMs;
        FWritten.insert(address);
        return true;
    }
    if (known && !FWritten.contains(address)) {
        FWritten.insert(address);
        return true;
    }
    ++FCount;
    FAddresses.insert(address);
    return false;
}

std::optional<TLineFold::TSummary> TLineFold::Due() {
    // Asked for on every datagram: a quiet fold costs no look at the clock.
    if (!FSecondEnd && !FReady) {
        return std::nullopt;
    }
    Roll(FClock());
    return std::exchange(FReady, std::nullopt);
}

std::optional<TLineFold::TSummary> TLineFold::Close() {
    if (FSecondEnd) {
        Roll(*FSecondEnd);
    }
    FSecondEnd.reset();
    FWritten.clear();
    return std::exchange(FReady, std::nullopt);
}

std::optional<int64_t> TLineFold::DueAt() const {
    if (FCount > 0) {
        return FSecondEnd;
    }
    if (FReady) {
        return FSecondEnd ? *FSecondEnd - SecondMs : 0;
    }
    return std::nullopt;
}
