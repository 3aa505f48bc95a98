// SPDX-License-Identifier: MIT
// Protocol 2 through the keying service, over real loopback sockets (IPv4 and IPv6) and a fake board: logins,
// key edges written at their time, status answers and notices, datagrams that must never key, the settings, and
// the one keying client across both protocols; and how protocol 1's lines name peers of either family.

#include "KeyingServer.h"

#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "ProgramRun.h"
#include "SessionClient.h"
#include "UsbIoBoard.h"
#include "Wire.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <map>
#include <memory>

namespace {
const QString BoardLine = QStringLiteral("USB-IO Device VID=1352 PID=0120");

// The settings with %PORT% as a port of the system's choosing, free a moment ago: port 0 is refused as a setting, and
// the default port is every other test's too.
QString OnFreePort(QString ini) {
    return ini.replace(QStringLiteral("%PORT%"), QString::number(FreeUdpPort()));
}

QByteArray Bytes(const qz2::TBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::span<const uint8_t> Span(const QByteArray& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
}

bool HasIPv6Loopback() {
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

// The port-write reports the board was given, as J1 bytes.
QList<uint8_t> J1Writes(const FakeHidDevice& device) {
    QList<uint8_t> bytes;
    for (const QByteArray& report : device.writes())
        if (report.size() > 3 && report.at(1) == 0x20)
            bytes << static_cast<uint8_t>(report.at(3));
    return bytes;
}

// The last J1 byte the board was given; -1 before any.
int LastJ1(const FakeHidDevice& device) {
    const QList<uint8_t> bytes = J1Writes(device);
    return bytes.isEmpty() ? -1 : bytes.constLast();
}

// A protocol-2 client on one socket, as qzkey is.
class TClient2 {
public:
    TClient2(const QHostAddress& server, quint16 port, const QString& id)
        : FServer(server), FPort(port), FId(id.toUtf8()) {
        FSocket = std::make_unique<QUdpSocket>();
        FSocket->bind(server.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6
                                                                         : QHostAddress::LocalHost,
                      0);
        FClock.start();
    }

    // `welcomeMs`: how long a welcome is waited for once the proof is sent.
    bool Login(int welcomeMs = 5000) {
        const QByteArray challengeBytes = Exchange(Bytes(FSession.Hello()), 10000);
        const auto challenge = FSession.AcceptChallenge(Span(challengeBytes));
        if (!challenge)
            return false;
        qz2::TKey key{};
        if (!qz2::DeriveLoginKey(std::string_view(FId.constData(), static_cast<size_t>(FId.size())), challenge->Salt,
                                 challenge->OpsLimit, challenge->MemKiB, key))
            return false;
        const QByteArray welcome = Exchange(Bytes(FSession.Proof(*challenge, key)), welcomeMs);
        return FSession.AcceptWelcome(Span(welcome));
    }

    uint32_t NowMs() const { return static_cast<uint32_t>(FClock.elapsed()); }
    // Sends and waits for the status answer.
    std::optional<qz2::TStatusBody> Send(const qz2::TBytes& datagram) {
        return FSession.AcceptStatus(Span(Exchange(Bytes(datagram), 3000)));
    }
    std::optional<qz2::TStatusBody> Poll() { return Send(FSession.Poll(NowMs())); }
    // The next status that comes unasked.
    std::optional<qz2::TStatusBody> Notice(int timeoutMs = 3000) {
        if (!QTest::qWaitFor([this] { return FSocket->hasPendingDatagrams(); }, timeoutMs))
            return std::nullopt;
        return FSession.AcceptStatus(Span(FSocket->receiveDatagram().data()));
    }
    void SendRaw(const QByteArray& bytes) { FSocket->writeDatagram(bytes, FServer, FPort); }
    bool Pending() const { return FSocket->hasPendingDatagrams(); }
    // True when nothing came back within a moment.
    bool Unanswered(const QByteArray& bytes) {
        SendRaw(bytes);
        QTest::qWait(300);
        return !FSocket->hasPendingDatagrams();
    }
    QByteArray Exchange(const QByteArray& bytes, int timeoutMs) {
        while (FSocket->hasPendingDatagrams())
            FSocket->receiveDatagram();
        SendRaw(bytes);
        if (!QTest::qWaitFor([this] { return FSocket->hasPendingDatagrams(); }, timeoutMs))
            return {};
        return FSocket->receiveDatagram().data();
    }
    // Moves to a new socket, as a NAT's new port would.
    void Rebind() {
        FSocket = std::make_unique<QUdpSocket>();
        FSocket->bind(FServer.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6
                                                                          : QHostAddress::LocalHost,
                      0);
    }

    qz2::TSessionClient FSession;

private:
    QHostAddress FServer;
    quint16 FPort;
    QByteArray FId;
    std::unique_ptr<QUdpSocket> FSocket;
    QElapsedTimer FClock;
};
} // namespace

class TstKeyingServerProtocol2 : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void logsInKeysAndAnswers_data();
    void logsInKeysAndAnswers();
    void edgesKeepTheirSpacing();
    void neverKeys_data();
    void neverKeys();
    void rebindingKeepsTheSession();
    void settingsChooseTheProtocols_data();
    void settingsChooseTheProtocols();
    void oneKeyingClientAcrossProtocols();
    void boardGoneAndStopAreTold();
    void transmitTimeOutHolds();
    void startLineAndBindAddress_data();
    void startLineAndBindAddress();
    void bindThatIsNoAddressListensNowhere();
    void protocol1LinesNamePeers_data();
    void protocol1LinesNamePeers();
    void ipv4PeerIsOnePeerInEitherForm();

private:
    // Starts the service with `ini` as its settings file; waits until it listens and its key is there.
    void Start(const QString& ini);
    QHostAddress Loopback(bool ipv6) const { return ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost; }
    quint16 Port() const { return FServer->Udp->BoundPort(); }

    std::unique_ptr<QTemporaryDir> FDir;
    FakeHidBackend* FBackend = nullptr;
    ManualChangeSource* FSource = nullptr;
    std::shared_ptr<FakeHidDevice> FDevice;
    std::unique_ptr<UsbIoBoard> FBoard;
    std::unique_ptr<TKeyingServer> FServer;
    QStringList FLines;
};

void TstKeyingServerProtocol2::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    auto backend = std::make_unique<FakeHidBackend>();
    FBackend = backend.get();
    FDevice = FBackend->addDevice("/dev/hidraw0", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    auto source = std::make_unique<ManualChangeSource>();
    FSource = source.get();
    FBoard = std::make_unique<UsbIoBoard>(std::move(backend), std::move(source));
    FBoard->SetChoice(BoardLine);
    FServer = std::make_unique<TKeyingServer>();
    FServer->SetBoard(FBoard.get());
    // The least a client accepts, so that each test derives its key quickly.
    FServer->Protocol2->OpsLimit = qz2::MinOpsLimit;
    FServer->Protocol2->MemKiB = qz2::MinMemKiB;
    FLines.clear();
    connect(FServer.get(), &TKeyingServer::LogLine, this, [this](const QString& line) { FLines << line; });
    connect(FBoard.get(), &UsbIoBoard::ReadyChecked, FServer.get(), &TKeyingServer::BoardChecked);
}

void TstKeyingServerProtocol2::cleanup() {
    FServer.reset();
    FBoard.reset();
    FDevice.reset();
    FDir.reset();
}

void TstKeyingServerProtocol2::Start(const QString& ini) {
    const QString file = FDir->filePath(QStringLiteral("QzControlServer.ini"));
    QVERIFY(WriteText(file, OnFreePort(ini)));
    FServer->Load(file);
    QTRY_VERIFY_WITH_TIMEOUT(FServer->Active(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FServer->Protocol2->KeyReady(), 30000);
}

void TstKeyingServerProtocol2::logsInKeysAndAnswers_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addRow("IPv4") << false;
    QTest::addRow("IPv6") << true;
}

void TstKeyingServerProtocol2::logsInKeysAndAnswers() {
    QFETCH(bool, ipv6);
    if (ipv6 && !HasIPv6Loopback())
        QSKIP("this host has no IPv6 loopback");
    Start(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=0\n"));
    TClient2 client(Loopback(ipv6), Port(), QStringLiteral("abc"));
    QVERIFY(client.Login());
    QCOMPARE(client.FSession.GrantedPlayoutMs(), uint16_t{60});

    const auto polled = client.Poll();
    QVERIFY(polled);
    QVERIFY(polled->BoardReady);
    QCOMPARE(polled->LastCounter, uint64_t{1});
    QCOMPARE(polled->Event, qz2::TEvent::Answer);

    // A key-down, then a key-up 40 ms later, both ahead of time: each reaches the board, none late.
    const uint32_t now = client.NowMs();
    const std::array<qz2::TEdge, 2> edges{{{now, 0x81, 500}, {now + 40, 0x80, 0}}};
    const auto keyed = client.Send(client.FSession.Key(now, edges));
    QVERIFY(keyed);
    QCOMPARE(keyed->LastCounter, uint64_t{2});
    QTRY_COMPARE(J1Writes(*FDevice), (QList<uint8_t>{0x81, 0x80}));
    const auto after = client.Poll();
    QVERIFY(after);
    QCOMPARE(after->Written, uint8_t{0x80});
    QCOMPARE(after->LateEdges, uint32_t{0});

    // An edge sent 200 ms after its time, more than the playout delay, is written at once and counted.
    QTest::qWait(300);
    const uint32_t then = client.NowMs() - 200;
    const std::array<qz2::TEdge, 1> stale{{{then, 0x81, 300}}};
    const auto late = client.Send(client.FSession.Key(then, stale));
    QVERIFY(late);
    QCOMPARE(late->LateEdges, uint32_t{1});
    QTRY_COMPARE(LastJ1(*FDevice), 0x81);
    // No repeat follows: the hold runs out and the key goes up.
    QTRY_COMPARE_WITH_TIMEOUT(LastJ1(*FDevice), 0x80, 3000);
}

void TstKeyingServerProtocol2::edgesKeepTheirSpacing() {
    Start(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=0\n"));
    TClient2 client(QHostAddress::LocalHost, Port(), QStringLiteral("abc"));
    QVERIFY(client.Login());
    QVERIFY(client.Poll());
    // Six edges in one datagram, 100 ms apart: written each at its own time, not all on arrival.
    const uint32_t now = client.NowMs();
    std::vector<qz2::TEdge> edges;
    for (uint32_t i = 0; i < 6; ++i)
        edges.push_back({now + i * 100, static_cast<uint8_t>((i + 1) % 2), 400});
    QElapsedTimer sent;
    sent.start();
    QVERIFY(client.Send(client.FSession.Key(now, edges)));
    QTRY_COMPARE_WITH_TIMEOUT(J1Writes(*FDevice), (QList<uint8_t>{1, 0, 1, 0, 1, 0}), 5000);
    QVERIFY2(sent.elapsed() >= 500, "the last edge is written 500 ms after the first, not with it");
    QCOMPARE(FServer->Protocol2->Drops().Malformed, uint64_t{0});
}

void TstKeyingServerProtocol2::neverKeys_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"forged MAC", "replayed", "reordered replay", "truncated", "wrong session",
                             "server's own type", "proof with a wrong ID", "proof without a cookie"})
        QTest::addRow("%s", kind) << QString::fromLatin1(kind);
}

