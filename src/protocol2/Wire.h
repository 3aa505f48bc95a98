// SPDX-License-Identifier: MIT
#pragma once

// Protocol 2's datagrams: their layout, strict decoding, and the keyed hashes that authenticate them. Every
// multi-byte number is big-endian. docs/protocol.md is the reference for client writers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qz2 {

using TBytes = std::vector<uint8_t>;
using TNonce = std::array<uint8_t, 16>;
using TSalt = std::array<uint8_t, 16>;
using TCookie = std::array<uint8_t, 16>;
using TKey = std::array<uint8_t, 32>;
using TLoginMac = std::array<uint8_t, 32>;
using TDatagramMac = std::array<uint8_t, 16>;

// 0xFF never occurs in UTF-8, so no ID typed as text begins with it.
constexpr std::array<uint8_t, 3> Magic{0xFF, 0x51, 0x5A};
constexpr uint8_t Version = 2;
constexpr size_t HeaderSize = 5;

enum class TType : uint8_t {
    Hello = 0x01,
    Challenge = 0x02,
    Proof = 0x03,
    Welcome = 0x04,
    Key = 0x10,
    Poll = 0x11,
    Bye = 0x12,
    Status = 0x20,
};

constexpr size_t HelloSize = 96; // padded so that the challenge is never larger than what asked for it
constexpr size_t ChallengeSize = 81;
constexpr size_t ProofSize = 91;
constexpr size_t WelcomeSize = 75;
constexpr size_t SessionHeaderSize = HeaderSize + 4 + 8;
constexpr size_t MaxEdges = 32;
constexpr size_t EdgeSize = 7;
constexpr size_t StatusBodySize = 15;

constexpr uint16_t PlayoutServerDefault = 0xFFFF;

// The memory-hard derivation's limits a client accepts from a server: below them a captured exchange would be
// cheap to guess at, above them a client could be made to exhaust its memory.
constexpr uint32_t MinOpsLimit = 2;
constexpr uint32_t MaxOpsLimit = 10;
constexpr uint32_t MinMemKiB = 64 * 1024;
constexpr uint32_t MaxMemKiB = 1024 * 1024;

// A datagram's source: IPv6, with an IPv4 address in its mapped form (::ffff:a.b.c.d).
struct TPeer {
    std::array<uint8_t, 16> Address{};
    uint16_t Port = 0;
    bool operator==(const TPeer&) const = default;
    bool IsIPv4() const;
};

// True when the datagram claims to be protocol 2 (any version): it is then never a protocol-1 handshake.
bool HasMagic(std::span<const uint8_t> datagram);

struct THello {
    TNonce ClientNonce{};
    uint16_t PlayoutMs = PlayoutServerDefault;
};

struct TChallenge {
    TNonce ClientNonce{};
    TNonce ServerNonce{};
    uint32_t Session = 0;
    TSalt Salt{};
    uint32_t OpsLimit = 0;
    uint32_t MemKiB = 0;
    TCookie Cookie{};
};

struct TProof {
    uint32_t Session = 0;
    TNonce ClientNonce{};
    TNonce ServerNonce{};
    TCookie Cookie{};
    uint16_t PlayoutMs = PlayoutServerDefault;
    TLoginMac Mac{};
};

struct TWelcome {
    uint32_t Session = 0;
    TNonce ClientNonce{};
    TNonce ServerNonce{};
    uint16_t PlayoutMs = 0;
    TLoginMac Mac{};
};

// One key edge: the byte for J1 from client time `AtMs` on. A key-down's `HoldMs` is how long it may stay down
// without a further edge before the server releases it.
struct TEdge {
    uint32_t AtMs = 0;
    uint8_t Byte = 0;
    uint16_t HoldMs = 0;
    bool operator==(const TEdge&) const = default;
};

enum class TEvent : uint8_t {
    Answer = 0,
    BoardGone = 1,
    WriteFailed = 2,
    Stop = 3,
    SessionEnded = 4,
};

struct TStatusBody {
    uint64_t LastCounter = 0;
    bool BoardReady = false;
    bool TimeOutFired = false;
    uint8_t Written = 0;
    uint32_t LateEdges = 0;
    TEvent Event = TEvent::Answer;
    bool operator==(const TStatusBody&) const = default;
};

// A datagram of a session, decoded but not yet authenticated.
struct TSessionDatagram {
    TType Type = TType::Poll;
    uint32_t Session = 0;
    uint64_t Counter = 0;
    uint32_t SentMs = 0;             // Key, Poll
    std::vector<TEdge> Edges;        // Key
    TStatusBody Status;              // Status
    std::span<const uint8_t> Signed; // every byte before the MAC
    TDatagramMac Mac{};
};

TBytes EncodeHello(const THello& hello);
TBytes EncodeChallenge(const TChallenge& challenge);
// The proof and the welcome are signed with the login key.
TBytes EncodeProof(const TProof& proof, const TKey& loginKey);
TBytes EncodeWelcome(const TWelcome& welcome, const TKey& loginKey);

// Decoding checks the magic, the version, the type and the exact length, and that padding is zero; anything else
// is nullopt.
std::optional<THello> DecodeHello(std::span<const uint8_t> datagram);
std::optional<TChallenge> DecodeChallenge(std::span<const uint8_t> datagram);
std::optional<TProof> DecodeProof(std::span<const uint8_t> datagram);
std::optional<TWelcome> DecodeWelcome(std::span<const uint8_t> datagram);
// The type of a well-formed header, else nullopt.
std::optional<TType> PeekType(std::span<const uint8_t> datagram);

// Proof and welcome MACs over their signed bytes.
bool ProofMacValid(std::span<const uint8_t> datagram, const TKey& loginKey);
bool WelcomeMacValid(std::span<const uint8_t> datagram, const TKey& loginKey);

TBytes EncodeKey(uint32_t session, uint64_t counter, uint32_t sentMs, std::span<const TEdge> edges,
                 const TKey& sessionKey);
// A poll asks for a status and carries its send time, so that it also times the way to the server.
TBytes EncodePoll(uint32_t session, uint64_t counter, uint32_t sentMs, const TKey& sessionKey);
TBytes EncodeBye(uint32_t session, uint64_t counter, const TKey& sessionKey);
TBytes EncodeStatus(uint32_t session, uint64_t counter, const TStatusBody& status, const TKey& sessionKey);
// A session datagram of a known type with a well-formed body; its MAC is checked by SessionMacValid.
std::optional<TSessionDatagram> DecodeSession(std::span<const uint8_t> datagram);
bool SessionMacValid(const TSessionDatagram& datagram, const TKey& sessionKey);

// The login key: Argon2id of the ID with the server's salt and limits. False when the memory cannot be had.
bool DeriveLoginKey(std::string_view id, const TSalt& salt, uint32_t opsLimit, uint32_t memKiB, TKey& key);
// The key of one session's datagrams, from the login key and the exchange.
TKey SessionKey(const TKey& loginKey, uint32_t session, const TNonce& clientNonce, const TNonce& serverNonce);
// Keyed BLAKE2b of `out.size()` bytes.
void KeyedHash(std::span<uint8_t> out, std::span<const uint8_t> key, std::span<const uint8_t> message);
bool EqualInConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);
void RandomBytes(std::span<uint8_t> out);
uint32_t RandomSessionNumber(); // never 0

} // namespace qz2
