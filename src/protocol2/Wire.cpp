// SPDX-License-Identifier: MIT
#include "Wire.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace qz2 {

namespace {

// Called at the start of every function here that uses libsodium. The function-local static makes
// sodium_init run on the first call only.
void EnsureSodium() {
    // Thread-safe and idempotent in libsodium itself; the result only says whether it ran before.
    [[maybe_unused]] static const int initialised = sodium_init();
}

// Builds a datagram with big-endian integers: U32(0x01020304) appends 01 02 03 04.
class TWriter {
public:
    explicit TWriter(size_t reserve) { FBytes.reserve(reserve); }
    void U8(uint8_t v) { FBytes.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v >> 8));
        U8(static_cast<uint8_t>(v));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v >> 16));
        U16(static_cast<uint16_t>(v));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Raw(std::span<const uint8_t> bytes) { FBytes.insert(FBytes.end(), bytes.begin(), bytes.end()); }
    void Header(TType type) {
        Raw(Magic);
        U8(Version);
        U8(static_cast<uint8_t>(type));
    }
    void Zeros(size_t count) { FBytes.insert(FBytes.end(), count, 0); }
    // Appends a MAC of `size` bytes over everything so far.
    void Sign(std::span<const uint8_t> key, size_t size) {
        // The spans are taken after resize, which may move the buffer. The MAC covers the header
        // and every field written before it.
        const size_t signedSize = FBytes.size();
        FBytes.resize(signedSize + size);
        KeyedHash(std::span(FBytes).subspan(signedSize), key, std::span(FBytes).first(signedSize));
    }
    // Moves the buffer out, leaving the writer empty.
    TBytes Take() { return std::move(FBytes); }

private:
    TBytes FBytes;
};

// Reads big-endian fields without bounds checks. Each decoder checks the total size before
// reading, so no read runs past the span.
class TReader {
public:
    explicit TReader(std::span<const uint8_t> bytes) : FBytes(bytes) {}
    uint8_t U8() { return FBytes[FAt++]; }
    uint16_t U16() {
        // The high part is read in its own statement, because the two operands of | are
        // unsequenced and could otherwise be read in either order.
        const uint16_t high = U8();
        return static_cast<uint16_t>(high << 8 | U8());
    }
    uint32_t U32() {
        const uint32_t high = U16();
        return high << 16 | U16();
    }
    uint64_t U64() {
        const uint64_t high = U32();
        return high << 32 | U32();
    }
    template <size_t N>
    std::array<uint8_t, N> Array() {
        std::array<uint8_t, N> out{};
        std::memcpy(out.data(), FBytes.data() + FAt, N);
        FAt += N;
        return out;
    }
    size_t At() const { return FAt; }
    // DecodeHello uses this to require the padding after the fields to be all zero.
    bool RestIsZero() const {
        return std::all_of(FBytes.begin() + static_cast<std::ptrdiff_t>(FAt), FBytes.end(),
                           [](uint8_t b) { return b == 0; });
    }

private:
    std::span<const uint8_t> FBytes;
    size_t FAt = 0;
};

// Requires the exact size for the type as well as a valid header.
bool HeaderIs(std::span<const uint8_t> datagram, TType type, size_t size) {
    return datagram.size() == size && PeekType(datagram) == type;
}

} // namespace

bool TPeer::IsIPv4() const {
    // The ::ffff:0:0/96 prefix of an IPv4-mapped IPv6 address.
    static constexpr std::array<uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(mapped.begin(), mapped.end(), Address.begin());
}

bool HasMagic(std::span<const uint8_t> datagram) {
    return datagram.size() >= Magic.size() && std::equal(Magic.begin(), Magic.end(), datagram.begin());
}

// Byte 3 is the version and byte 4 the type. Values outside the listed types are refused, so an
// unnamed enum value never reaches a caller.
std::optional<TType> PeekType(std::span<const uint8_t> datagram) {
    if (datagram.size() < HeaderSize || !HasMagic(datagram) || datagram[3] != Version) {
        return std::nullopt;
    }
    switch (static_cast<TType>(datagram[4])) {
    case TType::Hello:
    case TType::Challenge:
    case TType::Proof:
    case TType::Welcome:
    case TType::Key:
    case TType::Poll:
    case TType::Bye:
    case TType::Status:
        return static_cast<TType>(datagram[4]);
    }
    return std::nullopt;
}