void TstKeyingServerProtocol2::neverKeys() {
    QFETCH(QString, kind);
    Start(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=0\n"));
    TClient2 client(QHostAddress::LocalHost, Port(), QStringLiteral("abc"));
    QVERIFY(client.Login());
    QVERIFY(client.Poll());
    const uint32_t now = client.NowMs();
    const std::array<qz2::TEdge, 1> down{{{now, 0x01, 300}}};
    const int before = FDevice->writeCount();

    QByteArray bad;
    if (kind == QLatin1String("forged MAC")) {
        bad = Bytes(client.FSession.Key(now, down));
        bad[bad.size() - 1] = static_cast<char>(bad.at(bad.size() - 1) ^ 0x01);
    } else if (kind == QLatin1String("replayed") || kind == QLatin1String("reordered replay")) {
        // A key-up taken, then a recorded key-down sent again.
        const QByteArray recorded = Bytes(client.FSession.Key(now, down));
        const std::array<qz2::TEdge, 1> up{{{now + 20, 0x00, 0}}};
        const QByteArray later = Bytes(client.FSession.Key(now + 20, up));
        if (kind == QLatin1String("replayed")) {
            QVERIFY(client.FSession.AcceptStatus(Span(client.Exchange(recorded, 3000))));
            QVERIFY(client.FSession.AcceptStatus(Span(client.Exchange(later, 3000))));
        } else {
            QVERIFY(client.FSession.AcceptStatus(Span(client.Exchange(later, 3000))));
            QVERIFY(client.FSession.AcceptStatus(Span(client.Exchange(recorded, 3000))));
        }
        QTRY_COMPARE(LastJ1(*FDevice), 0x00);
        const int written = FDevice->writeCount();
        const uint64_t replayed = FServer->Protocol2->Drops().Replayed;
        client.SendRaw(recorded);
        // Once it is counted as a replay it has been handled: nothing written, nothing answered.
        QTRY_VERIFY(FServer->Protocol2->Drops().Replayed > replayed);
        QVERIFY(!client.Pending());
        QCOMPARE(FDevice->writeCount(), written);
        return;
    } else if (kind == QLatin1String("truncated")) {
        bad = Bytes(client.FSession.Key(now, down)).chopped(1);
    } else if (kind == QLatin1String("wrong session")) {
        bad = Bytes(qz2::EncodeKey(client.FSession.Session() ^ 1u, 99, now, down, qz2::TKey{}));
    } else if (kind == QLatin1String("server's own type")) {
        bad = Bytes(qz2::EncodeStatus(client.FSession.Session(), 99, {}, qz2::TKey{}));
    } else if (kind == QLatin1String("proof with a wrong ID")) {
        TClient2 guesser(QHostAddress::LocalHost, Port(), QStringLiteral("abd"));
        // Not waited for in vain: once the server has counted the bad proof, a welcome would be waiting already.
        QVERIFY(!guesser.Login(300));
        QTRY_COMPARE(FServer->Protocol2->Drops().BadProof, uint64_t{1});
        QVERIFY(!guesser.Pending());
        QVERIFY(FServer->Protocol2->HasSession());
        QCOMPARE(FDevice->writeCount(), before);
        return;
    } else if (kind == QLatin1String("proof without a cookie")) {
        qz2::TProof proof;
        proof.Session = 1;
        bad = Bytes(qz2::EncodeProof(proof, qz2::TKey{}));
    }
    const auto dropped = [this] {
        const qz2::TDropCounts d = FServer->Protocol2->Drops();
        return d.Malformed + d.Held + d.BadCookie + d.BadProof + d.UnknownSession + d.BadMac + d.Replayed;
    };
    const uint64_t droppedBefore = dropped();
    client.SendRaw(bad);
    // Once it is counted as dropped it has been handled: nothing written, nothing answered.
    QTRY_VERIFY(dropped() > droppedBefore);
    QVERIFY(!client.Pending());
    QCOMPARE(FDevice->writeCount(), before);
    // The real session goes on.
    const auto status = client.Poll();
    QVERIFY(status);
    QCOMPARE(status->Written & 1, 0);
}

void TstKeyingServerProtocol2::rebindingKeepsTheSession() {
    Start(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=0\n"));
    TClient2 client(QHostAddress::LocalHost, Port(), QStringLiteral("abc"));
    QVERIFY(client.Login());
    QVERIFY(client.Poll());
    client.Rebind();
    // From the new port the session's datagrams key, and the answers follow it there.
    const uint32_t now = client.NowMs();
    const std::array<qz2::TEdge, 1> down{{{now, 0x01, 300}}};
    const auto status = client.Send(client.FSession.Key(now, down));
    QVERIFY(status);
    QTRY_COMPARE(LastJ1(*FDevice), 0x01);
    QVERIFY(FServer->Protocol2->HasSession());
}

void TstKeyingServerProtocol2::settingsChooseTheProtocols_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("protocol1Answered");
    QTest::addColumn<bool>("protocol2Answered");
    QTest::addRow("both by default") << QString() << true << true;
    QTest::addRow("protocol 2 only") << QStringLiteral("[Protocol2]\nOnly=1\n") << false << true;
    QTest::addRow("protocol 2 off") << QStringLiteral("[Protocol2]\nEnabled=0\n") << true << false;
    QTest::addRow("only, but off") << QStringLiteral("[Protocol2]\nEnabled=0\nOnly=1\n") << true << false;
}

void TstKeyingServerProtocol2::settingsChooseTheProtocols() {
    QFETCH(QString, section);
    QFETCH(bool, protocol1Answered);
    QFETCH(bool, protocol2Answered);
    const QString file = FDir->filePath(QStringLiteral("QzControlServer.ini"));
    QVERIFY(WriteText(file, OnFreePort(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n") + section)));
    FServer->Load(file);
    QTRY_VERIFY_WITH_TIMEOUT(FServer->Active(), 10000);
    if (protocol2Answered)
        QTRY_VERIFY_WITH_TIMEOUT(FServer->Protocol2->KeyReady(), 30000);

    TClient2 client(QHostAddress::LocalHost, Port(), QStringLiteral("abc"));
    QCOMPARE(client.Exchange("abc", 1000) == "OK", protocol1Answered);
    QCOMPARE(FServer->Protocol1Dropped(), protocol1Answered ? quint64{0} : quint64{1});
    if (protocol2Answered) {
        QVERIFY(client.Login());
    } else {
        // The hello is a protocol-1 handshake then, and a wrong ID.
        QCOMPARE(client.Exchange(Bytes(client.FSession.Hello()), 1000), QByteArray("NO"));
    }
}

void TstKeyingServerProtocol2::oneKeyingClientAcrossProtocols() {
    Start(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=0\n"));
    QUdpSocket old;
    QVERIFY(old.bind(QHostAddress::LocalHost, 0));
    old.writeDatagram("abc", QHostAddress::LocalHost, Port());
    QVERIFY(QTest::qWaitFor([&] { return old.hasPendingDatagrams(); }, 3000));
    QCOMPARE(old.receiveDatagram().data(), QByteArray("OK"));
    old.writeDatagram(QByteArray(1, '\x01'), QHostAddress::LocalHost, Port());
    QTRY_COMPARE(LastJ1(*FDevice), 0x01);

    // A protocol-2 login takes the key: the protocol-1 client is told "STOP" and its key goes up.
    TClient2 client(QHostAddress::LocalHost, Port(), QStringLiteral("abc"));
    QVERIFY(client.Login());
    QVERIFY(QTest::qWaitFor([&] { return old.hasPendingDatagrams(); }, 3000));
    QCOMPARE(old.receiveDatagram().data(), QByteArray("STOP"));
    QCOMPARE(LastJ1(*FDevice), 0x00);
    QVERIFY(!FServer->Keying.ID_confirm);
    // Its one-byte datagrams no longer key.
    const int written = FDevice->writeCount();
    old.writeDatagram(QByteArray(1, '\x01'), QHostAddress::LocalHost, Port());
    QVERIFY(QTest::qWaitFor([&] { return old.hasPendingDatagrams(); }, 3000));
    QCOMPARE(old.receiveDatagram().data(), QByteArray("NO"));
    QCOMPARE(FDevice->writeCount(), written);

    // A protocol-1 login takes it back: the protocol-2 session ends and its client is told.
    old.writeDatagram("abc", QHostAddress::LocalHost, Port());
    QVERIFY(QTest::qWaitFor([&] { return old.hasPendingDatagrams(); }, 3000));
    QCOMPARE(old.receiveDatagram().data(), QByteArray("OK"));
    const auto notice = client.Notice();
    QVERIFY(notice);
    QCOMPARE(notice->Event, qz2::TEvent::SessionEnded);
    QVERIFY(!FServer->Protocol2->HasSession());
}

void TstKeyingServerProtocol2::boardGoneAndStopAreTold() {
    Start(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=0\n"));
    TClient2 client(QHostAddress::LocalHost, Port(), QStringLiteral("abc"));
    QVERIFY(client.Login());
    QVERIFY(client.Poll());

    // A failing write is told at once.
    FDevice->failWrites(EIO);
    const std::array<qz2::TEdge, 1> down{{{client.NowMs(), 0x01, 300}}};
    client.SendRaw(Bytes(client.FSession.Key(client.NowMs(), down)));
    std::optional<qz2::TStatusBody> notice;
    QVERIFY(QTest::qWaitFor(
        [&] {
            notice = client.Notice(100);
            return notice && notice->Event == qz2::TEvent::WriteFailed;
        },
        5000));
    FDevice->failWrites(0);

    // The board going away is told at once.
    FBackend->removeDevice("/dev/hidraw0");
    FSource->fire();
    QVERIFY(QTest::qWaitFor(
        [&] {
            notice = client.Notice(100);
            return notice && notice->Event == qz2::TEvent::BoardGone;
        },
        5000));
    QVERIFY(!notice->BoardReady);

    // At the end, the client hears that the server stops.
    FServer->Finish();
    notice = client.Notice();
    QVERIFY(notice);
    QCOMPARE(notice->Event, qz2::TEvent::Stop);
}

void TstKeyingServerProtocol2::transmitTimeOutHolds() {
    Start(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=1\n"));
    TClient2 client(QHostAddress::LocalHost, Port(), QStringLiteral("abc"));
    QVERIFY(client.Login());
    QVERIFY(client.Poll());
    // A key held down with repeats: after the time-out the key goes up, and repeats do not take it down again.
    QElapsedTimer held;
    held.start();
    std::optional<qz2::TStatusBody> status;
    while (held.elapsed() < 1600) {
        const uint32_t now = client.NowMs();
        const std::array<qz2::TEdge, 1> down{{{now, 0x01, 500}}};
        status = client.Send(client.FSession.Key(now, down));
        QTest::qWait(100);
    }
    QVERIFY(status);
    QVERIFY(status->TimeOutFired);
    QCOMPARE(status->Written & 1, 0);
    QCOMPARE(LastJ1(*FDevice) & 1, 0);
    // A key-up ends it; the next key-down keys again.
    uint32_t now = client.NowMs();
    const std::array<qz2::TEdge, 2> upDown{{{now, 0x00, 0}, {now + 20, 0x01, 500}}};
    QVERIFY(client.Send(client.FSession.Key(now, upDown)));
    QTRY_COMPARE(LastJ1(*FDevice), 0x01);
}

void TstKeyingServerProtocol2::startLineAndBindAddress_data() {
    QTest::addColumn<QString>("bind");
    QTest::addColumn<bool>("ipv4Answered");
    QTest::addColumn<bool>("ipv6Answered");
    QTest::addColumn<QString>("named");
    QTest::addRow("all") << QString() << true << true << QStringLiteral("127.0.0.1");
    QTest::addRow("IPv4 loopback") << QStringLiteral("127.0.0.1") << true << false << QStringLiteral("127.0.0.1");
    QTest::addRow("IPv6 loopback") << QStringLiteral("::1") << false << true << QStringLiteral("[::1]");
}

void TstKeyingServerProtocol2::startLineAndBindAddress() {
    QFETCH(QString, bind);
    QFETCH(bool, ipv4Answered);
    QFETCH(bool, ipv6Answered);
    QFETCH(QString, named);
    const bool ipv6 = HasIPv6Loopback();
    if (!ipv6 && bind == QLatin1String("::1"))
        QSKIP("this host has no IPv6 loopback");
    const QString file = FDir->filePath(QStringLiteral("QzControlServer.ini"));
    QVERIFY(WriteText(file, OnFreePort(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\nBind=%1\n").arg(bind))));
    FServer->Load(file);
    QTRY_VERIFY_WITH_TIMEOUT(FServer->Active(), 10000);
    // One line names the port it really listens on and its addresses.
    const QStringList started = FLines.filter(QStringLiteral("起動しました"));
    QCOMPARE(started.size(), 1);
    QVERIFY2(started.first().contains(QStringLiteral("ポート %1").arg(Port())), qPrintable(started.first()));
    const QString addresses = started.first().section(QStringLiteral(": "), 1).chopped(1);
    QVERIFY2(addresses.split(QStringLiteral(", ")).contains(named), qPrintable(started.first()));
    if (!bind.isEmpty())
        QCOMPARE(addresses, named);

    for (const bool family : {false, true}) {
        if (family && !ipv6)
            continue;
        QUdpSocket client;
        QVERIFY(client.bind(Loopback(family), 0));
        client.writeDatagram("abc", Loopback(family), Port());
        const bool answered = QTest::qWaitFor([&] { return client.hasPendingDatagrams(); }, 500);
        QCOMPARE(answered, family ? ipv6Answered : ipv4Answered);
        if (answered)
            QCOMPARE(client.receiveDatagram().data(), QByteArray("OK"));
    }
}

void TstKeyingServerProtocol2::bindThatIsNoAddressListensNowhere() {
    const QString file = FDir->filePath(QStringLiteral("QzControlServer.ini"));
    QVERIFY(WriteText(file, OnFreePort(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\nBind=lan0\n"))));
    FServer->Load(file);
    QTRY_VERIFY(FBoard->Ready());
    QTest::qWait(200);
    QVERIFY(!FServer->Udp->Bound());
    QVERIFY(!FServer->Active());
    QVERIFY(FLines.contains(TKeyingServer::BindInvalidLine(QStringLiteral("lan0"))));
}

namespace {
// A protocol-1 client's socket: sends to `to`, from `from`.
struct TClient1 {
    // An empty `from` is a socket of both families.
    TClient1(const QString& from, const QHostAddress& to, quint16 port) : To(to), Port(port) {
        Bound = Socket.bind(from.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(from), 0);
    }
    QByteArray Exchange(const QByteArray& bytes) {
        while (Socket.hasPendingDatagrams())
            Socket.receiveDatagram();
        Socket.writeDatagram(bytes, To, Port);
        if (!QTest::qWaitFor([this] { return Socket.hasPendingDatagrams(); }, 3000))
            return {};
        return Socket.receiveDatagram().data();
    }
    quint16 Local() const { return Socket.localPort(); }

    QUdpSocket Socket;
    QHostAddress To;
    quint16 Port;
    bool Bound = false;
};
} // namespace

void TstKeyingServerProtocol2::protocol1LinesNamePeers_data() {
    QTest::addColumn<QString>("bind");
    QTest::addColumn<QString>("from");    // the client's socket address
    QTest::addColumn<QString>("to");      // where it sends
    QTest::addColumn<QString>("address"); // the client as the hold line names it
    QTest::addColumn<QString>("shown");   // and as the lines with a port name it
    QTest::addRow("IPv4, both families") << QString() << "127.0.0.1"
                                         << "127.0.0.1"
                                         << "127.0.0.1"
                                         << "127.0.0.1";
    QTest::addRow("IPv4, IPv4 only") << "127.0.0.1"
                                     << "127.0.0.1"
                                     << "127.0.0.1"
                                     << "127.0.0.1"
                                     << "127.0.0.1";
    QTest::addRow("IPv4-mapped, from an IPv6 socket") << QString() << QString() << "::ffff:127.0.0.1"
                                                      << "127.0.0.1"
                                                      << "127.0.0.1";
    QTest::addRow("IPv6, both families") << QString() << "::1"
                                         << "::1"
                                         << "::1"
                                         << "[::1]";
    QTest::addRow("IPv6, IPv6 only") << "::1"
                                     << "::1"
                                     << "::1"
                                     << "::1"
                                     << "[::1]";
}

// Every protocol-1 line that names a peer names an IPv4 one as a.b.c.d:port, as it always has, and an IPv6 one as
// [address]:port; the hold table knows an IPv4 peer by its plain address.
void TstKeyingServerProtocol2::protocol1LinesNamePeers() {
    QFETCH(QString, bind);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, address);
    QFETCH(QString, shown);
    if ((from.isEmpty() || from.contains(u':')) && !HasIPv6Loopback())
        QSKIP("this host has no IPv6 loopback");
    Start(QStringLiteral("[SERVER]\nPort=0\nID=abc\nBind=%1\n[TxTimeOut]\nTime(S)=0\n").arg(bind));
    const auto peer = [&](const TClient1& client) { return QStringLiteral("%1:%2").arg(shown).arg(client.Local()); };

    TClient1 first(from, QHostAddress(to), Port());
    QVERIFY(first.Bound);
    QCOMPARE(first.Exchange("abc"), QByteArray("OK"));
    QCOMPARE(FLines.last(), QStringLiteral("IDが一致しました（%1）").arg(peer(first)));
    first.Socket.writeDatagram(QByteArray(1, '\x01'), first.To, first.Port);
    QTRY_COMPARE(LastJ1(*FDevice), 0x01);

    // Another port takes the session over; the first one's key goes up.
    TClient1 second(from, QHostAddress(to), Port());
    QCOMPARE(second.Exchange("abc"), QByteArray("OK"));
    QVERIFY2(FLines.contains(QStringLiteral("%1 が %2 の接続を引き継ぎました").arg(peer(second), peer(first))),
             qPrintable(FLines.join(u'\n')));
    const QString summary = QStringLiteral("%1 の接続: キーダウン 1 回、合計 ").arg(peer(first));
    QVERIFY(std::any_of(FLines.begin(), FLines.end(), [&](const QString& line) { return line.startsWith(summary); }));
    QCOMPARE(LastJ1(*FDevice), 0x00);

    // A wrong ID from the session's peer ends it.
    QCOMPARE(second.Exchange("abd"), QByteArray("NO"));
    QVERIFY(FLines.contains(QStringLiteral("IDが違うため、%1 の接続を終了しました").arg(peer(second))));

    // Wrong IDs from one more port put the address on hold, under its plain form, once.
    TClient1 guesser(from, QHostAddress(to), Port());
    for (int i = 0; i < THandshakeHolds::MaxMisses; ++i)
        guesser.Exchange("abd");
    QVERIFY(FServer->Keying.Holds.IsHeld(address));
    QCOMPARE(FLines.count(QStringLiteral("%1 からの接続を一時的に受け付けません（IDの誤りが続いたため）").arg(address)),
             1);

    // At the end the peer that logged in last is told "STOP", and the log says where it went. (The operator's
    // address still gets its login through the hold.)
    QCOMPARE(second.Exchange("abc"), QByteArray("OK"));
    FServer->Finish();
    QVERIFY(FLines.contains(QStringLiteral("終了するため、%1 の接続を終了しました").arg(peer(second))));
    QCOMPARE(FLines.last(), QStringLiteral("STOP を %1 に送信しました").arg(peer(second)));
    QVERIFY(QTest::qWaitFor([&] { return second.Socket.hasPendingDatagrams(); }, 3000));
    QCOMPARE(second.Socket.receiveDatagram().data(), QByteArray("STOP"));
}

// An IPv4 client of the socket of both families, which the kernel names ::ffff:a.b.c.d, is one peer under a.b.c.d:
// its login holds for its key bytes, and its wrong IDs count towards one hold.
void TstKeyingServerProtocol2::ipv4PeerIsOnePeerInEitherForm() {
    Start(QStringLiteral("[SERVER]\nPort=0\nID=abc\n[TxTimeOut]\nTime(S)=0\n"));
    TClient1 client(QStringLiteral("127.0.0.1"), QHostAddress::LocalHost, Port());
    QVERIFY(client.Bound);
    QCOMPARE(client.Exchange("abc"), QByteArray("OK"));
    QCOMPARE(FLines.last(), QStringLiteral("IDが一致しました（127.0.0.1:%1）").arg(client.Local()));
    client.Socket.writeDatagram(QByteArray(1, '\x01'), QHostAddress::LocalHost, Port());
    QTRY_COMPARE(LastJ1(*FDevice), 0x01);

    TClient1 guesser(QStringLiteral("127.0.0.1"), QHostAddress::LocalHost, Port());
    for (int i = 0; i < THandshakeHolds::MaxMisses; ++i) {
        QCOMPARE(guesser.Exchange("abd"), QByteArray("NO"));
    }
    QVERIFY(FServer->Keying.Holds.IsHeld(QStringLiteral("127.0.0.1")));
    QCOMPARE(FServer->Keying.Holds.Size(), 1);
}

QTEST_GUILESS_MAIN(TstKeyingServerProtocol2)
#include "tst_keyingserver_protocol2.moc"
