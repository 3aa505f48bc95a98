// SPDX-License-Identifier: MIT
// The server's session logic behind fake effects and a fake clock: the login with its cookie, a table of forged,
// replayed, reordered, truncated and wrong-session datagrams none of which reaches the board, a session that
// survives a NAT's new port, key edges written at their due times whatever the jitter, holds on guessers counted
// only from sources that echoed a cookie, and the ends of a session.

#include "SessionClient.h"
#include "SessionServer.h"

#include <QTest>

#include <algorithm>
#include <limits>

using namespace qz2;

namespace {

TKey KeyOf(uint8_t fill) {
    TKey key{};
    key.fill(fill);
    return key;
}
const TKey RightKey = KeyOf(0x42);
const TKey WrongKey = KeyOf(0x43);

TPeer PeerOf(std::initializer_list<uint8_t> v4, uint16_t port) {
    TPeer peer;
    peer.Address[10] = peer.Address[11] = 0xFF;
    std::copy(v4.begin(), v4.end(), peer.Address.begin() + 12);
    peer.Port = port;
    return peer;
}
TPeer V6(uint8_t host, uint8_t subnet, uint16_t port) {
    TPeer peer;
    peer.Address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, subnet, 0, 0, 0, 0, 0, 0, 0, host};
    peer.Port = port;
    return peer;
}

const TPeer Operator = PeerOf({198, 51, 100, 20}, 40000);
const TPeer Stranger = PeerOf({203, 0, 113, 5}, 41000);

struct TWrite {
    int64_t DueUs;
    uint8_t Byte;
};

class TFakeEffects : public TServerEffects {
public:
    int64_t Now = 1'000'000'000;
    std::vector<std::pair<TPeer, TBytes>> Replies;
    std::vector<TWrite> Writes;
    int Cancels = 0;
    QStringList Lines;
    TBoardState State{true, 0, false};

    int64_t NowUs() const override { return Now; }
    void Reply(const TPeer& to, const TBytes& datagram) override { Replies.emplace_back(to, datagram); }
    void ScheduleWrite(int64_t dueUs, uint8_t byte) override { Writes.push_back({dueUs, byte}); }
    void CancelWrites() override { ++Cancels; }
    TBoardState Board() const override { return State; }
    void Log(const QString& line) override { Lines << line; }

    int KeyDowns() const {
        return int(std::count_if(Writes.begin(), Writes.end(), [](const TWrite& w) { return w.Byte & 1u; }));
    }
};

TServerConfig Config() {
    TServerConfig config;
    config.LoginKey = RightKey;
    return config;
}

// A client that logs in through `server` from `from`, as qzkey would.
bool LogIn(TSessionServer& server, TFakeEffects& effects, TSessionClient& client, const TPeer& from,
           const TKey& key = RightKey) {
    const size_t before = effects.Replies.size();
    server.Handle(client.Hello(), from);
    if (effects.Replies.size() != before + 1) {
        return false;
    }
    const auto challenge = client.AcceptChallenge(effects.Replies.back().second);
    if (!challenge) {
        return false;
    }
    server.Handle(client.Proof(*challenge, key), from);
    // A session taken over is told so before the welcome goes out.
    return effects.Replies.size() >= before + 2 && effects.Replies.back().first == from &&
           client.AcceptWelcome(effects.Replies.back().second);
}

TEdge Down(uint32_t atMs) {
    return {atMs, 0x01, 200};
}
TEdge Up(uint32_t atMs) {
    return {atMs, 0x00, 0};
}

} // namespace

class Protocol2SessionTest : public QObject {
    Q_OBJECT

private slots:
    void loginOpensASession();
    void wrongIdGetsNoSession();
    void nothingForgedReachesTheBoard_data();
    void nothingForgedReachesTheBoard();
    void reorderedDatagramsAreKept();
    void rebindingKeepsTheSession();
    void edgesKeepTheirSpacingWhateverTheJitter();
    void lateEdgesAreWrittenAtOnceAndCounted();
    void silentHoldReleasesTheKey();
    void holdsCountOnlyCookieEchoingSources();
    void holdsCoverAnIpv6Slash64();
    void holdTableKeepsItsBound();
    void holdLinesFoldedUnderAFlood();
    void sessionEnds_data();
    void sessionEnds();
    void noticesGoOutAtOnce();
};