// Padded with zeros to the fixed HelloSize after the 16-byte nonce and the 2-byte playout.
TBytes EncodeHello(const THello& hello) {
    TWriter w(HelloSize);
    w.Header(TType::Hello);
    w.Raw(hello.ClientNonce);
    w.U16(hello.PlayoutMs);
    w.Zeros(HelloSize - HeaderSize - 16 - 2);
    return w.Take();
}

std::optional<THello> DecodeHello(std::span<const uint8_t> datagram) {
    if (!HeaderIs(datagram, TType::Hello, HelloSize)) {
        return std::nullopt;
    }
    TReader r(datagram.subspan(HeaderSize));
    THello hello;
    hello.ClientNonce = r.Array<16>();
    hello.PlayoutMs = r.U16();
    if (!r.RestIsZero()) {
        return std::nullopt;
    }
    return hello;
}

// Sent unsigned; only the cookie lets the server check these values when they return in the proof.
TBytes EncodeChallenge(const TChallenge& c) {
    TWriter w(ChallengeSize);
    w.Header(TType::Challenge);
    w.Raw(c.ClientNonce);
    w.Raw(c.ServerNonce);
    w.U32(c.Session);
    w.Raw(c.Salt);
    w.U32(c.OpsLimit);
    w.U32(c.MemKiB);
    w.Raw(c.Cookie);
    return w.Take();
}

std::optional<TChallenge> DecodeChallenge(std::span<const uint8_t> datagram) {
    if (!HeaderIs(datagram, TType::Challenge, ChallengeSize)) {
        return std::nullopt;
    }
    TReader r(datagram.subspan(HeaderSize));
    TChallenge c;
    c.ClientNonce = r.Array<16>();
    c.ServerNonce = r.Array<16>();
    c.Session = r.U32();
    c.Salt = r.Array<16>();
    c.OpsLimit = r.U32();
    c.MemKiB = r.U32();
    c.Cookie = r.Array<16>();
    // Session 0 is never issued, so a challenge carrying it is refused.
    if (c.Session == 0) {
        return std::nullopt;
    }
    return c;
}

// The MAC, keyed with the login key, covers every byte before it.
TBytes EncodeProof(const TProof& p, const TKey& loginKey) {
    TWriter w(ProofSize);
    w.Header(TType::Proof);
    w.U32(p.Session);
    w.Raw(p.ClientNonce);
    w.Raw(p.ServerNonce);
    w.Raw(p.Cookie);
    w.U16(p.PlayoutMs);
    w.Sign(loginKey, sizeof(TLoginMac));
    return w.Take();
}

// Only the layout is checked here; the MAC is checked separately on the raw bytes with
// ProofMacValid.
std::optional<TProof> DecodeProof(std::span<const uint8_t> datagram) {
    if (!HeaderIs(datagram, TType::Proof, ProofSize)) {
        return std::nullopt;
    }
    TReader r(datagram.subspan(HeaderSize));
    TProof p;
    p.Session = r.U32();
    p.ClientNonce = r.Array<16>();
    p.ServerNonce = r.Array<16>();
    p.Cookie = r.Array<16>();
    p.PlayoutMs = r.U16();
    p.Mac = r.Array<32>();
    if (p.Session == 0) {
        return std::nullopt;
    }
    return p;
}

TBytes EncodeWelcome(const TWelcome& welcome, const TKey& loginKey) {
    TWriter w(WelcomeSize);
    w.Header(TType::Welcome);
    w.U32(welcome.Session);
    w.Raw(welcome.ClientNonce);
    w.Raw(welcome.ServerNonce);
    w.U16(welcome.PlayoutMs);
    w.Sign(loginKey, sizeof(TLoginMac));
    return w.Take();
}

std::optional<TWelcome> DecodeWelcome(std::span<const uint8_t> datagram) {
    if (!HeaderIs(datagram, TType::Welcome, WelcomeSize)) {
        return std::nullopt;
    }
    TReader r(datagram.subspan(HeaderSize));
    TWelcome welcome;
    welcome.Session = r.U32();
    welcome.ClientNonce = r.Array<16>();
    welcome.ServerNonce = r.Array<16>();
    welcome.PlayoutMs = r.U16();
    welcome.Mac = r.Array<32>();
    return welcome;
}

