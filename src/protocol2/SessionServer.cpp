// SPDX-License-Identifier: MIT
#include "SessionServer.h"

#include <QCoreApplication>

#include <algorithm>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace qz2 {

// TPeer keeps an IPv4 source as an IPv4-mapped IPv6 address, so IsIPv4 tests its 12-byte prefix
// and only the last four bytes, from offset 12, are formatted. Any other address prints in
// brackets so that the colon before the port cannot be read as part of the address.
// INET6_ADDRSTRLEN is large enough for either form.
QString PeerText(const TPeer& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.IsIPv4()) {
        inet_ntop(AF_INET, peer.Address.data() + 12, text, sizeof text);
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(peer.Port);
    }
    inet_ntop(AF_INET6, peer.Address.data(), text, sizeof text);
    return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text)).arg(peer.Port);
}

namespace {
// Formats the number as eight lowercase hex digits, zero-padded: 0x1a2b gives "00001a2b".
QString SessionText(uint32_t number) {
    return QStringLiteral("%1").arg(number, 8, 16, QLatin1Char('0'));
}
} // namespace

// Each log line goes through QCoreApplication::translate under the context "TSessionServer", so a
// loaded translator can replace the source text. The multi-argument arg fills %1 and %2 in one
// pass, so a '%' inside an inserted value is not substituted again. The next arg then fills the
// lowest placeholder left, %3.
QString TSessionServer::BeginLine(uint32_t number, const TPeer& peer, int playoutMs) {
    return QCoreApplication::translate("TSessionServer",
                                       "プロトコル2: %1 のセッション %2 を開始しました（再生遅延 %3 ミリ秒）")
        .arg(PeerText(peer), SessionText(number))
        .arg(playoutMs);
}

QString TSessionServer::MoveLine(uint32_t number, const TPeer& from, const TPeer& to) {
    return QCoreApplication::translate("TSessionServer",
                                       "プロトコル2: セッション %1 の接続先が %2 から %3 に変わりました")
        .arg(SessionText(number), PeerText(from), PeerText(to));
}

// `why` is one of the *Reason strings below and fills %1, ahead of the peer and the session
// number.
QString TSessionServer::EndLine(uint32_t number, const TPeer& peer, const QString& why, uint32_t keyDowns,
                                uint32_t lateEdges) {
    return QCoreApplication::translate(
               "TSessionServer",
               "プロトコル2: %1、%2 のセッション %3 を終了しました。キーダウン %4 回、遅れたエッジ %5 個")
        .arg(why, PeerText(peer), SessionText(number))
        .arg(keyDowns)
        .arg(lateEdges);
}

QString TSessionServer::HeldLine(const TPeer& peer) {
    return QCoreApplication::translate("TSessionServer",
                                       "プロトコル2: %1 からの接続を一時的に受け付けません（IDの誤りが続いたため）")
        .arg(PeerText(peer));
}

// Written by WriteFoldedHolds for the holds counted, not logged, after the first one in a
// one-second window.
QString TSessionServer::HeldCountLine(uint64_t count) {
    return QCoreApplication::translate("TSessionServer",
                                       "プロトコル2: この1秒間にほかに %1 "
                                       "か所からの接続を一時的に受け付けなくなりました（IDの誤りが続いたため）")
        .arg(count);
}

QString TSessionServer::NoRepeatLine(uint32_t number) {
    return QCoreApplication::translate(
               "TSessionServer",
               "プロトコル2: セッション %1 からキーダウンの繰り返しが届かないため、キーを解除しました")
        .arg(SessionText(number));
}

QString TSessionServer::IDChangedReason() {
    return QCoreApplication::translate("TSessionServer", "IDが変更されたため");
}

QString TSessionServer::TakenOverReason(const TPeer& by) {
    return QCoreApplication::translate("TSessionServer", "%1 が引き継いだため").arg(PeerText(by));
}