void Protocol2SessionTest::loginOpensASession() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client(80);
    QVERIFY(LogIn(server, effects, client, Operator));
    QVERIFY(server.HasSession());
    QCOMPARE(*server.SessionNumber(), client.Session());
    QCOMPARE(client.GrantedPlayoutMs(), uint16_t{80});
    // The challenge is never larger than the hello, so that a forged source cannot amplify.
    QVERIFY(effects.Replies.front().second.size() <= HelloSize);
    // The login itself writes nothing to the board.
    QVERIFY(effects.Writes.empty());
    QCOMPARE(effects.Lines.last(), TSessionServer::BeginLine(client.Session(), Operator, 80));
    QVERIFY(effects.Lines.last().contains(QStringLiteral("198.51.100.20:40000")));
}

void Protocol2SessionTest::wrongIdGetsNoSession() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client;
    QVERIFY(!LogIn(server, effects, client, Operator, WrongKey));
    QVERIFY(!server.HasSession());
    QCOMPARE(server.Drops().BadProof, 1u);
    // A wrong ID gets no answer to the proof: only the challenge went out.
    QCOMPARE(effects.Replies.size(), size_t{1});
}

// Each row sends the operator's session some datagrams that must not key: the board sees no key-down at all.
enum class TForgery {
    WrongMac,
    WrongKey,
    Replayed,
    ReplayedAfterNewer,
    TooOld,
    Truncated,
    Extended,
    WrongSession,
    BeforeLogin,
    ProofWithForgedCookie,
    ProofFromAnotherAddress,
    ProofReplayedAfterTheSessionEnded,
    ServerKindFromOutside,
    EdgeFarAhead,
};
Q_DECLARE_METATYPE(TForgery)

void Protocol2SessionTest::nothingForgedReachesTheBoard_data() {
    QTest::addColumn<TForgery>("forgery");
    QTest::addRow("wrong MAC") << TForgery::WrongMac;
    QTest::addRow("signed with a key guessed at") << TForgery::WrongKey;
    QTest::addRow("replayed") << TForgery::Replayed;
    QTest::addRow("replayed after a newer one") << TForgery::ReplayedAfterNewer;
    QTest::addRow("older than the window") << TForgery::TooOld;
    QTest::addRow("truncated") << TForgery::Truncated;
    QTest::addRow("extended") << TForgery::Extended;
    QTest::addRow("another session's number") << TForgery::WrongSession;
    QTest::addRow("before any login") << TForgery::BeforeLogin;
    QTest::addRow("proof with a forged cookie") << TForgery::ProofWithForgedCookie;
    QTest::addRow("proof from another address") << TForgery::ProofFromAnotherAddress;
    QTest::addRow("proof replayed after the session ended") << TForgery::ProofReplayedAfterTheSessionEnded;
    QTest::addRow("a status sent to the server") << TForgery::ServerKindFromOutside;
    QTest::addRow("edge far after its send time") << TForgery::EdgeFarAhead;
}