// The last sizeof(TLoginMac) bytes are the MAC. It is recomputed over everything before them and
// compared in constant time.
static bool LoginMacValid(std::span<const uint8_t> datagram, const TKey& loginKey) {
    if (datagram.size() < sizeof(TLoginMac)) {
        return false;
    }
    TLoginMac expected{};
    const size_t signedSize = datagram.size() - expected.size();
    KeyedHash(expected, loginKey, datagram.first(signedSize));
    return EqualInConstantTime(expected, datagram.subspan(signedSize));
}

bool ProofMacValid(std::span<const uint8_t> datagram, const TKey& loginKey) {
    return HeaderIs(datagram, TType::Proof, ProofSize) && LoginMacValid(datagram, loginKey);
}

bool WelcomeMacValid(std::span<const uint8_t> datagram, const TKey& loginKey) {
    return HeaderIs(datagram, TType::Welcome, WelcomeSize) && LoginMacValid(datagram, loginKey);
}

// The body is the 4-byte send time, a 1-byte edge count and the edges, each as AtMs (4 bytes),
// Byte (1) and HoldMs (2), followed by the MAC.
TBytes EncodeKey(uint32_t session, uint64_t counter, uint32_t sentMs, std::span<const TEdge> edges,
                 const TKey& sessionKey) {
    TWriter w(SessionHeaderSize + 5 + edges.size() * EdgeSize + sizeof(TDatagramMac));
    w.Header(TType::Key);
    w.U32(session);
    w.U64(counter);
    w.U32(sentMs);
    w.U8(static_cast<uint8_t>(edges.size()));
    for (const TEdge& edge : edges) {
        w.U32(edge.AtMs);
        w.U8(edge.Byte);
        w.U16(edge.HoldMs);
    }
    w.Sign(sessionKey, sizeof(TDatagramMac));
    return w.Take();
}

TBytes EncodePoll(uint32_t session, uint64_t counter, uint32_t sentMs, const TKey& sessionKey) {
    TWriter w(SessionHeaderSize + 4 + sizeof(TDatagramMac));
    w.Header(TType::Poll);
    w.U32(session);
    w.U64(counter);
    w.U32(sentMs);
    w.Sign(sessionKey, sizeof(TDatagramMac));
    return w.Take();
}

TBytes EncodeBye(uint32_t session, uint64_t counter, const TKey& sessionKey) {
    TWriter w(SessionHeaderSize + sizeof(TDatagramMac));
    w.Header(TType::Bye);
    w.U32(session);
    w.U64(counter);
    w.Sign(sessionKey, sizeof(TDatagramMac));
    return w.Take();
}

TBytes EncodeStatus(uint32_t session, uint64_t counter, const TStatusBody& s, const TKey& sessionKey) {
    TWriter w(SessionHeaderSize + StatusBodySize + sizeof(TDatagramMac));
    w.Header(TType::Status);
    w.U32(session);
    w.U64(counter);
    w.U64(s.LastCounter);
    // Flag bit 0 is board ready and bit 1 is time-out fired; DecodeSession refuses any other bit.
    w.U8(static_cast<uint8_t>((s.BoardReady ? 1u : 0u) | (s.TimeOutFired ? 2u : 0u)));
    w.U8(s.Written);
    w.U32(s.LateEdges);
    w.U8(static_cast<uint8_t>(s.Event));
    w.Sign(sessionKey, sizeof(TDatagramMac));
    return w.Take();
}

