// SPDX-License-Identifier: MIT
#include "SessionClient.h"

namespace qz2 {

TBytes TSessionClient::Hello() {
    // Each hello gets a new nonce. A challenge must echo it, so a challenge to an earlier hello
    // fails the ClientNonce check, and the session counts as closed until a welcome comes.
    RandomBytes(FNonce);
    FHelloSent = true;
    FOpen = false;
    return EncodeHello({FNonce, FPlayoutMs});
}

std::optional<TChallenge> TSessionClient::AcceptChallenge(std::span<const uint8_t> datagram) const {
    const auto challenge = DecodeChallenge(datagram);
    // The challenge is refused if no hello was sent, it does not decode, it echoes another nonce,
    // or its cost limits fall outside MinOpsLimit..MaxOpsLimit or MinMemKiB..MaxMemKiB.
    if (!FHelloSent || !challenge || challenge->ClientNonce != FNonce || challenge->OpsLimit < MinOpsLimit ||
        challenge->OpsLimit > MaxOpsLimit || challenge->MemKiB < MinMemKiB || challenge->MemKiB > MaxMemKiB) {
        return std::nullopt;
    }
    return challenge;
}

TBytes TSessionClient::Proof(const TChallenge& challenge, const TKey& loginKey) {
    // The challenge and login key are kept for checking the welcome and deriving the session key.
    // The stored proof is what lets AcceptWelcome take a welcome at all.
    FChallenge = challenge;
    FLoginKey = loginKey;
    TProof proof;
    proof.Session = challenge.Session;
    proof.ClientNonce = challenge.ClientNonce;
    proof.ServerNonce = challenge.ServerNonce;
    proof.Cookie = challenge.Cookie;
    proof.PlayoutMs = FPlayoutMs;
    FProof = EncodeProof(proof, loginKey);
    return FProof;
}

bool TSessionClient::AcceptWelcome(std::span<const uint8_t> datagram) {
    const auto welcome = DecodeWelcome(datagram);
    // A welcome must carry this challenge's session and both nonces, and a MAC valid under the
    // login key.
    if (FProof.empty() || !welcome || welcome->Session != FChallenge.Session ||
        welcome->ClientNonce != FChallenge.ClientNonce || welcome->ServerNonce != FChallenge.ServerNonce ||
        !WelcomeMacValid(datagram, FLoginKey)) {
        return false;
    }
    // Only the first valid welcome opens the session. A repeated welcome still returns true, but
    // it leaves the counter, replay window and session key as they are.
    if (!FOpen) {
        FOpen = true;
        FGrantedPlayoutMs = welcome->PlayoutMs;
        FSessionKey = SessionKey(FLoginKey, FChallenge.Session, FChallenge.ClientNonce, FChallenge.ServerNonce);
        FCounter = 0;
        FWindow = TReplayWindow();
    }
    return true;
}

TBytes TSessionClient::Key(uint32_t sentMs, std::span<const TEdge> edges) {
    // Key, Poll and Bye each increment the counter before use, so the first counter sent is 1, as
    // a replay window that refuses 0 needs.
    return EncodeKey(FChallenge.Session, ++FCounter, sentMs, edges, FSessionKey);
}

TBytes TSessionClient::Poll(uint32_t sentMs) {
    return EncodePoll(FChallenge.Session, ++FCounter, sentMs, FSessionKey);
}

TBytes TSessionClient::Bye() {
    return EncodeBye(FChallenge.Session, ++FCounter, FSessionKey);
}

std::optional<TStatusBody> TSessionClient::AcceptStatus(std::span<const uint8_t> bytes) {
    const auto datagram = DecodeSession(bytes);
    // Freshness is checked before the MAC, and Accept runs only after the MAC passes, so a forged
    // datagram never moves the window.
    if (!FOpen || !datagram || datagram->Type != TType::Status || datagram->Session != FChallenge.Session ||
        !FWindow.Fresh(datagram->Counter) || !SessionMacValid(*datagram, FSessionKey)) {
        return std::nullopt;
    }
    FWindow.Accept(datagram->Counter);
    return datagram->Status;
}

} // namespace qz2
