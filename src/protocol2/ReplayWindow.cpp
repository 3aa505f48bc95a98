// SPDX-License-Identifier: MIT
#include "ReplayWindow.h"

namespace qz2 {

bool TReplayWindow::Fresh(uint64_t counter) const {
    if (counter == 0) {
        return false;
    }
    if (counter > FHighest) {
        return true;
    }
    const uint64_t behind = FHighest - counter;
    // For example, with the highest at 100, counter 40 checks bit 60, and counter 30 (70 behind)
    // is refused.
    return behind < Size && !(FSeen >> behind & 1u);
}

// This needs Fresh to have held for the counter. Otherwise the shift below could reach 64 or more.
void TReplayWindow::Accept(uint64_t counter) {
    if (counter > FHighest) {
        const uint64_t ahead = counter - FHighest;
        // A jump of 64 or more clears the bits instead of shifting, because shifting a 64-bit
        // value that far is undefined.
        FSeen = ahead >= Size ? 0 : FSeen << ahead;
        FSeen |= 1u;
        FHighest = counter;
        return;
    }
    FSeen |= uint64_t{1} << (FHighest - counter);
}

} // namespace qz2
