// SPDX-License-Identifier: MIT
#pragma once

#include "Wire.h"

#include <array>
#include <cstdint>
#include <map>

namespace qz2 {

// Holds on sources that keep failing the login, by IPv4 address or IPv6 /64 (one home gets a /64, and a guesser
// could otherwise walk through it). Only sources that echoed a cookie come here, so a forged source can never
// put a hold on someone else. Five failures in a row bring a hold of 1 s, each further five twice the last, up
// to 5 minutes; a success clears the run, and a source quiet for 10 minutes is forgotten. The table is bounded:
// when it is full, the source quiet longest makes room, one on hold only when all are.
class TPrefixHolds {
public:
    static constexpr int FailuresPerHold = 5;
    static constexpr int64_t FirstHoldUs = 1'000'000;
    static constexpr int64_t LongestHoldUs = 300'000'000;
    static constexpr int64_t ForgetAfterUs = 600'000'000;
    static constexpr size_t Capacity = 4096;

    using TPrefix = std::array<uint8_t, 16>;
    static TPrefix PrefixOf(const TPeer& peer);

    bool Held(const TPeer& peer, int64_t nowUs) const;
    // Counts a failure; true when it begins a hold.
    bool Failed(const TPeer& peer, int64_t nowUs);
    void Succeeded(const TPeer& peer);
    size_t Size() const { return FEntries.size(); }

private:
    struct TEntry {
        int Failures = 0;
        int64_t HoldUs = 0;
        int64_t HeldUntilUs = 0;
        int64_t LastUs = 0;
    };
    void Forget(int64_t nowUs);

    std::map<TPrefix, TEntry> FEntries;
};

} // namespace qz2
