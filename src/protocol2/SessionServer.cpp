// SPDX-License-Identifier: MIT
#include "SessionServer.h"

#include <algorithm>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace qz2 {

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
QString SessionText(uint32_t number) {
    return QStringLiteral("%1").arg(number, 8, 16, QLatin1Char('0'));
}
} // namespace

TSessionServer::TSessionServer(const TServerConfig& config, TServerEffects& effects)
    : FConfig(config), FEffects(effects) {}

void TSessionServer::SetLoginKey(const TKey& key, const TSalt& salt) {
    FConfig.LoginKey = key;
    FConfig.Salt = salt;
    if (FSession) {
        EndSession(QStringLiteral("the ID changed"), true);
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

void TSessionServer::Handle(std::span<const uint8_t> datagram, const TPeer& from) {
    const int64_t now = FEffects.NowUs();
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
    challenge.Session = RandomSessionNumber();
    challenge.Salt = FConfig.Salt;
    challenge.OpsLimit = FConfig.OpsLimit;
    challenge.MemKiB = FConfig.MemKiB;
    challenge.Cookie = FCookies.Make(from, challenge.ClientNonce, challenge.ServerNonce, challenge.Session, now);
    FEffects.Reply(from, EncodeChallenge(challenge));
}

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
            FEffects.Log(QStringLiteral("Protocol 2: wrong ID from %1 again and again; its logins are held")
                             .arg(PeerText(from)));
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
    std::erase_if(FUsedNumbers, [&](const auto& used) { return now - used.second >= 2 * TCookieJar::SlotUs; });
    if (std::any_of(FUsedNumbers.begin(), FUsedNumbers.end(),
                    [&](const auto& used) { return used.first == proof->Session; })) {
        ++FDrops.Replayed; // a session that has ended must not begin again from a recorded proof
        return;
    }
    FHolds.Succeeded(from);
    if (FSession) {
        EndSession(QStringLiteral("taken over by %1").arg(PeerText(from)), true);
    }
    FUsedNumbers.emplace_back(proof->Session, now);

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
    session.Clock = TClockMap(int64_t{playout} * 1000);
    session.Scheduled = FEffects.Board().Written & ~1u;
    TWelcome welcome;
    welcome.Session = session.Number;
    welcome.ClientNonce = session.ClientNonce;
    welcome.ServerNonce = session.ServerNonce;
    welcome.PlayoutMs = playout;
    session.Welcome = EncodeWelcome(welcome, FConfig.LoginKey);
    FEffects.Log(QStringLiteral("Protocol 2: session %1 begins from %2, playout %3 ms")
                     .arg(SessionText(session.Number), PeerText(from))
                     .arg(playout));
    FEffects.Reply(from, session.Welcome);
}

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
        FEffects.Log(QStringLiteral("Protocol 2: session %1 moves from %2 to %3")
                         .arg(SessionText(session.Number), PeerText(session.Peer), PeerText(from)));
        session.Peer = from;
    }
    switch (datagram->Type) {
    case TType::Key:
        ScheduleEdges(*datagram, now);
        SendStatus(TEvent::Answer);
        break;
    case TType::Poll:
        FSession->Clock.Observe(now, FSession->Clock.Unwrap(datagram->SentMs));
        SendStatus(TEvent::Answer);
        break;
    case TType::Bye:
        EndSession(QStringLiteral("the client said goodbye"), true);
        break;
    default:
        break;
    }
}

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
        if ((edge.Byte & 1u) && !(session.Scheduled & 1u)) {
            ++session.KeyDowns;
        }
        session.Scheduled = edge.Byte;
        if (edge.Byte & 1u) {
            const int64_t hold = std::clamp<int64_t>(edge.HoldMs, 1, FConfig.LongestHoldMs);
            session.HoldUntilUs = due + hold * 1000;
        } else {
            session.HoldUntilUs.reset();
        }
        FEffects.ScheduleWrite(due, edge.Byte);
    }
}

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

void TSessionServer::Tick() {
    if (!FSession) {
        return;
    }
    const int64_t now = FEffects.NowUs();
    TServerSession& session = *FSession;
    if (now - session.LastHeardUs >= FConfig.SilenceUs) {
        EndSession(QStringLiteral("silent for %1 s").arg(FConfig.SilenceUs / 1'000'000), true);
        return;
    }
    if (now - session.StartedUs >= FConfig.LifetimeUs) {
        EndSession(QStringLiteral("its lifetime is over"), true);
        return;
    }
    if (session.HoldUntilUs && now >= *session.HoldUntilUs) {
        Release(now);
        FEffects.Log(QStringLiteral("Protocol 2: session %1 sent no repeat in time; the key was released")
                         .arg(SessionText(session.Number)));
    }
}

void TSessionServer::Notify(TEvent event) {
    if (!FSession) {
        return;
    }
    SendStatus(event);
    if (event == TEvent::Stop) {
        EndSession(QStringLiteral("the server stops"), false);
    }
}

void TSessionServer::EndSession(const QString& why, bool tellPeer) {
    if (!FSession) {
        return;
    }
    Release(FEffects.NowUs());
    if (tellPeer) {
        SendStatus(TEvent::SessionEnded);
    }
    FEffects.Log(QStringLiteral("Protocol 2: session %1 of %2 ends (%3); key-downs: %4, late edges: %5")
                     .arg(SessionText(FSession->Number), PeerText(FSession->Peer), why)
                     .arg(FSession->KeyDowns)
                     .arg(FSession->LateEdges));
    FSession.reset();
}

} // namespace qz2