QString TSessionServer::OtherProtocolReason() {
    return QCoreApplication::translate("TSessionServer", "プロトコル1の接続が引き継いだため");
}

QString TSessionServer::GoodbyeReason() {
    return QCoreApplication::translate("TSessionServer", "クライアントが終了を知らせたため");
}

QString TSessionServer::SilentReason(int seconds) {
    return QCoreApplication::translate("TSessionServer", "%1 秒間受信がないため").arg(seconds);
}

QString TSessionServer::LifetimeReason() {
    return QCoreApplication::translate("TSessionServer", "有効期間が過ぎたため");
}

QString TSessionServer::StopReason() {
    return QCoreApplication::translate("TSessionServer", "終了するため");
}

// The config is copied, so later edits to the caller's copy have no effect; `effects` is kept by
// reference and must outlive the server.
TSessionServer::TSessionServer(const TServerConfig& config, TServerEffects& effects)
    : FConfig(config), FEffects(effects) {}

// A session's key is derived from the login key, so a new key ends the current session. Its
// closing status is still signed with the old session key, because FSession is reset only inside
// EndSession.
void TSessionServer::SetLoginKey(const TKey& key, const TSalt& salt) {
    FConfig.LoginKey = key;
    FConfig.Salt = salt;
    if (FSession) {
        EndSession(IDChangedReason(), true);
    }
}

std::optional<uint32_t> TSessionServer::SessionNumber() const {
    return FSession ? std::optional(FSession->Number) : std::nullopt;
}

std::optional<TPeer> TSessionServer::SessionPeer() const {
    return FSession ? std::optional(FSession->Peer) : std::nullopt;
}

uint32_t TSessionServer::LateEdges() const {
    return FSession ? FSession->LateEdges : 0;
}

// The clock is read once, so every step of this datagram sees the same time. A folded hold count
// that is due is logged before this datagram can begin a new hold.
void TSessionServer::Handle(std::span<const uint8_t> datagram, const TPeer& from) {
    const int64_t now = FEffects.NowUs();
    WriteFoldedHolds(now);
    const auto type = PeekType(datagram);
    if (!type) {
        ++FDrops.Malformed;
        return;
    }
    switch (*type) {
    case TType::Hello:
        HandleHello(datagram, from, now);
        break;
    case TType::Proof:
        HandleProof(datagram, from, now);
        break;
    case TType::Key:
    case TType::Poll:
    case TType::Bye:
        HandleSession(datagram, from, now);
        break;
    default: // the server's own kinds are never taken from outside
        ++FDrops.Malformed;
        break;
    }
}

// No server state changes here. The cookie binds the source, both nonces, the session number and
// the time, so HandleProof can check them later.
void TSessionServer::HandleHello(std::span<const uint8_t> datagram, const TPeer& from, int64_t now) {
    const auto hello = DecodeHello(datagram);
    if (!hello) {
        ++FDrops.Malformed;
        return;
    }
    if (FHolds.Held(from, now)) {
        ++FDrops.Held;
        return;
    }
    // Nothing is kept: everything the proof needs comes back in it, vouched for by the cookie.
    TChallenge challenge;
    challenge.ClientNonce = hello->ClientNonce;
    RandomBytes(challenge.ServerNonce);
    // Never 0; the decoders reject session 0.
    challenge.Session = RandomSessionNumber();
    challenge.Salt = FConfig.Salt;
    challenge.OpsLimit = FConfig.OpsLimit;
    challenge.MemKiB = FConfig.MemKiB;
    challenge.Cookie = FCookies.Make(from, challenge.ClientNonce, challenge.ServerNonce, challenge.Session, now);
    FEffects.Reply(from, EncodeChallenge(challenge));
}

