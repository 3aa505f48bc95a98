// SPDX-License-Identifier: MIT
#include "PrefixHolds.h"

#include <algorithm>

namespace qz2 {

TPrefixHolds::TPrefix TPrefixHolds::PrefixOf(const TPeer& peer) {
    // An IPv4 address is the whole 16-byte key. For IPv6, only the first 8 bytes are kept and the
    // rest are zeroed, so every address in one /64 shares an entry.
    TPrefix prefix = peer.Address;
    if (!peer.IsIPv4()) {
        std::fill(prefix.begin() + 8, prefix.end(), 0);
    }
    return prefix;
}

bool TPrefixHolds::Held(const TPeer& peer, int64_t nowUs) const {
    const auto found = FEntries.find(PrefixOf(peer));
    // An unknown prefix is never held, and a hold ends once `nowUs` reaches HeldUntilUs.
    return found != FEntries.end() && nowUs < found->second.HeldUntilUs;
}

void TPrefixHolds::Forget(int64_t nowUs) {
    std::erase_if(FEntries, [&](const auto& entry) {
        return nowUs - entry.second.LastUs >= ForgetAfterUs && nowUs >= entry.second.HeldUntilUs;
    });
    // A source on hold makes room last, so that a flood from many other sources cannot free it.
    while (FEntries.size() >= Capacity) {
        // The order puts sources not on hold before those on hold, then the longest quiet first.
        // The minimum is therefore the quietest source not on hold, and a source on hold only if
        // every source is on hold.
        const auto quietest = std::min_element(FEntries.begin(), FEntries.end(), [&](const auto& a, const auto& b) {
            const bool aHeld = nowUs < a.second.HeldUntilUs;
            const bool bHeld = nowUs < b.second.HeldUntilUs;
            return aHeld != bHeld ? bHeld : a.second.LastUs < b.second.LastUs;
        });
        FEntries.erase(quietest);
    }
}

bool TPrefixHolds::Failed(const TPeer& peer, int64_t nowUs) {
    const TPrefix prefix = PrefixOf(peer);
    // Forget runs only when a new prefix is about to be inserted, so the insert below never takes
    // the table past Capacity.
    if (!FEntries.contains(prefix)) {
        Forget(nowUs);
    }
    TEntry& entry = FEntries[prefix];
    entry.LastUs = nowUs;
    if (++entry.Failures < FailuresPerHold) {
        return false;
    }
    entry.Failures = 0;
    // Every fifth failure resets the count and doubles the hold: 1 s, 2 s, 4 s and so on up to 256
    // s, then 300 s from then on.
    entry.HoldUs = entry.HoldUs == 0 ? FirstHoldUs : std::min(entry.HoldUs * 2, LongestHoldUs);
    entry.HeldUntilUs = nowUs + entry.HoldUs;
    return true;
}

void TPrefixHolds::Succeeded(const TPeer& peer) {
    // Erasing the entry also resets the hold length, so the next run starts again at FirstHoldUs.
    FEntries.erase(PrefixOf(peer));
}

} // namespace qz2
