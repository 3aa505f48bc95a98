// SPDX-License-Identifier: MIT
#include "CookieJar.h"

namespace qz2 {

// Both keys start out random. FSlot starts at -1, so the first Rotate also replaces them, since no
// clock reading puts the slot at -1 or 0 in a way that keeps them.
TCookieJar::TCookieJar() {
    RandomBytes(FCurrent);
    RandomBytes(FPrevious);
}

void TCookieJar::Rotate(int64_t nowUs) {
    // The slot is the whole minute of `nowUs`, e.g. 125,000,000 µs gives slot 2.
    const int64_t slot = nowUs / SlotUs;
    if (slot == FSlot) {
        return;
    }
    // Moving on by exactly one slot keeps the old key as the previous one, so cookies from the
    // slot before still pass. A bigger jump, or a clock that went back, gets a fresh previous key,
    // so no cookie from an older slot passes.
    if (slot == FSlot + 1) {
        FPrevious = FCurrent;
    } else {
        RandomBytes(FPrevious);
    }
    RandomBytes(FCurrent);
    FSlot = slot;
}

// The slot and session are written big-endian, so the hashed bytes are the same on any host. The
// address and both nonces follow in between.
TCookie TCookieJar::Compute(const TKey& key, int64_t slot, const TPeer& from, const TNonce& clientNonce,
                            const TNonce& serverNonce, uint32_t session) const {
    TBytes message;
    message.reserve(8 + 16 + 32 + 4);
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<uint8_t>(static_cast<uint64_t>(slot) >> shift));
    }
    message.insert(message.end(), from.Address.begin(), from.Address.end());
    message.insert(message.end(), clientNonce.begin(), clientNonce.end());
    message.insert(message.end(), serverNonce.begin(), serverNonce.end());
    for (int shift = 24; shift >= 0; shift -= 8) {
        message.push_back(static_cast<uint8_t>(session >> shift));
    }
    TCookie cookie{};
    KeyedHash(cookie, key, message);
    return cookie;
}

TCookie TCookieJar::Make(const TPeer& from, const TNonce& clientNonce, const TNonce& serverNonce, uint32_t session,
                         int64_t nowUs) {
    Rotate(nowUs);
    return Compute(FCurrent, FSlot, from, clientNonce, serverNonce, session);
}

bool TCookieJar::Valid(const TCookie& cookie, const TPeer& from, const TNonce& clientNonce, const TNonce& serverNonce,
                       uint32_t session, int64_t nowUs) {
    // Rotate runs first, so FCurrent and FPrevious belong to the current slot and the one before,
    // matching the slots passed to Compute.
    Rotate(nowUs);
    return EqualInConstantTime(cookie, Compute(FCurrent, FSlot, from, clientNonce, serverNonce, session)) ||
           EqualInConstantTime(cookie, Compute(FPrevious, FSlot - 1, from, clientNonce, serverNonce, session));
}

} // namespace qz2