// The checks run from cheapest to dearest: decode, hold, cookie, MAC, retransmission, replay list.
// Only then does a new session replace the old one.
void TSessionServer::HandleProof(std::span<const uint8_t> datagram, const TPeer& from, int64_t now) {
    const auto proof = DecodeProof(datagram);
    if (!proof) {
        ++FDrops.Malformed;
        return;
    }
    if (FHolds.Held(from, now)) {
        ++FDrops.Held;
        return;
    }
    if (!FCookies.Valid(proof->Cookie, from, proof->ClientNonce, proof->ServerNonce, proof->Session, now)) {
        ++FDrops.BadCookie;
        return;
    }
    // From here the source is known to receive at its address: its failures count towards a hold.
    if (!ProofMacValid(datagram, FConfig.LoginKey)) {
        ++FDrops.BadProof;
        if (FHolds.Failed(from, now)) {
            if (!FHoldSecondEndUs) {
                FHoldSecondEndUs = now + HoldLineFoldUs;
                FEffects.Log(HeldLine(from));
            } else {
                ++FHoldsFolded;
            }
        }
        return;
    }
    // A lost welcome makes the client send its proof again.
    if (FSession && FSession->Number == proof->Session) {
        if (FSession->ClientNonce == proof->ClientNonce && FSession->ServerNonce == proof->ServerNonce) {
            FEffects.Reply(from, FSession->Welcome);
        } else {
            ++FDrops.Replayed;
        }
        return;
    }
    // Entries at least two cookie slots old are dropped, and any number still listed is refused.
    // So a session number can begin only once while a proof carrying it might still pass the
    // cookie check.
    std::erase_if(FUsedNumbers, [&](const auto& used) { return now - used.second >= 2 * TCookieJar::SlotUs; });
    if (std::any_of(FUsedNumbers.begin(), FUsedNumbers.end(),
                    [&](const auto& used) { return used.first == proof->Session; })) {
        ++FDrops.Replayed; // a session that has ended must not begin again from a recorded proof
        return;
    }
    FHolds.Succeeded(from);
    if (FSession) {
        // The old session ends before the new one is stored, so its SessionEnded status still goes
        // to the old peer under the old key.
        EndSession(TakenOverReason(from), true);
    }
    FUsedNumbers.emplace_back(proof->Session, now);

    // PlayoutServerDefault asks for the configured default; any other value is clamped. With the
    // defaults 0 to 500, a request of 800 gives 500 and 60 stays 60.
    const uint16_t playout = proof->PlayoutMs == PlayoutServerDefault
                                 ? FConfig.PlayoutDefaultMs
                                 : std::clamp(proof->PlayoutMs, FConfig.PlayoutMinMs, FConfig.PlayoutMaxMs);
    TServerSession& session = FSession.emplace();
    session.Number = proof->Session;
    session.ClientNonce = proof->ClientNonce;
    session.ServerNonce = proof->ServerNonce;
    session.Key = SessionKey(FConfig.LoginKey, session.Number, session.ClientNonce, session.ServerNonce);
    session.Peer = from;
    session.StartedUs = now;
    session.LastHeardUs = now;
    // The playout delay is passed in microseconds: 60 ms becomes 60000.
    session.Clock = TClockMap(int64_t{playout} * 1000);
    // Starts from what the board last had, with bit 0 cleared. The first key-down edge therefore
    // counts in KeyDowns, and Release has no key-down to undo until an edge sets one.
    session.Scheduled = FEffects.Board().Written & ~1u;
    TWelcome welcome;
    welcome.Session = session.Number;
    welcome.ClientNonce = session.ClientNonce;
    welcome.ServerNonce = session.ServerNonce;
    welcome.PlayoutMs = playout;
    // Kept so that a repeated proof gets the same bytes back.
    session.Welcome = EncodeWelcome(welcome, FConfig.LoginKey);
    FEffects.Log(BeginLine(session.Number, from, playout));
    FEffects.Reply(from, session.Welcome);
}