void Protocol2SessionTest::nothingForgedReachesTheBoard() {
    QFETCH(TForgery, forgery);
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client;
    const TEdge down = Down(1000);

    // The operator's own key-up datagrams set the scene; only key-ups reach the board legitimately.
    const auto keyUp = [&](uint32_t ms) {
        const TEdge up = Up(ms);
        return client.Key(ms, std::span(&up, 1));
    };
    TBytes forged;
    TPeer from = Operator;
    if (forgery != TForgery::BeforeLogin) {
        QVERIFY(LogIn(server, effects, client, Operator));
    }
    const uint32_t session = client.Session();
    switch (forgery) {
    case TForgery::WrongMac:
        forged = client.Key(1000, std::span(&down, 1));
        forged.back() ^= 1u;
        break;
    case TForgery::WrongKey:
        forged = EncodeKey(session, 99, 1000, std::span(&down, 1), SessionKey(WrongKey, session, {}, {}));
        break;
    case TForgery::Replayed:
    case TForgery::ReplayedAfterNewer: {
        // A key-down that came once (and was then let go) must not key again when replayed.
        const TBytes once = client.Key(1000, std::span(&down, 1));
        server.Handle(once, Operator);
        server.Handle(keyUp(1010), Operator);
        if (forgery == TForgery::ReplayedAfterNewer) {
            server.Handle(keyUp(1020), Operator);
        }
        effects.Writes.clear();
        forged = once;
        break;
    }
    case TForgery::TooOld: {
        const TBytes old = client.Key(900, std::span(&down, 1));
        for (uint32_t i = 0; i < 70; ++i) {
            server.Handle(keyUp(1000 + i), Operator);
        }
        forged = old;
        break;
    }
    case TForgery::Truncated:
        forged = client.Key(1000, std::span(&down, 1));
        forged.pop_back();
        break;
    case TForgery::Extended:
        forged = client.Key(1000, std::span(&down, 1));
        forged.push_back(0);
        break;
    case TForgery::WrongSession: {
        const TKey key = SessionKey(RightKey, session + 1, {}, {});
        forged = EncodeKey(session + 1, 1, 1000, std::span(&down, 1), key);
        break;
    }
    case TForgery::BeforeLogin:
        forged = EncodeKey(1, 1, 1000, std::span(&down, 1), RightKey);
        break;
    case TForgery::ProofWithForgedCookie:
    case TForgery::ProofFromAnotherAddress:
    case TForgery::ProofReplayedAfterTheSessionEnded: {
        // A second client's login, with its proof kept back or bent.
        TSessionClient other;
        server.Handle(other.Hello(), Operator);
        auto challenge = other.AcceptChallenge(effects.Replies.back().second);
        QVERIFY(challenge);
        if (forgery == TForgery::ProofWithForgedCookie) {
            challenge->Cookie[0] ^= 1u;
        }
        forged = other.Proof(*challenge, RightKey);
        if (forgery == TForgery::ProofFromAnotherAddress) {
            from = Stranger;
        }
        if (forgery == TForgery::ProofReplayedAfterTheSessionEnded) {
            server.Handle(forged, Operator);
            QVERIFY(other.AcceptWelcome(effects.Replies.back().second));
            server.EndSession(QStringLiteral("test"), false);
        }
        break;
    }
    case TForgery::ServerKindFromOutside:
        forged = EncodeStatus(session, 50, {}, SessionKey(RightKey, session, {}, {}));
        break;
    case TForgery::EdgeFarAhead: {
        const TEdge ahead = Down(1000 + 60'000);
        forged = client.Key(1000, std::span(&ahead, 1));
        break;
    }
    }
    const std::optional<uint32_t> sessionBefore = server.SessionNumber();
    const size_t repliesBefore = effects.Replies.size();
    server.Handle(forged, from);
    server.Handle(forged, from);

    QCOMPARE(effects.KeyDowns(), 0);
    // Dropped without an answer, and the operator's session (if any) stays as it was.
    QCOMPARE(effects.Replies.size(), repliesBefore);
    QCOMPARE(server.SessionNumber(), sessionBefore);
    const TDropCounts& drops = server.Drops();
    QVERIFY(drops.Malformed + drops.BadCookie + drops.BadMac + drops.Replayed + drops.UnknownSession >= 2);
}

void Protocol2SessionTest::reorderedDatagramsAreKept() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client;
    QVERIFY(LogIn(server, effects, client, Operator));
    // Three datagrams, each carrying its edge and the one before it, arrive 3, 1, 2: every edge is written once.
    const TEdge e1 = Down(1000), e2 = Up(1030), e3 = Down(1060);
    const TEdge first[] = {e1};
    const TEdge second[] = {e1, e2};
    const TEdge third[] = {e2, e3};
    const TBytes d1 = client.Key(1000, first);
    const TBytes d2 = client.Key(1030, second);
    const TBytes d3 = client.Key(1060, third);
    server.Handle(d1, Operator);
    server.Handle(d3, Operator);
    server.Handle(d2, Operator);
    QCOMPARE(effects.Writes.size(), size_t{3});
    QCOMPARE(effects.Writes[0].Byte, uint8_t{1});
    QCOMPARE(effects.Writes[1].Byte, uint8_t{0});
    QCOMPARE(effects.Writes[2].Byte, uint8_t{1});
    // Each datagram is answered with a status that acknowledges the highest counter.
    const auto status = client.AcceptStatus(effects.Replies.back().second);
    QVERIFY(status);
    QCOMPARE(status->LastCounter, uint64_t{3});
}

