// SPDX-License-Identifier: MIT
// The client's socket side against a stand-in server on loopback: the handshake and its answers, the datagrams
// of a keying run with their absolute deadlines, "STOP" in the middle of a run and an interruption, both of which
// release a held key first.

#include "KeyClient.h"
#include "LoopbackServer.h"
#include "LoopbackServer2.h"

#include <QTest>

#include <QUdpSocket>

#include <algorithm>
#include <thread>

using TStatus = TKeyClient::TStatus;
Q_DECLARE_METATYPE(TKeyClient::TStatus)
Q_DECLARE_METATYPE(qz2::TEvent)

namespace {
const QHostAddress Loopback(QHostAddress::LocalHost);
constexpr int LongWaitMs = 20000;
} // namespace

class KeyClientTest : public QObject {
    Q_OBJECT

private slots:
    void login_data();
    void login();
    void playSendsEveryDatagramOnItsDeadline();
    void stopEndsTheRunAndReleasesTheKey();
    void interruptionReleasesTheKey();
    void refusedPortIsToldFromATimeOut();
    void forgottenClientLogsInAgain_data();
    void forgottenClientLogsInAgain();
    void forgottenClientWhoseLoginFails();
    void idFromFile_data();
    void idFromFile();
    void resolve_data();
    void resolve();
    void splitHostPort_data();
    void splitHostPort();
    void login2_data();
    void login2();
    void play2KeysAndIsAnswered();
    void play2EndsAtOnce_data();
    void play2EndsAtOnce();
    void status2();
};

void KeyClientTest::login_data() {
    QTest::addColumn<QByteArray>("serverId");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<TStatus>("status");

    QTest::addRow("matching ID") << QByteArray("JR1ZZZ") << false << QByteArray("JR1ZZZ") << TStatus::Ok;
    QTest::addRow("wrong ID") << QByteArray("JR1ZZZ") << false << QByteArray("jr1zzz") << TStatus::No;
    QTest::addRow("empty ID matches an empty ID") << QByteArray() << false << QByteArray() << TStatus::Ok;
    QTest::addRow("no answer") << QByteArray("JR1ZZZ") << true << QByteArray("JR1ZZZ") << TStatus::NoAnswer;
}

void KeyClientTest::login() {
    QFETCH(QByteArray, serverId);
    QFETCH(bool, silent);
    QFETCH(QByteArray, id);
    QFETCH(TStatus, status);

    TLoopbackServer server({serverId, silent});
    QVERIFY(server.Port() != 0);
    TKeyClient client(Loopback, server.Port());
    QVERIFY(client.Open());
    const TKeyClient::TLoginResult result = client.Login(id, silent ? 300 : LongWaitMs);
    QCOMPARE(result.Status, status);
    if (status == TStatus::Ok || status == TStatus::No) {
        QVERIFY(result.RoundTripNs > 0);
    }
    // The handshake is the ID's bytes exactly, one datagram, sent once.
    QCOMPARE(server.Received(), std::vector<QByteArray>{id});
}