// The counter's freshness is tested before the MAC, as the cheaper test. Accept runs only after
// the MAC and the edge checks pass, so a forged or refused datagram cannot advance the window.
void TSessionServer::HandleSession(std::span<const uint8_t> bytes, const TPeer& from, int64_t now) {
    const auto datagram = DecodeSession(bytes);
    if (!datagram) {
        ++FDrops.Malformed;
        return;
    }
    if (!FSession || FSession->Number != datagram->Session) {
        ++FDrops.UnknownSession;
        return;
    }
    TServerSession& session = *FSession;
    if (!session.Window.Fresh(datagram->Counter)) {
        ++FDrops.Replayed;
        return;
    }
    if (!SessionMacValid(*datagram, session.Key)) {
        ++FDrops.BadMac;
        return;
    }
    if (datagram->Type == TType::Key) {
        // Checked before anything is kept, so that a refused datagram changes nothing.
        for (const TEdge& edge : datagram->Edges) {
            // The offset is the wrapping 32-bit difference read as signed. SentMs 0xFFFFFF00 and
            // AtMs 0x00000100 give +512, which passes the default limit of 2000; a negative offset
            // always passes.
            if (static_cast<int32_t>(edge.AtMs - datagram->SentMs) > static_cast<int64_t>(FConfig.LongestAheadMs)) {
                ++FDrops.Malformed;
                return;
            }
        }
    }
    session.Window.Accept(datagram->Counter);
    session.LastHeardUs = now;
    // The session belongs to its number: a NAT's new port, or a new network, keeps it.
    if (!(session.Peer == from)) {
        FEffects.Log(MoveLine(session.Number, session.Peer, from));
        session.Peer = from;
    }
    switch (datagram->Type) {
    case TType::Key:
        ScheduleEdges(*datagram, now);
        SendStatus(TEvent::Answer);
        break;
    case TType::Poll:
        // A poll carries no edges, but its send time still feeds the clock mapping.
        FSession->Clock.Observe(now, FSession->Clock.Unwrap(datagram->SentMs));
        SendStatus(TEvent::Answer);
        break;
    case TType::Bye:
        EndSession(GoodbyeReason(), true);
        break;
    default:
        break;
    }
}

// The 32-bit send time is unwrapped to 64 bits, and each edge is placed relative to it with the
// same signed difference used in HandleSession. Edges at or before LastEdgeMs are repeats and are
// skipped. A write's due time never falls before the previous one; a due time already past becomes
// `now` and counts as late.
void TSessionServer::ScheduleEdges(const TSessionDatagram& datagram, int64_t now) {
    TServerSession& session = *FSession;
    const int64_t sentMs = session.Clock.Unwrap(datagram.SentMs);
    session.Clock.Observe(now, sentMs);
    for (const TEdge& edge : datagram.Edges) {
        const int64_t atMs = sentMs + static_cast<int32_t>(edge.AtMs - datagram.SentMs);
        // Edges are sent more than once against loss: each is taken once, in client time order.
        if (session.LastEdgeMs && atMs <= *session.LastEdgeMs) {
            continue;
        }
        session.LastEdgeMs = atMs;
        int64_t due = std::max(session.Clock.DueUs(atMs), session.LastDueUs);
        if (due < now) {
            due = now;
            ++session.LateEdges;
        }
        session.LastDueUs = due;
        // A key-down counts only when bit 0 goes from clear to set, so repeated key-down bytes add
        // nothing.
        if ((edge.Byte & 1u) && !(session.Scheduled & 1u)) {
            ++session.KeyDowns;
        }
        session.Scheduled = edge.Byte;
        if (edge.Byte & 1u) {
            // A key-down must be followed by another edge before its hold runs out, or Tick
            // releases it. HoldMs 0 becomes 1 ms and 20000 becomes 10000 ms with the default
            // limit.
            const int64_t hold = std::clamp<int64_t>(edge.HoldMs, 1, FConfig.LongestHoldMs);
            session.HoldUntilUs = due + hold * 1000;
        } else {
            session.HoldUntilUs.reset();
        }
        FEffects.ScheduleWrite(due, edge.Byte);
    }
}