void Protocol2SessionTest::rebindingKeepsTheSession() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client;
    QVERIFY(LogIn(server, effects, client, Operator));
    const TEdge down = Down(1000);
    server.Handle(client.Key(1000, std::span(&down, 1)), Operator);

    // The NAT gives a new port, then the operator moves to another network altogether.
    for (const TPeer& moved : {PeerOf({198, 51, 100, 20}, 51234), V6(7, 1, 443)}) {
        const size_t before = effects.Writes.size();
        const TEdge repeat = Down(1100 + uint32_t(before) * 10);
        server.Handle(client.Key(repeat.AtMs, std::span(&repeat, 1)), moved);
        QCOMPARE(effects.Writes.size(), before + 1);
        QVERIFY(effects.Replies.back().first == moved);
        QVERIFY(client.AcceptStatus(effects.Replies.back().second));
        QVERIFY(server.SessionPeer() == moved);
    }
    const uint32_t number = client.Session();
    QCOMPARE(effects.Lines.mid(effects.Lines.size() - 2),
             (QStringList{TSessionServer::MoveLine(number, Operator, PeerOf({198, 51, 100, 20}, 51234)),
                          TSessionServer::MoveLine(number, PeerOf({198, 51, 100, 20}, 51234), V6(7, 1, 443))}));
    // An IPv4 peer prints as it always has, an IPv6 one in brackets before its port.
    QVERIFY2(effects.Lines.last().contains(QStringLiteral("198.51.100.20:51234 から [2001:db8:0:1::7]:443")),
             qPrintable(effects.Lines.last()));
    // Moving is not a failure: nothing is held.
    QCOMPARE(server.Drops().BadProof, 0u);
}

void Protocol2SessionTest::edgesKeepTheirSpacingWhateverTheJitter() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client(60);
    QVERIFY(LogIn(server, effects, client, Operator));
    // Client clock at 5000 ms is server time `base`; each datagram takes 2 ms plus a jitter of up to 40 ms.
    const int64_t base = effects.Now;
    const int jitterMs[] = {40, 0, 17, 33, 5, 39, 12, 28, 1, 22};
    // A quick poll first: the way's quickest time is known before the first edge.
    effects.Now = base + 2000;
    server.Handle(client.Poll(5000), Operator);
    for (int i = 0; i < 10; ++i) {
        const TEdge edge{uint32_t(5030 + i * 30), uint8_t(i % 2 == 0 ? 1 : 0), 200};
        effects.Now = base + (30 + i * 30 + 2 + jitterMs[i]) * 1000;
        server.Handle(client.Key(edge.AtMs, std::span(&edge, 1)), Operator);
    }
    QCOMPARE(effects.Writes.size(), size_t{10});
    for (int i = 0; i < 10; ++i) {
        // Due at client time plus the quickest way (2 ms) plus the playout delay, to the microsecond.
        QCOMPARE(effects.Writes[size_t(i)].DueUs, base + (30 + i * 30 + 2 + 60) * 1000);
    }
    QCOMPARE(server.LateEdges(), 0u);
}

void Protocol2SessionTest::lateEdgesAreWrittenAtOnceAndCounted() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client(20);
    QVERIFY(LogIn(server, effects, client, Operator));
    const int64_t base = effects.Now;
    const TEdge first = Down(100);
    server.Handle(client.Key(100, std::span(&first, 1)), Operator);
    // 50 ms on the way where the quickest was 0: later than the 20 ms playout allows.
    const TEdge late = Up(130);
    effects.Now = base + 80'000;
    server.Handle(client.Key(130, std::span(&late, 1)), Operator);
    QCOMPARE(effects.Writes.back().DueUs, effects.Now);
    QCOMPARE(server.LateEdges(), 1u);
    const auto status = client.AcceptStatus(effects.Replies.back().second);
    QVERIFY(status);
    QCOMPARE(status->LateEdges, 1u);
}

void Protocol2SessionTest::silentHoldReleasesTheKey() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client(0);
    QVERIFY(LogIn(server, effects, client, Operator));
    const TEdge down{100, 0x81, 150};
    server.Handle(client.Key(100, std::span(&down, 1)), Operator);
    effects.State.Written = 0x81;
    effects.Now += 149'000;
    server.Tick();
    QCOMPARE(effects.Writes.size(), size_t{1});
    effects.Now += 1'000;
    server.Tick();
    // No repeat within the announced hold: the key is released, the other bits are kept.
    QCOMPARE(effects.Writes.size(), size_t{2});
    QCOMPARE(effects.Writes.back().Byte, uint8_t{0x80});
    QVERIFY(server.HasSession());
}

