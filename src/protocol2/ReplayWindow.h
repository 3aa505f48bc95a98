// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace qz2 {

// Accepts each counter once: any counter above the highest seen, and one of the 64 below it that has not come
// yet, so that reordering on the way loses nothing while a replay is always refused.
class TReplayWindow {
public:
    static constexpr uint64_t Size = 64;

    // Whether `counter` would be accepted; does not record it (the MAC is checked in between).
    bool Fresh(uint64_t counter) const;
    // Records an accepted counter.
    void Accept(uint64_t counter);
    uint64_t Highest() const { return FHighest; }

private:
    uint64_t FHighest = 0; // 0: nothing yet; counters start at 1
    uint64_t FSeen = 0;    // bit i: FHighest - i has come
};

} // namespace qz2