// bodySize counts the bytes between the session header and the MAC. Each type requires an exact
// body: a Key with 3 edges needs 5 + 3 * EdgeSize, a Poll 4 and a Bye 0. Session 0 and counter 0
// are refused for every type.
std::optional<TSessionDatagram> DecodeSession(std::span<const uint8_t> datagram) {
    const auto type = PeekType(datagram);
    constexpr size_t macSize = sizeof(TDatagramMac);
    if (!type || datagram.size() < SessionHeaderSize + macSize) {
        return std::nullopt;
    }
    const size_t bodySize = datagram.size() - SessionHeaderSize - macSize;
    TReader r(datagram.subspan(HeaderSize));
    TSessionDatagram d;
    d.Type = *type;
    d.Session = r.U32();
    d.Counter = r.U64();
    if (d.Session == 0 || d.Counter == 0) {
        return std::nullopt;
    }
    switch (*type) {
    case TType::Key: {
        if (bodySize < 5) {
            return std::nullopt;
        }
        d.SentMs = r.U32();
        const size_t count = r.U8();
        if (count == 0 || count > MaxEdges || bodySize != 5 + count * EdgeSize) {
            return std::nullopt;
        }
        d.Edges.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            TEdge edge;
            edge.AtMs = r.U32();
            edge.Byte = r.U8();
            edge.HoldMs = r.U16();
            d.Edges.push_back(edge);
        }
        break;
    }
    case TType::Poll:
        if (bodySize != 4) {
            return std::nullopt;
        }
        d.SentMs = r.U32();
        break;
    case TType::Bye:
        if (bodySize != 0) {
            return std::nullopt;
        }
        break;
    case TType::Status: {
        if (bodySize != StatusBodySize) {
            return std::nullopt;
        }
        d.Status.LastCounter = r.U64();
        const uint8_t flags = r.U8();
        if (flags & ~3u) {
            return std::nullopt;
        }
        d.Status.BoardReady = flags & 1u;
        d.Status.TimeOutFired = flags & 2u;
        d.Status.Written = r.U8();
        d.Status.LateEdges = r.U32();
        const uint8_t event = r.U8();
        if (event > static_cast<uint8_t>(TEvent::SessionEnded)) {
            return std::nullopt;
        }
        d.Status.Event = static_cast<TEvent>(event);
        break;
    }
    default:
        return std::nullopt;
    }
    // Signed covers everything before the MAC, header included; the MAC is the last 16 bytes.
    d.Signed = datagram.first(datagram.size() - macSize);
    d.Mac = TReader(datagram.subspan(datagram.size() - macSize)).Array<16>();
    return d;
}

bool SessionMacValid(const TSessionDatagram& datagram, const TKey& sessionKey) {
    TDatagramMac expected{};
    KeyedHash(expected, sessionKey, datagram.Signed);
    return EqualInConstantTime(expected, datagram.Mac);
}

// Argon2id. memKiB is widened before it is multiplied by 1024, so 4,194,304 KiB does not wrap to 0
// in 32 bits. The call returns false when crypto_pwhash fails.
bool DeriveLoginKey(std::string_view id, const TSalt& salt, uint32_t opsLimit, uint32_t memKiB, TKey& key) {
    EnsureSodium();
    static_assert(sizeof(TSalt) == crypto_pwhash_SALTBYTES);
    return crypto_pwhash(key.data(), key.size(), id.data(), id.size(), salt.data(), opsLimit, size_t{memKiB} * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// Both sides hash the same 11-byte label, session number and both nonces under the login key, so
// they get the same session key without sending it.
TKey SessionKey(const TKey& loginKey, uint32_t session, const TNonce& clientNonce, const TNonce& serverNonce) {
    TWriter w(64);
    w.Raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("QZ2 session"), 11));
    w.U32(session);
    w.Raw(clientNonce);
    w.Raw(serverNonce);
    const TBytes message = w.Take();
    TKey key{};
    KeyedHash(key, loginKey, message);
    return key;
}

// crypto_generichash writes out.size() bytes of keyed BLAKE2b.
void KeyedHash(std::span<uint8_t> out, std::span<const uint8_t> key, std::span<const uint8_t> message) {
    EnsureSodium();
    crypto_generichash(out.data(), out.size(), message.data(), message.size(), key.data(), key.size());
}

// Spans of different sizes are unequal and are not compared.
bool EqualInConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void RandomBytes(std::span<uint8_t> out) {
    EnsureSodium();
    randombytes_buf(out.data(), out.size());
}

// Draws again on 0, which the decoders treat as no session.
uint32_t RandomSessionNumber() {
    EnsureSodium();
    for (;;) {
        if (const uint32_t n = randombytes_random()) {
            return n;
        }
    }
}

} // namespace qz2