void KeyClientTest::playSendsEveryDatagramOnItsDeadline() {
    TLoopbackServer server({"ID"});
    TKeyClient client(Loopback, server.Port());
    QVERIFY(client.Open());
    QCOMPARE(client.Login("ID", LongWaitMs).Status, TStatus::Ok);

    const std::vector<TKeySend> schedule = KeySchedule({{0, 25'000}, {40'000, 100'000}}, 20'000, 0x80);
    std::vector<TSendRecord> record;
    const int64_t start = MonotonicNs();
    const TKeyClient::TPlayResult result = client.Play(schedule, start, &record);
    QCOMPARE(result.Status, TStatus::Ok);
    QVERIFY(!result.Released);

    QVERIFY(server.WaitForKeys(int(schedule.size())));
    QByteArray expected;
    for (const TKeySend& send : schedule) {
        expected.append(static_cast<char>(send.Byte));
    }
    QCOMPARE(server.Keys(), expected);
    // Each datagram is due at the start plus its own offset (absolute, so lateness never adds up) and never
    // goes out before it is due.
    QCOMPARE(record.size(), schedule.size());
    for (size_t i = 0; i < schedule.size(); ++i) {
        QCOMPARE(record[i].DueNs, start + schedule[i].AtUs * 1000);
        QVERIFY(record[i].SentNs >= record[i].DueNs);
        QCOMPARE(record[i].Byte, schedule[i].Byte);
    }
}

void KeyClientTest::stopEndsTheRunAndReleasesTheKey() {
    TLoopbackServer server({"ID", false, 2});
    TKeyClient client(Loopback, server.Port());
    QVERIFY(client.Open());
    QList<QByteArray> heard;
    client.OnServerDatagram = [&](const QByteArray& datagram) { heard << datagram; };
    QCOMPARE(client.Login("ID", LongWaitMs).Status, TStatus::Ok);

    // Held for a minute with repeats every 10 ms: "STOP" after the second datagram must end it long before.
    const TKeyClient::TPlayResult result = client.Play(KeySchedule({{0, 60'000'000}}, 10'000, 0x40), MonotonicNs());
    QCOMPARE(result.Status, TStatus::Stopped);
    QVERIFY(result.Released);
    QCOMPARE(heard, QList<QByteArray>{"STOP"});
    QVERIFY(server.WaitForKeys(3));
    // The release is the last datagram sent; repeats sent before it may still be all the server has read.
    QTRY_COMPARE_WITH_TIMEOUT(server.Keys().back(), '\x40', 10000);
}

void KeyClientTest::interruptionReleasesTheKey() {
    TLoopbackServer server({"ID"});
    std::atomic<bool> interrupted{false};
    TKeyClient client(Loopback, server.Port(), &interrupted);
    QVERIFY(client.Open());
    QCOMPARE(client.Login("ID", LongWaitMs).Status, TStatus::Ok);

    std::thread interrupter([&] {
        if (server.WaitForKeys(2)) {
            interrupted.store(true);
        }
    });
    const TKeyClient::TPlayResult result = client.Play(KeySchedule({{0, 60'000'000}}, 10'000), MonotonicNs());
    interrupter.join();
    QCOMPARE(result.Status, TStatus::Interrupted);
    QVERIFY(result.Released);
    QVERIFY(server.WaitForKeys(3));
    // The release is the last datagram sent; repeats sent before it may still be all the server has read.
    QTRY_COMPARE_WITH_TIMEOUT(server.Keys().back(), '\x00', 10000);
    const QByteArray keys = server.Keys();
    QVERIFY(keys.size() >= 3);
    QVERIFY(keys.chopped(1).count('\x01') == keys.size() - 1);
}

// A port on loopback that nothing listens on: the kernel answers with ICMP port unreachable.
static quint16 ClosedPort() {
    QUdpSocket socket;
    return socket.bind(QHostAddress::LocalHost, 0) ? socket.localPort() : 0;
}

void KeyClientTest::refusedPortIsToldFromATimeOut() {
    const quint16 port = ClosedPort();
    QVERIFY(port != 0);
    TKeyClient client(Loopback, port);
    QVERIFY(client.Open());
    // Long enough that a time-out would take the test's whole budget: the refusal must end the wait.
    const int64_t start = MonotonicNs();
    QCOMPARE(client.Login("ID", 120'000).Status, TStatus::Refused);
    QVERIFY(MonotonicNs() - start < int64_t{60} * 1'000'000'000);
}

void KeyClientTest::forgottenClientLogsInAgain_data() {
    QTest::addColumn<bool>("lateNo");
    QTest::addRow("answers in order") << false;
    // The "NO" to a key byte sent before the client heard the first one reaches it after it has sent its ID.
    QTest::addRow("a late NO on its way") << true;
}

void KeyClientTest::forgottenClientLogsInAgain() {
    QFETCH(bool, lateNo);
    TLoopbackServer server({"ID", false, 0, 2, {}, lateNo});
    TKeyClient client(Loopback, server.Port());
    QVERIFY(client.Open());
    QStringList notices;
    QList<QByteArray> heard;
    client.OnNotice = [&](const QString& text) { notices << text; };
    client.OnServerDatagram = [&](const QByteArray& datagram) { heard << datagram; };
    QCOMPARE(client.Login("ID", LongWaitMs).Status, TStatus::Ok);

    // Held for 400 ms with repeats every 20 ms; the server forgets the client after the second byte and answers
    // the third with "NO".
    const TKeyClient::TPlayResult result = client.Play(KeySchedule({{0, 400'000}}, 20'000, 0x10), MonotonicNs());
    QCOMPARE(result.Status, TStatus::Ok);
    QVERIFY(heard.isEmpty());
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.constFirst().contains(QStringLiteral("re-sent the key state")), qPrintable(notices.join('\n')));

    QTRY_COMPARE_WITH_TIMEOUT(server.Received().back(), QByteArray("\x10"), LongWaitMs);
    const std::vector<QByteArray> received = server.Received();
    QCOMPARE(std::count(received.begin(), received.end(), QByteArray("ID")), 2);
    // After the new login the key state comes first, then the run goes on to its key-up.
    const auto login = std::find(received.begin() + 1, received.end(), QByteArray("ID"));
    QVERIFY(login + 1 != received.end());
    QCOMPARE(*(login + 1), QByteArray("\x11"));
}

void KeyClientTest::forgottenClientWhoseLoginFails() {
    TLoopbackServer server({"ID", false, 0, 2, "another ID"});
    TKeyClient client(Loopback, server.Port());
    QVERIFY(client.Open());
    QCOMPARE(client.Login("ID", LongWaitMs).Status, TStatus::Ok);

    const TKeyClient::TPlayResult result = client.Play(KeySchedule({{0, 60'000'000}}, 20'000), MonotonicNs());
    QCOMPARE(result.Status, TStatus::LoggedOut);
    // Nothing more goes to a server that no longer knows us: a one-byte release would be one more wrong ID.
    QVERIFY(!result.Released);
    QTest::qWait(100);
    const std::vector<QByteArray> received = server.Received();
    QCOMPARE(received.back(), QByteArray("ID"));
}

void KeyClientTest::idFromFile_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("id");
    QTest::addRow("line with a newline") << QByteArray("JR1 secret\n") << QByteArray("JR1 secret");
    QTest::addRow("no newline") << QByteArray("JR1") << QByteArray("JR1");
    QTest::addRow("CR LF") << QByteArray("JR1\r\nrest\n") << QByteArray("JR1");
    QTest::addRow("blanks kept") << QByteArray(" JR1 \n") << QByteArray(" JR1 ");
    QTest::addRow("empty file") << QByteArray() << QByteArray();
    QTest::addRow("empty first line") << QByteArray("\nJR1\n") << QByteArray();
    QTest::addRow("UTF-8 kept as bytes") << QByteArray("\xe5\xb1\x80\n") << QByteArray("\xe5\xb1\x80");
}

void KeyClientTest::idFromFile() {
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, id);
    QCOMPARE(IdFromFileContents(contents), id);
}

void KeyClientTest::resolve_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("address");
    QTest::addRow("dotted decimal") << "127.0.0.1"
                                    << "127.0.0.1";
    QTest::addRow("name") << "localhost"
                          << "127.0.0.1";
    QTest::addRow("IPv6 address") << "::1"
                                  << "::1";
    QTest::addRow("name that does not resolve") << "no-such-host.invalid" << QString();
}

void KeyClientTest::resolve() {
    QFETCH(QString, host);
    QFETCH(QString, address);
    const QHostAddress resolved = ResolveHost(host);
    QCOMPARE(resolved.isNull() ? QString() : resolved.toString(), address);
}

void KeyClientTest::splitHostPort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addRow("name") << "rig.example.net" << true << "rig.example.net" << 0;
    QTest::addRow("name and port") << "rig.example.net:50010" << true << "rig.example.net" << 50010;
    QTest::addRow("IPv4 and port") << "192.0.2.1:4464" << true << "192.0.2.1" << 4464;
    QTest::addRow("bare IPv6") << "2001:db8::1" << true << "2001:db8::1" << 0;
    QTest::addRow("IPv6 in brackets") << "[::1]" << true << "::1" << 0;
    QTest::addRow("IPv6 in brackets and port") << "[::1]:50004" << true << "::1" << 50004;
    QTest::addRow("port 0") << "[::1]:0" << false << QString() << 0;
    QTest::addRow("port too large") << "host:65536" << false << QString() << 0;
    QTest::addRow("no port after the colon") << "[::1]:" << false << QString() << 0;
    QTest::addRow("unclosed bracket") << "[::1:50004" << false << QString() << 0;
    QTest::addRow("IPv4 in brackets") << "[127.0.0.1]:1" << false << QString() << 0;
    QTest::addRow("text after the bracket") << "[::1]x" << false << QString() << 0;
}

void KeyClientTest::splitHostPort() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString gotHost;
    quint16 gotPort = 0;
    QCOMPARE(SplitHostPort(text, gotHost, gotPort), valid);
    if (valid) {
        QCOMPARE(gotHost, host);
        QCOMPARE(int(gotPort), port);
    }
}

void KeyClientTest::login2_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<bool>("protocolOneServer");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<TStatus>("status");
    QTest::addRow("right ID over IPv4") << false << false << QByteArray("JR1ZZZ") << TStatus::Ok;
    QTest::addRow("right ID over IPv6") << true << false << QByteArray("JR1ZZZ") << TStatus::Ok;
    QTest::addRow("wrong ID") << false << false << QByteArray("JR1ZZZ-") << TStatus::No;
    QTest::addRow("a server of protocol 1 only") << false << true << QByteArray("JR1ZZZ") << TStatus::NotProtocol2;
}

void KeyClientTest::login2() {
    QFETCH(bool, ipv6);
    QFETCH(bool, protocolOneServer);
    QFETCH(QByteArray, id);
    QFETCH(TStatus, status);
    const QHostAddress address(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    std::unique_ptr<TLoopbackServer> one;
    std::unique_ptr<TLoopbackServer2> two;
    quint16 port = 0;
    if (protocolOneServer) {
        one = std::make_unique<TLoopbackServer>(TLoopbackServer::TOptions{"JR1ZZZ"});
        port = one->Port();
    } else {
        two = std::make_unique<TLoopbackServer2>(TLoopbackServer2::TOptions{"JR1ZZZ", address});
        port = two->Port();
    }
    QVERIFY(port != 0);
    TKeyClient client(address, port);
    QVERIFY(client.Open());
    const TKeyClient::TLoginResult result = client.Login2(id, status == TStatus::No ? 1000 : LongWaitMs);
    QCOMPARE(result.Status, status);
    if (two) {
        QCOMPARE(two->Sessions(), status == TStatus::Ok ? 1 : 0);
    }
}

void KeyClientTest::play2KeysAndIsAnswered() {
    TLoopbackServer2 server({"ID"});
    TKeyClient client(Loopback, server.Port());
    QVERIFY(client.Open());
    QCOMPARE(client.Login2("ID", LongWaitMs, 20).Status, TStatus::Ok);
    QCOMPARE(client.WarmUp2(5, 2000).Status, TStatus::Ok);

    const std::vector<TKeySend> schedule = KeySchedule({{0, 50'000}, {80'000, 110'000}}, 20'000, 0x40);
    std::vector<TSendRecord> record;
    const TKeyClient::TPlayResult result = client.Play2(schedule, MonotonicNs(), 20'000, &record);
    QCOMPARE(result.Status, TStatus::Ok);
    QVERIFY(!result.Released);
    // Every edge reached the board once, in order, although most datagrams carried the edges before them too.
    QByteArray expected;
    for (const TKeySend& send : schedule) {
        expected.append(char(send.Byte));
    }
    QCOMPARE(server.Writes(), expected);
    QCOMPARE(record.size(), schedule.size());
    // The last answer acknowledges the last datagram and says where the board stands.
    QVERIFY(result.LastStatus);
    QVERIFY(result.LastStatus->BoardReady);
    QCOMPARE(result.LastStatus->Written, uint8_t{0x40});
}

void KeyClientTest::play2EndsAtOnce_data() {
    QTest::addColumn<bool>("boardReady");
    QTest::addColumn<qz2::TEvent>("notice");
    QTest::addColumn<TStatus>("status");
    QTest::addColumn<bool>("released");
    QTest::addRow("server stops") << true << qz2::TEvent::Stop << TStatus::Stopped << false;
    QTest::addRow("session ended") << true << qz2::TEvent::SessionEnded << TStatus::LoggedOut << false;
    QTest::addRow("board gone") << true << qz2::TEvent::BoardGone << TStatus::BoardAbsent << true;
    QTest::addRow("write failed") << true << qz2::TEvent::WriteFailed << TStatus::BoardAbsent << true;
    QTest::addRow("no board from the start") << false << qz2::TEvent::Answer << TStatus::BoardAbsent << true;
}

void KeyClientTest::play2EndsAtOnce() {
    QFETCH(bool, boardReady);
    QFETCH(qz2::TEvent, notice);
    QFETCH(TStatus, status);
    QFETCH(bool, released);
    TLoopbackServer2 server({"ID", QHostAddress(QHostAddress::LocalHost), boardReady, 2, notice});
    TKeyClient client(Loopback, server.Port());
    QVERIFY(client.Open());
    QCOMPARE(client.Login2("ID", LongWaitMs, 0).Status, TStatus::Ok);
    // Held for a minute with repeats every 10 ms: the notice after the second edge must end it long before.
    const int64_t start = MonotonicNs();
    const TKeyClient::TPlayResult result = client.Play2(KeySchedule({{0, 60'000'000}}, 10'000), MonotonicNs(), 10'000);
    QCOMPARE(result.Status, status);
    QCOMPARE(result.Released, released);
    QVERIFY(MonotonicNs() - start < int64_t{30} * 1'000'000'000);
    if (released) {
        QTRY_COMPARE_WITH_TIMEOUT(server.Writes().back(), '\x00', LongWaitMs);
    }
}

void KeyClientTest::status2() {
    TLoopbackServer2 server({"ID", QHostAddress(QHostAddress::LocalHostIPv6), false});
    TKeyClient client(QHostAddress(QHostAddress::LocalHostIPv6), server.Port());
    QVERIFY(client.Open());
    QCOMPARE(client.Login2("ID", LongWaitMs).Status, TStatus::Ok);
    const TKeyClient::TStatusResult result = client.Status2(LongWaitMs);
    QCOMPARE(result.Status, TStatus::Ok);
    QVERIFY(!result.Body.BoardReady);
    QCOMPARE(result.Body.Event, qz2::TEvent::Answer);
}

QTEST_GUILESS_MAIN(KeyClientTest)
#include "tst_keyclient.moc"
