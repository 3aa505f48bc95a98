// SPDX-License-Identifier: MIT
#include "Dispatch.h"

#include "Wire.h"

#include <algorithm>

namespace qz2 {

// The limits are capped before they are ordered, and the swap keeps clamp's rule that its lower
// bound is not above its upper one. For example, min 800 and max 200 become 200..800, and a
// PlayoutMs of 60 then becomes 200.
TProtocol2Settings TProtocol2Settings::Normalised() const {
    TProtocol2Settings s = *this;
    s.PlayoutMinMs = std::min(s.PlayoutMinMs, LongestPlayoutMs);
    s.PlayoutMaxMs = std::min(s.PlayoutMaxMs, LongestPlayoutMs);
    if (s.PlayoutMinMs > s.PlayoutMaxMs) {
        std::swap(s.PlayoutMinMs, s.PlayoutMaxMs);
    }
    s.PlayoutMs = std::clamp(s.PlayoutMs, s.PlayoutMinMs, s.PlayoutMaxMs);
    // Dropping protocol 1 with protocol 2 off would answer nobody at all.
    s.Only = s.Only && s.Enabled;
    return s;
}

TRoute RouteOf(const TProtocol2Settings& settings, std::span<const uint8_t> datagram) {
    // With protocol 2 off, a datagram with the magic falls through to protocol 1, or to Dropped
    // only if Only is set.
    if (settings.Enabled && HasMagic(datagram)) {
        return TRoute::Protocol2;
    }
    return settings.Only ? TRoute::Dropped : TRoute::Protocol1;
}

} // namespace qz2
