// SPDX-License-Identifier: MIT
#pragma once

#include "CookieJar.h"
#include "Playout.h"
#include "PrefixHolds.h"
#include "ReplayWindow.h"
#include "Wire.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace qz2 {

// What the board side reports for a status answer.
struct TBoardState {
    bool Ready = false;
    uint8_t Written = 0; // J1 as last written
    bool TimeOutFired = false;
};

// Everything the session logic does to the world, so that it runs the same in the server, in tests with a fake
// clock and in the fuzzer.
class TServerEffects {
public:
    virtual ~TServerEffects() = default;
    virtual int64_t NowUs() const = 0; // monotonic
    virtual void Reply(const TPeer& to, const TBytes& datagram) = 0;
    virtual void ScheduleWrite(int64_t dueUs, uint8_t byte) = 0; // J1 at its due time, after those before it
    virtual void CancelWrites() = 0;                             // drops the writes not yet done
    virtual TBoardState Board() const = 0;
    virtual void Log(const QString& line) = 0;
};

struct TServerConfig {
    TKey LoginKey{};
    TSalt Salt{};
    uint32_t OpsLimit = MinOpsLimit;
    uint32_t MemKiB = MinMemKiB;
    uint16_t PlayoutDefaultMs = 60;
    uint16_t PlayoutMinMs = 0;
    uint16_t PlayoutMaxMs = 500;
    uint16_t LongestHoldMs = 10'000; // a key-down's announced hold is cut to this
    uint32_t LongestAheadMs = 2'000; // an edge may be this far after its datagram's send time
    int64_t SilenceUs = 30'000'000;
    int64_t LifetimeUs = 24LL * 3600 * 1'000'000;
};

// Datagrams dropped without an answer, by reason; the server logs them in summary.
struct TDropCounts {
    uint64_t Malformed = 0;
    uint64_t Held = 0;
    uint64_t BadCookie = 0;
    uint64_t BadProof = 0;
    uint64_t UnknownSession = 0;
    uint64_t BadMac = 0;
    uint64_t Replayed = 0;
};

// The state of one logged-in session.
struct TServerSession {
    uint32_t Number = 0;
    TNonce ClientNonce{};
    TNonce ServerNonce{};
    TKey Key{};
    TPeer Peer;
    TReplayWindow Window;
    uint64_t SendCounter = 0;
    int64_t StartedUs = 0;
    int64_t LastHeardUs = 0;
    TClockMap Clock{0};
    std::optional<int64_t> LastEdgeMs;
    int64_t LastDueUs = 0;
    uint8_t Scheduled = 0; // J1 after the last scheduled edge
    std::optional<int64_t> HoldUntilUs;
    uint32_t LateEdges = 0;
    uint32_t KeyDowns = 0;
    TBytes Welcome;
};

// The server's side of protocol 2 for one operator at a time, single-threaded: every call comes from the thread
// that receives datagrams. A new login takes the session over, as in protocol 1.
class TSessionServer {
public:
    // Holds begun are logged one a second at most, with a count of the others (see FHoldsFolded).
    static constexpr int64_t HoldLineFoldUs = 1'000'000;

    TSessionServer(const TServerConfig& config, TServerEffects& effects);

    // A new ID: the key derived from it, with its salt. A session logged in with the old one ends.
    void SetLoginKey(const TKey& key, const TSalt& salt);
    // One datagram that carries the magic prefix.
    void Handle(std::span<const uint8_t> datagram, const TPeer& from);
    // Silence, lifetime, the holds of key-downs and the counts of folded log lines; call it a few times a second.
    void Tick();
    // Tells the session's peer at once: the board went away, a write failed, or the server stops (the session
    // then ends, as "STOP" ends a protocol-1 session).
    void Notify(TEvent event);
    // Logs the count of the holds that a second over by `now` folded (any time later: all of them, as at exit).
    void WriteFoldedHolds(int64_t now);
    // Ends the session, releasing its key; `why` goes into the log line.
    void EndSession(const QString& why, bool tellPeer);

    bool HasSession() const { return FSession.has_value(); }
    std::optional<uint32_t> SessionNumber() const;
    std::optional<TPeer> SessionPeer() const;
    uint32_t LateEdges() const;
    const TDropCounts& Drops() const { return FDrops; }

    // The log lines, in the language shown, and the reasons a session ends, for EndSession.
    static QString BeginLine(uint32_t number, const TPeer& peer, int playoutMs);
    static QString MoveLine(uint32_t number, const TPeer& from, const TPeer& to);
    static QString EndLine(uint32_t number, const TPeer& peer, const QString& why, uint32_t keyDowns,
                           uint32_t lateEdges);
    static QString HeldLine(const TPeer& peer);
    static QString HeldCountLine(uint64_t count);
    static QString NoRepeatLine(uint32_t number);
    static QString IDChangedReason();
    static QString TakenOverReason(const TPeer& by);
    static QString OtherProtocolReason();
    static QString GoodbyeReason();
    static QString SilentReason(int seconds);
    static QString LifetimeReason();
    static QString StopReason();

private:
    void HandleHello(std::span<const uint8_t> datagram, const TPeer& from, int64_t now);
    void HandleProof(std::span<const uint8_t> datagram, const TPeer& from, int64_t now);
    void HandleSession(std::span<const uint8_t> datagram, const TPeer& from, int64_t now);
    void ScheduleEdges(const TSessionDatagram& datagram, int64_t now);
    void SendStatus(TEvent event);
    void Release(int64_t now);

    TServerConfig FConfig;
    TServerEffects& FEffects;
    TCookieJar FCookies;
    TPrefixHolds FHolds;
    std::optional<TServerSession> FSession;
    std::deque<std::pair<uint32_t, int64_t>> FUsedNumbers; // sessions begun while their cookies are good
    TDropCounts FDrops;
    // A crowd of sources that echo cookies (a botnet, the /64s of a larger IPv6 prefix) can start holds by the
    // thousand a second: the first in a quiet second is logged, the rest counted in one line once it is over.
    std::optional<int64_t> FHoldSecondEndUs;
    uint64_t FHoldsFolded = 0;
};

// "[2001:db8::1]:50004" or "192.0.2.1:50004".
QString PeerText(const TPeer& peer);

} // namespace qz2
