// SPDX-License-Identifier: MIT
#pragma once

#include "Wire.h"

#include <cstdint>

namespace qz2 {

// Stateless cookies for the login: a keyed hash over the source address, the time slot and the challenge, under a
// key that is replaced every minute. A cookie is good in its own slot and the next, so for one to two minutes, and
// only from the address that it was given to. The server keeps nothing per hello.
class TCookieJar {
public:
    static constexpr int64_t SlotUs = 60'000'000;

    TCookieJar();
    TCookie Make(const TPeer& from, const TNonce& clientNonce, const TNonce& serverNonce, uint32_t session,
                 int64_t nowUs);
    bool Valid(const TCookie& cookie, const TPeer& from, const TNonce& clientNonce, const TNonce& serverNonce,
               uint32_t session, int64_t nowUs);

private:
    void Rotate(int64_t nowUs);
    TCookie Compute(const TKey& key, int64_t slot, const TPeer& from, const TNonce& clientNonce,
                    const TNonce& serverNonce, uint32_t session) const;

    int64_t FSlot = -1;
    TKey FCurrent{};
    TKey FPrevious{};
};

} // namespace qz2