// SendCounter is incremented before use, so the first status carries counter 1; decoders reject 0.
// The status goes to session.Peer, the latest address heard from.
void TSessionServer::SendStatus(TEvent event) {
    TServerSession& session = *FSession;
    const TBoardState board = FEffects.Board();
    TStatusBody status;
    status.LastCounter = session.Window.Highest();
    status.BoardReady = board.Ready;
    status.TimeOutFired = board.TimeOutFired;
    status.Written = board.Written;
    status.LateEdges = session.LateEdges;
    status.Event = event;
    FEffects.Reply(session.Peer, EncodeStatus(session.Number, ++session.SendCounter, status, session.Key));
}

// Pending writes are cancelled, then bit 0 is cleared from the union of scheduled and written
// bytes. Scheduled 0x03 with written 0x01 writes 0x02 at once. When neither byte has bit 0 set,
// nothing is written.
void TSessionServer::Release(int64_t now) {
    TServerSession& session = *FSession;
    FEffects.CancelWrites();
    session.HoldUntilUs.reset();
    const uint8_t written = FEffects.Board().Written;
    if ((session.Scheduled | written) & 1u) {
        session.Scheduled = static_cast<uint8_t>((session.Scheduled | written) & ~1u);
        FEffects.ScheduleWrite(now, session.Scheduled);
    }
}

// Once the window has ended with nothing folded, it closes and the next hold is logged directly.
// Otherwise the count is logged and the window moves one second on. Example: end 1.0 s, now 1.2 s,
// 5 folded logs "5" and holds until 2.0 s are folded. If `now` is past even the new end, the
// window closes.
void TSessionServer::WriteFoldedHolds(int64_t now) {
    if (!FHoldSecondEndUs || now < *FHoldSecondEndUs) {
        return;
    }
    if (FHoldsFolded == 0) {
        FHoldSecondEndUs.reset();
        return;
    }
    FEffects.Log(HeldCountLine(FHoldsFolded));
    FHoldsFolded = 0;
    // The flood goes on into the next second, which is quiet only if no hold begins in it.
    *FHoldSecondEndUs += HoldLineFoldUs;
    if (now >= *FHoldSecondEndUs) {
        FHoldSecondEndUs.reset();
    }
}

void TSessionServer::Tick() {
    const int64_t now = FEffects.NowUs();
    WriteFoldedHolds(now);
    if (!FSession) {
        return;
    }
    TServerSession& session = *FSession;
    // Silence is tested before lifetime, and either one ends the session and returns. The default
    // SilenceUs of 30,000,000 is reported as 30 seconds.
    if (now - session.LastHeardUs >= FConfig.SilenceUs) {
        EndSession(SilentReason(static_cast<int>(FConfig.SilenceUs / 1'000'000)), true);
        return;
    }
    if (now - session.StartedUs >= FConfig.LifetimeUs) {
        EndSession(LifetimeReason(), true);
        return;
    }
    if (session.HoldUntilUs && now >= *session.HoldUntilUs) {
        Release(now);
        FEffects.Log(NoRepeatLine(session.Number));
    }
}

// The event is sent first so the peer learns it. Stop then ends the session without a second
// status, since the Stop status was already sent.
void TSessionServer::Notify(TEvent event) {
    if (!FSession) {
        return;
    }
    SendStatus(event);
    if (event == TEvent::Stop) {
        EndSession(StopReason(), false);
    }
}

// Release runs first so the key-up write is scheduled while the session still exists; SendStatus
// and the log line also need FSession. With no session this does nothing.
void TSessionServer::EndSession(const QString& why, bool tellPeer) {
    if (!FSession) {
        return;
    }
    Release(FEffects.NowUs());
    if (tellPeer) {
        SendStatus(TEvent::SessionEnded);
    }
    FEffects.Log(EndLine(FSession->Number, FSession->Peer, why, FSession->KeyDowns, FSession->LateEdges));
    FSession.reset();
}

} // namespace qz2
