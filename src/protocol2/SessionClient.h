// SPDX-License-Identifier: MIT
#pragma once

#include "ReplayWindow.h"
#include "Wire.h"

#include <cstdint>
#include <optional>
#include <span>

namespace qz2 {

// The client's side of protocol 2 without a socket: builds what to send and checks what comes back. qzkey drives
// it; tests and benchmarks use it as any client would.
class TSessionClient {
public:
    explicit TSessionClient(uint16_t playoutMs = PlayoutServerDefault) : FPlayoutMs(playoutMs) {}

    // A hello with a fresh nonce; a challenge to an earlier one is no longer taken.
    TBytes Hello();
    // The challenge to the last hello, when its limits are within what a client accepts.
    std::optional<TChallenge> AcceptChallenge(std::span<const uint8_t> datagram) const;
    // The proof for `challenge` with the login key derived from its salt and limits.
    TBytes Proof(const TChallenge& challenge, const TKey& loginKey);
    // True once the server has proved that it knows the ID; the session is then open.
    bool AcceptWelcome(std::span<const uint8_t> datagram);

    bool Open() const { return FOpen; }
    uint32_t Session() const { return FChallenge.Session; }
    uint16_t GrantedPlayoutMs() const { return FGrantedPlayoutMs; }

    TBytes Key(uint32_t sentMs, std::span<const TEdge> edges);
    TBytes Poll(uint32_t sentMs);
    TBytes Bye();
    uint64_t LastCounterSent() const { return FCounter; }
    // A status of this session that is authentic and not a replay.
    std::optional<TStatusBody> AcceptStatus(std::span<const uint8_t> datagram);

private:
    uint16_t FPlayoutMs;
    TNonce FNonce{};
    bool FHelloSent = false;
    TChallenge FChallenge;
    TKey FLoginKey{};
    TKey FSessionKey{};
    TBytes FProof;
    bool FOpen = false;
    uint16_t FGrantedPlayoutMs = 0;
    uint64_t FCounter = 0;
    TReplayWindow FWindow;
};

} // namespace qz2