void Protocol2SessionTest::holdsCountOnlyCookieEchoingSources() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    // Proofs with forged cookies in the operator's name never bring a hold on the operator.
    for (int i = 0; i < 20; ++i) {
        TSessionClient forger;
        server.Handle(forger.Hello(), Stranger);
        auto challenge = forger.AcceptChallenge(effects.Replies.back().second);
        QVERIFY(challenge);
        challenge->Cookie.fill(0);
        server.Handle(forger.Proof(*challenge, WrongKey), Operator);
    }
    TSessionClient client;
    QVERIFY(LogIn(server, effects, client, Operator));

    // A guesser at its own address, echoing cookies, is held after five wrong IDs.
    for (int i = 0; i < 5; ++i) {
        TSessionClient guesser;
        QVERIFY(!LogIn(server, effects, guesser, Stranger, WrongKey));
    }
    const size_t before = effects.Replies.size();
    TSessionClient held;
    server.Handle(held.Hello(), Stranger);
    QCOMPARE(effects.Replies.size(), before);
    QVERIFY(server.Drops().Held >= 1);
    effects.Now += TPrefixHolds::FirstHoldUs;
    QVERIFY(LogIn(server, effects, held, Stranger));
}

void Protocol2SessionTest::holdsCoverAnIpv6Slash64() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    for (uint8_t host = 1; host <= 5; ++host) {
        TSessionClient guesser;
        QVERIFY(!LogIn(server, effects, guesser, V6(host, 1, 5000), WrongKey));
    }
    TSessionClient sameSlash64;
    QVERIFY(!LogIn(server, effects, sameSlash64, V6(99, 1, 5000)));
    TSessionClient otherSlash64;
    QVERIFY(LogIn(server, effects, otherSlash64, V6(99, 2, 5000)));
}

void Protocol2SessionTest::holdTableKeepsItsBound() {
    TPrefixHolds holds;
    int64_t now = 0;
    // A guesser held first, then a flood of one failure each from other /64s.
    const TPeer guesser = V6(1, 0xEE, 1);
    for (int i = 0; i < TPrefixHolds::FailuresPerHold; ++i) {
        holds.Failed(guesser, now);
    }
    QVERIFY(holds.Held(guesser, now));
    for (uint32_t n = 0; n < TPrefixHolds::Capacity + 500; ++n) {
        TPeer peer;
        peer.Address = {0x20, 0x01, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 0};
        holds.Failed(peer, ++now);
    }
    QVERIFY(holds.Size() <= TPrefixHolds::Capacity);
    QVERIFY(holds.Held(guesser, now));
}

// Guessers that echo cookies from many /64s start holds by the dozen: the first is logged with its source, the others
// counted once their second is over, by the tick alone; a login meanwhile is logged at once.
void Protocol2SessionTest::holdLinesFoldedUnderAFlood() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    const auto holdAll = [&](uint8_t firstSubnet, int subnets) {
        for (int n = 0; n < subnets; ++n) {
            for (int i = 0; i < TPrefixHolds::FailuresPerHold; ++i) {
                TSessionClient guesser;
                QVERIFY(!LogIn(server, effects, guesser, V6(1, uint8_t(firstSubnet + n), 5000), WrongKey));
            }
        }
    };
    const QString first = TSessionServer::HeldLine(V6(1, 1, 5000));
    const auto counted = [](int n) { return TSessionServer::HeldCountLine(uint64_t(n)); };
    holdAll(1, 10);
    QCOMPARE(effects.Lines, QStringList{first});
    TSessionClient client;
    QVERIFY(LogIn(server, effects, client, Operator));
    QCOMPARE(effects.Lines.size(), 2);
    QVERIFY(effects.Lines.last().contains(QStringLiteral("198.51.100.20:40000 のセッション")));
    effects.Now += TSessionServer::HoldLineFoldUs - 1;
    server.Tick();
    QCOMPARE(effects.Lines.size(), 2);
    effects.Now += 1;
    server.Tick();
    QCOMPARE(effects.Lines.size(), 3);
    QCOMPARE(effects.Lines.last(), counted(9));
    // The flood goes on: only its count, a second later; a quiet second after it, a hold is logged on its own again.
    holdAll(20, 3);
    effects.Now += TSessionServer::HoldLineFoldUs;
    server.Tick();
    QCOMPARE(effects.Lines.size(), 4);
    QCOMPARE(effects.Lines.last(), counted(3));
    effects.Now += 2 * TSessionServer::HoldLineFoldUs;
    server.Tick();
    holdAll(40, 1);
    QCOMPARE(effects.Lines.size(), 5);
    QCOMPARE(effects.Lines.last(), TSessionServer::HeldLine(V6(1, 40, 5000)));
    // At the end, the count of a second not yet over is written at once, and once.
    holdAll(50, 2);
    server.WriteFoldedHolds(std::numeric_limits<int64_t>::max());
    QCOMPARE(effects.Lines.size(), 6);
    QCOMPARE(effects.Lines.last(), counted(2));
    effects.Now += TSessionServer::HoldLineFoldUs;
    server.Tick();
    QCOMPARE(effects.Lines.size(), 6);
}

