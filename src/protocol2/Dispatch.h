// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

namespace qz2 {

// The `[Protocol2]` settings of QzControlServer.ini, kept within their limits.
struct TProtocol2Settings {
    static constexpr uint16_t LongestPlayoutMs = 1000;

    bool Enabled = true; // off: magic datagrams are protocol-1 handshakes as before
    bool Only = false;   // on: protocol-1 datagrams are dropped and counted
    uint16_t PlayoutMs = 60;
    uint16_t PlayoutMinMs = 0;
    uint16_t PlayoutMaxMs = 500;

    // The limits ordered and at most LongestPlayoutMs, and the default within them. "Only" needs protocol 2 on.
    TProtocol2Settings Normalised() const;
};

enum class TRoute { Protocol1, Protocol2, Dropped };

// Which protocol a datagram belongs to, by its magic prefix and the settings.
TRoute RouteOf(const TProtocol2Settings& settings, std::span<const uint8_t> datagram);

} // namespace qz2