enum class TEnd { Silence, Lifetime, Bye, TakenOver, IdChanged };
Q_DECLARE_METATYPE(TEnd)

void Protocol2SessionTest::sessionEnds_data() {
    QTest::addColumn<TEnd>("end");
    QTest::addColumn<QString>("why");
    QTest::addRow("30 s of silence") << TEnd::Silence << TSessionServer::SilentReason(30);
    QTest::addRow("24 h lifetime") << TEnd::Lifetime << TSessionServer::LifetimeReason();
    QTest::addRow("the client's goodbye") << TEnd::Bye << TSessionServer::GoodbyeReason();
    QTest::addRow("another login") << TEnd::TakenOver << TSessionServer::TakenOverReason(Stranger);
    QTest::addRow("a new ID") << TEnd::IdChanged << TSessionServer::IDChangedReason();
}

void Protocol2SessionTest::sessionEnds() {
    QFETCH(TEnd, end);
    QFETCH(QString, why);
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client(0);
    QVERIFY(LogIn(server, effects, client, Operator));
    const TEdge down{100, 0x21, 10'000};
    server.Handle(client.Key(100, std::span(&down, 1)), Operator);
    effects.State.Written = 0x21;
    const uint32_t number = client.Session();

    switch (end) {
    case TEnd::Silence:
        effects.Now += 29'999'999;
        server.Tick();
        QVERIFY(server.HasSession());
        effects.Now += 1;
        server.Tick();
        break;
    case TEnd::Lifetime:
        // Kept alive by polls all along, the session still ends after a day.
        for (int64_t s = 20; s <= 24 * 3600; s += 20) {
            effects.Now += 20'000'000;
            server.Handle(client.Poll(uint32_t(100 + s * 1000)), Operator);
            server.Tick();
            if (!server.HasSession()) {
                break;
            }
        }
        break;
    case TEnd::Bye:
        server.Handle(client.Bye(), Operator);
        break;
    case TEnd::TakenOver: {
        TSessionClient other;
        QVERIFY(LogIn(server, effects, other, Stranger));
        QCOMPARE(*server.SessionNumber(), other.Session());
        break;
    }
    case TEnd::IdChanged:
        server.SetLoginKey(WrongKey, {});
        break;
    }
    QVERIFY(end == TEnd::TakenOver || !server.HasSession());
    QVERIFY(server.SessionNumber() != number);
    // The key is released at once, its other bits kept, and nothing waiting is written after.
    QVERIFY(effects.Cancels >= 1);
    QCOMPARE(effects.Writes.back().Byte, uint8_t{0x20});
    QCOMPARE(effects.Writes.back().DueUs, effects.Now);
    // The old session's client is told.
    bool told = false;
    for (const auto& [to, datagram] : effects.Replies) {
        if (to == Operator) {
            if (const auto status = client.AcceptStatus(datagram)) {
                told = told || status->Event == TEvent::SessionEnded;
            }
        }
    }
    QVERIFY(told);
    // One line tells the end, why, and the session's key-downs.
    QCOMPARE(effects.Lines.count(TSessionServer::EndLine(number, Operator, why, 1, 0)), 1);
}

void Protocol2SessionTest::noticesGoOutAtOnce() {
    TFakeEffects effects;
    TSessionServer server(Config(), effects);
    TSessionClient client;
    QVERIFY(LogIn(server, effects, client, Operator));
    effects.State.Ready = false;
    server.Notify(TEvent::BoardGone);
    auto status = client.AcceptStatus(effects.Replies.back().second);
    QVERIFY(status && status->Event == TEvent::BoardGone && !status->BoardReady);
    QVERIFY(server.HasSession());
    server.Notify(TEvent::Stop);
    status = client.AcceptStatus(effects.Replies.back().second);
    QVERIFY(status && status->Event == TEvent::Stop);
    QVERIFY(!server.HasSession());
}

QTEST_GUILESS_MAIN(Protocol2SessionTest)
#include "tst_protocol2_session.moc"
