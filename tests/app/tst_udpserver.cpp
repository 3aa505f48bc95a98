// SPDX-License-Identifier: MIT
// The UDP server layer over real loopback sockets.

#include "UdpServer.h"
#include "UnderWine.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <fcntl.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The IPv4 loopback address the clients use and send to.
const QHostAddress Loopback(QHostAddress::LocalHost);

// The arguments of one handler call, kept in arrival order.
struct Received {
    QByteArray data;
    QString peerIP;
    quint16 peerPort = 0;
};

// A client socket on an ephemeral loopback port.
std::unique_ptr<QUdpSocket> Client(const QHostAddress& address = Loopback) {
    // nullptr when the address cannot be bound, as when the host has no such loopback address;
    // bothFamiliesOnOneSocket skips on that.
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(address, 0)) {
        return nullptr;
    }
    return socket;
}

#ifndef _WIN32
// A UDP socket bound to 0.0.0.0 and an ephemeral port, as a service manager hands one over; -1 on failure.
int BoundDescriptor(quint16& port) {
    // The zeroed address means INADDR_ANY and port 0; getsockname reads back the port the system
    // chose.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Any failed step closes the descriptor, so -1 never comes with an open one.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // The port is stored in network byte order and turned to host order here.
    port = ntohs(address.sin_port);
    return fd;
}
#endif

} // namespace

// Each test gets a fresh server whose handler records every datagram in received.
class TestUdpServer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultPortReducedModulo65536_data();
    void defaultPortReducedModulo65536();
    void portInUseIsAFailure();
    void portZeroTakesAnEphemeralPort();
    void stoppedServerKeepsPortAndAnswersNothing_data();
    void stoppedServerKeepsPortAndAnswersNothing();
    void restartOnAnotherPort();
    void handedSocketServesItsPort_data();
    void handedSocketServesItsPort();
    void handedDescriptorThatIsNoSocketFails();
    void datagramReachesHandler_data();
    void datagramReachesHandler();
    void oversizedDatagramDropped_data();
    void oversizedDatagramDropped();
    void burstHandledInOrder();
    void datagramArrivingWhileHandlingIsRead();
    void peerFollowsEachSource();
    void lastPeerKeptAcrossStopAndStart();
    void replyLeavesFromListeningPort();
    void sendWhileInactiveUsesLastPort();
    void sendWhileInactiveFailsWhenPortTaken();
    void sendRejectsWhatIsNoAddress_data();
    void sendRejectsWhatIsNoAddress();
    void bothFamiliesOnOneSocket_data();
    void bothFamiliesOnOneSocket();
    void shuttingDownHandlesNothing();
    void handlerStoppingServerDropsTheRest();
    void throwingHandlerDoesNotStopServer();
    void priorityPeerGoesFirst();
    void newPriorityPeerKeepsItsOrder();

private:
    void Start();
    bool SendTo(QUdpSocket& from, const QByteArray& data);

    // Recreated in init and destroyed in cleanup, so no binding, peer or count crosses from one
    // test to the next.
    std::unique_ptr<TUdpServer> server;
    std::vector<Received> received;
};

void TestUdpServer::init() {
    received.clear();
    server = std::make_unique<TUdpServer>();
    // The default handler only records; some tests replace it to act inside the call.
    server->OnUDPRead = [this](const QByteArray& data, const QString& peerIP, quint16 peerPort) {
        received.push_back({data, peerIP, peerPort});
    };
}

void TestUdpServer::cleanup() {
    server.reset();
}

// Port 0 asks for an ephemeral port; a BoundPort other than 0 shows the one the system gave.
void TestUdpServer::Start() {
    server->SetDefaultPort(0);
    QString error;
    const bool result = server->SetActive(true, &error);
    QVERIFY2(result, qPrintable(error));
    QVERIFY(server->Active());
    QVERIFY(server->BoundPort() != 0);
}

// True only when the whole datagram went out, sent to whatever port the server holds now.
bool TestUdpServer::SendTo(QUdpSocket& from, const QByteArray& data) {
    return from.writeDatagram(data, Loopback, server->BoundPort()) == data.size();
}

void TestUdpServer::defaultPortReducedModulo65536_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<quint16>("port");

    // The value is reduced modulo 65536: 70000 − 65536 = 4464, −1 becomes 65535, and INT_MIN,
    // −32768 × 65536, becomes 0.
    QTest::addRow("default") << 50004 << quint16(50004);
    QTest::addRow("largest") << 65535 << quint16(65535);
    QTest::addRow("65536 wraps to 0") << 65536 << quint16(0);
    QTest::addRow("70000") << 70000 << quint16(4464);
    QTest::addRow("-1") << -1 << quint16(65535);
    QTest::addRow("INT_MIN") << int(0x80000000u) << quint16(0);
}

void TestUdpServer::defaultPortReducedModulo65536() {
    QFETCH(int, value);
    QFETCH(quint16, port);
    server->SetDefaultPort(value);
    QCOMPARE(server->DefaultPort(), port);
}

void TestUdpServer::portInUseIsAFailure() {
    QUdpSocket holder;
    // Bound without sharing on all IPv4 addresses, so the server's bind to the same port fails.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    server->SetDefaultPort(holder.localPort());

    QString error;
    const bool result = server->SetActive(true, &error);

    // A failed start leaves the server inactive and fills the error text.
    QVERIFY(!result);
    QVERIFY(!error.isEmpty());
    QVERIFY(!server->Active());

    // Once the port is free the same server opens it.
    holder.close();
    // Once the holder is gone the same server succeeds, on exactly its default port.
    QVERIFY(server->SetActive(true));
    QCOMPARE(server->BoundPort(), server->DefaultPort());
}

void TestUdpServer::portZeroTakesAnEphemeralPort() {
    Start();
    QUdpSocket probe;
    // While the server runs, the port cannot be bound by anyone else.
    QVERIFY(!probe.bind(QHostAddress::AnyIPv4, server->BoundPort(), QAbstractSocket::DontShareAddress));
    QVERIFY(server->SetActive(false));
    QVERIFY(!server->Active());
    // Stopped, the port is kept; a restart keeps it too.
    QVERIFY(!probe.bind(QHostAddress::AnyIPv4, server->BoundPort(), QAbstractSocket::DontShareAddress));
    const quint16 port = server->BoundPort();
    QVERIFY(server->SetActive(true));
    QCOMPARE(server->BoundPort(), port);
    // Only Close gives it back.
    server->Close();
    QVERIFY(!server->Active());
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
}

void TestUdpServer::stoppedServerKeepsPortAndAnswersNothing_data() {
    QTest::addColumn<bool>("reservedOnly"); // bound at start-up, never started yet
    QTest::addRow("stopped after running") << false;
    QTest::addRow("reserved before the first start") << true;
}

void TestUdpServer::stoppedServerKeepsPortAndAnswersNothing() {
    QFETCH(bool, reservedOnly);
    server->SetDefaultPort(0);
    if (reservedOnly) {
        // Reserve binds the default port without starting the server.
        QVERIFY(server->Reserve());
    } else {
        Start();
        QVERIFY(server->SetActive(false));
    }
    QVERIFY(server->Bound());
    QVERIFY(!server->Active());
    const quint16 port = server->BoundPort();
    QVERIFY(port != 0);

    // Another user's socket cannot take the port, with or without asking to share it.
    for (const QAbstractSocket::BindMode mode : {QAbstractSocket::BindMode(QAbstractSocket::DontShareAddress),
                                                 QAbstractSocket::BindMode(QAbstractSocket::DefaultForPlatform),
                                                 QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint}) {
        QUdpSocket squatter;
        QVERIFY(!squatter.bind(QHostAddress::AnyIPv4, port, mode));
        QVERIFY(!squatter.bind(Loopback, port, mode));
    }

    // What arrives meanwhile is read and dropped: never handled, never answered, not the last peer.
    auto client = Client();
    QVERIFY(client);
    QVERIFY(SendTo(*client, "the-id"));
    // A datagram that comes while the server is bound but stopped is read and counted as dropped;
    // the handler is not called and no peer is recorded.
    QTRY_COMPARE(server->DroppedCount(), quint64(1));
    QVERIFY(received.empty());
    QVERIFY(!server->HasPeer());

    // Started again on the same port, it handles what comes next, and only that.
    QVERIFY(server->SetActive(true));
    QCOMPARE(server->BoundPort(), port);
    QVERIFY(SendTo(*client, "x"));
    QTRY_COMPARE(received.size(), size_t(1));
    QCOMPARE(received[0].data, QByteArray("x"));
}

void TestUdpServer::restartOnAnotherPort() {
    Start();
    const quint16 first = server->BoundPort();
    QVERIFY(server->SetActive(false));
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 taken = holder.localPort();

    // A port in use elsewhere: the start fails and the server keeps the port it had.
    server->SetDefaultPort(taken);
    // The start fails on the taken port, yet the server stays bound to the port it had.
    QVERIFY(!server->SetActive(true));
    QVERIFY(!server->Active());
    QVERIFY(server->Bound());
    QCOMPARE(server->BoundPort(), first);

    // A free one: the server moves there and gives the old one back.
    holder.close();
    // Once the new port is free the server moves there and frees the old one, which the probe then
    // binds.
    QVERIFY(server->SetActive(true));
    QCOMPARE(server->BoundPort(), taken);
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, first, QAbstractSocket::DontShareAddress));
    auto client = Client();
    QVERIFY(client);
    QVERIFY(SendTo(*client, "y"));
    QTRY_COMPARE(received.size(), size_t(1));
}

void TestUdpServer::handedSocketServesItsPort_data() {
    // Row values: −1 means the handed socket's own port, 0 any port, 1 a port found free just
    // before.
    QTest::addColumn<int>("settingsPort"); // -1: the handed socket's own port
    QTest::addColumn<bool>("handedServes");
    QTest::addRow("on the settings' port") << -1 << true;
    QTest::addRow("any port") << 0 << true;
    QTest::addRow("another port: the server binds its own") << 1 << false;
}

void TestUdpServer::handedSocketServesItsPort() {
#ifdef _WIN32
    QSKIP("a socket handed over by a service manager (socket activation) is Linux's");
#else
    QFETCH(int, settingsPort);
    QFETCH(bool, handedServes);
    quint16 handedPort = 0;
    // Stands for a socket a service manager would hand over: bound to all IPv4 addresses but not
    // yet serving.
    const int fd = BoundDescriptor(handedPort);
    QVERIFY(fd >= 0);
    quint16 otherPort = 0;
    if (settingsPort == 1) {
        // A port that was free a moment ago; only this case binds one itself.
        const int other = BoundDescriptor(otherPort);
        QVERIFY(other >= 0);
        ::close(other);
    }
    QString adoptedError;
    // Adopting binds the server to the handed socket's port without starting it.
    const bool adopted = server->Adopt(fd, &adoptedError);
    QVERIFY2(adopted, qPrintable(adoptedError));
    QVERIFY(server->Bound());
    QVERIFY(!server->Active());
    QCOMPARE(server->BoundPort(), handedPort);

    // Maps the row to the default port: the handed port, 0, or the port found free.
    server->SetDefaultPort(settingsPort < 0 ? handedPort : settingsPort == 0 ? 0 : otherPort);
    QVERIFY(server->Reserve());
    QString startedError;
    const bool started = server->SetActive(true, &startedError);
    QVERIFY2(started, qPrintable(startedError));
    // The handed socket keeps serving when the default port is its own or 0; otherwise the server
    // listens on its own port.
    const quint16 listening = handedServes ? handedPort : otherPort;
    QCOMPARE(server->BoundPort(), listening);

    auto client = Client();
    QVERIFY(client);
    QVERIFY(SendTo(*client, "abc"));
    QTRY_COMPARE(received.size(), size_t(1));
    QCOMPARE(received[0].data, QByteArray("abc"));
    // The port is the server's alone.
    const auto bindable = [](quint16 port) {
        QUdpSocket squatter;
        return squatter.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
    };
    QVERIFY(!bindable(listening));
    // A handed socket that does not serve was given up with the port it had.
    QCOMPARE(bindable(handedPort), !handedServes);
#endif
}

void TestUdpServer::handedDescriptorThatIsNoSocketFails() {
#ifdef _WIN32
    QSKIP("a socket handed over by a service manager (socket activation) is Linux's");
#else
    int pipeFds[2];
    QCOMPARE(::pipe2(pipeFds, O_CLOEXEC), 0);
    // A pipe is no socket: Adopt fails, but still takes and closes the descriptor.
    QVERIFY(!server->Adopt(pipeFds[0]));
    // Taken all the same: closed, so nothing leaks.
    QCOMPARE(::fcntl(pipeFds[0], F_GETFD), -1);
    QCOMPARE(errno, EBADF);
    ::close(pipeFds[1]);
    // The failed adopt leaves the server unbound, and Start afterwards still works.
    QVERIFY(!server->Bound());
    Start();
#endif
}

void TestUdpServer::datagramReachesHandler_data() {
    QTest::addColumn<QByteArray>("payload");

    // Empty and NUL-containing payloads must reach the handler byte for byte; the size comparison
    // catches any cut at a NUL.
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("one byte") << QByteArray("\x81");
    QTest::addRow("NUL byte") << QByteArray(1, '\0');
    QTest::addRow("text with NULs") << QByteArray("a\0b\0", 4);
    // MaxDatagramSize is the largest payload still handled.
    QTest::addRow("largest accepted") << QByteArray(TUdpServer::MaxDatagramSize, 'x');
}

void TestUdpServer::datagramReachesHandler() {
    QFETCH(QByteArray, payload);
    Start();
    auto client = Client();
    QVERIFY(client);
    // No peer until the first datagram is handled; it then records the sender's address and port.
    QVERIFY(!server->HasPeer());

    QVERIFY(SendTo(*client, payload));

    QTRY_COMPARE(received.size(), size_t(1));
    QCOMPARE(received[0].data.size(), payload.size());
    QCOMPARE(received[0].data, payload);
    QCOMPARE(received[0].peerIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(received[0].peerPort, client->localPort());
    QVERIFY(server->HasPeer());
    QCOMPARE(server->PeerIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(server->PeerPort(), client->localPort());
}

void TestUdpServer::oversizedDatagramDropped_data() {
    QTest::addColumn<int>("size");

    // Both sizes are above MaxDatagramSize; 65507 is the largest payload a single IPv4 UDP
    // datagram can carry.
    QTest::addRow("one byte too long") << int(TUdpServer::MaxDatagramSize + 1);
    QTest::addRow("largest UDP payload") << 65507;
}

void TestUdpServer::oversizedDatagramDropped() {
    QFETCH(int, size);
    Start();
    auto keeper = Client();
    auto intruder = Client();
    QVERIFY(keeper && intruder);

    // The keeper goes first so there is a peer that the oversized datagram must not replace.
    QVERIFY(SendTo(*keeper, "k"));
    QTRY_COMPARE(received.size(), size_t(1));
    QVERIFY(SendTo(*intruder, QByteArray(size, 'y')));
    QTRY_COMPARE(server->DroppedCount(), quint64(1));

    QCOMPARE(received.size(), size_t(1));
    QCOMPARE(server->PeerPort(), keeper->localPort());

    // The server reads on after the drop.
    QVERIFY(SendTo(*intruder, "after"));
    QTRY_COMPARE(received.size(), size_t(2));
    QCOMPARE(received[1].data, QByteArray("after"));
}

void TestUdpServer::burstHandledInOrder() {
    Start();
    auto client = Client();
    QVERIFY(client);
    // More than one pass of the reader takes, queued before the event loop gets to run.
    constexpr int count = 150;
    for (int i = 0; i < count; ++i) {
        QVERIFY(SendTo(*client, QByteArray::number(i)));
    }
    QTRY_COMPARE(received.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        QCOMPARE(received[i].data, QByteArray::number(i));
    }
}

void TestUdpServer::datagramArrivingWhileHandlingIsRead() {
    Start();
    auto client = Client();
    QVERIFY(client);
    // The second datagram is in the socket only after the first was read: nothing else comes to wake the reader.
    bool sent = false;
    // The second datagram is sent from inside the handler, only once, guarded by sent.
    server->OnUDPRead = [&](const QByteArray& data, const QString& peerIP, quint16 peerPort) {
        received.push_back({data, peerIP, peerPort});
        if (!sent)
            sent = SendTo(*client, "second");
    };
    QVERIFY(SendTo(*client, "first"));
    QTRY_COMPARE(received.size(), size_t(2));
    QVERIFY(sent);
    QCOMPARE(received[1].data, QByteArray("second"));
}

void TestUdpServer::peerFollowsEachSource() {
    if (UnderWine()) {
        QSKIP("wine binds a UDP socket given one local address to every address, so what it sends leaves from the "
              "address the route picks (127.0.0.1), not the one bound (127.0.0.2)");
    }
    Start();
    // All of 127.0.0.0/8 is loopback, so a second source address needs no network.
    auto first = Client();
    auto second = Client(QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(first && second);
    // The source changes and also repeats, so the peer follows every datagram, not only changes of
    // sender.
    const std::vector<std::pair<QUdpSocket*, QString>> turns = {
        {first.get(), QStringLiteral("127.0.0.1")},
        {second.get(), QStringLiteral("127.0.0.2")},
        {second.get(), QStringLiteral("127.0.0.2")},
        {first.get(), QStringLiteral("127.0.0.1")},
    };

    for (size_t n = 0; n < turns.size(); ++n) {
        QVERIFY(SendTo(*turns[n].first, "x"));
        QTRY_COMPARE(received.size(), n + 1);
        QCOMPARE(received[n].peerIP, turns[n].second);
        QCOMPARE(received[n].peerPort, turns[n].first->localPort());
        QCOMPARE(server->PeerIP(), turns[n].second);
        QCOMPARE(server->PeerPort(), turns[n].first->localPort());
    }
}

void TestUdpServer::lastPeerKeptAcrossStopAndStart() {
    Start();
    auto client = Client();
    QVERIFY(client);
    QVERIFY(SendTo(*client, "x"));
    QTRY_COMPARE(received.size(), size_t(1));

    // The last peer survives a stop and a restart unchanged.
    QVERIFY(server->SetActive(false));
    QCOMPARE(server->PeerPort(), client->localPort());
    QVERIFY(server->SetActive(true));
    QCOMPARE(server->PeerIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(server->PeerPort(), client->localPort());
}

void TestUdpServer::replyLeavesFromListeningPort() {
    Start();
    auto client = Client();
    QVERIFY(client);

    QString error;
    const bool result = server->Send(QStringLiteral("127.0.0.1"), client->localPort(), QStringLiteral("OK"), &error);
    QVERIFY2(result, qPrintable(error));

    QTRY_VERIFY(client->hasPendingDatagrams());
    const QNetworkDatagram reply = client->receiveDatagram();
    QCOMPARE(reply.data(), QByteArray("OK"));
    // The reply comes from the port the server listens on, so the client sees it from the address
    // it sent to.
    QCOMPARE(reply.senderPort(), int(server->BoundPort()));

    // ASCII only: anything else goes out as '?', a surrogate pair as one.
    QVERIFY(server->Send(QStringLiteral("127.0.0.1"), client->localPort(), QStringLiteral("é局\U0001F4FBZ")));
    QTRY_VERIFY(client->hasPendingDatagrams());
    QCOMPARE(client->receiveDatagram().data(), QByteArray("???Z"));
}

void TestUdpServer::sendWhileInactiveUsesLastPort() {
    Start();
    const quint16 port = server->BoundPort();
    QVERIFY(server->SetActive(false));
    auto client = Client();
    QVERIFY(client);

    QVERIFY(server->Send(QStringLiteral("127.0.0.1"), client->localPort(), QStringLiteral("STOP")));

    QTRY_VERIFY(client->hasPendingDatagrams());
    const QNetworkDatagram stop = client->receiveDatagram();
    QCOMPARE(stop.data(), QByteArray("STOP"));
    // While stopped, the send still leaves from the kept port and does not start the server.
    QCOMPARE(stop.senderPort(), int(port));
    QVERIFY(!server->Active());

    // With the port given up, a socket is opened for the send alone and closed again.
    server->Close();
    // After Close, a socket is bound for the send on the last port and closed again, so the probe
    // can bind that port afterwards.
    QVERIFY(server->Send(QStringLiteral("127.0.0.1"), client->localPort(), QStringLiteral("STOP")));
    QTRY_VERIFY(client->hasPendingDatagrams());
    QCOMPARE(client->receiveDatagram().senderPort(), int(port));
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
}

void TestUdpServer::sendWhileInactiveFailsWhenPortTaken() {
    Start();
    const quint16 port = server->BoundPort();
    server->Close();
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));

    QString error;
    // The send needs the last port, which another socket now holds, so it fails with an error;
    // port 9 is only the destination.
    const bool result = server->Send(QStringLiteral("127.0.0.1"), 9, QStringLiteral("STOP"), &error);

    QVERIFY(!result);
    QVERIFY(!error.isEmpty());
}

void TestUdpServer::sendRejectsWhatIsNoAddress_data() {
    QTest::addColumn<QString>("host");

    // A host name is refused like a malformed address, since only literal IPv4 or IPv6 addresses
    // are taken.
    QTest::addRow("empty") << QString();
    QTest::addRow("name") << QStringLiteral("localhost");
    QTest::addRow("bad octet") << QStringLiteral("127.0.0.256");
    QTest::addRow("bad IPv6") << QStringLiteral("::1::2");
}

void TestUdpServer::bothFamiliesOnOneSocket_data() {
    QTest::addColumn<QString>("address");
    QTest::addRow("IPv4, known by its dotted-decimal address") << QStringLiteral("127.0.0.1");
    QTest::addRow("IPv6") << QStringLiteral("::1");
}

void TestUdpServer::bothFamiliesOnOneSocket() {
    QFETCH(QString, address);
    const QHostAddress from(address);
    auto client = Client(from);
    // Skipped when the host cannot bind that loopback address, for example no ::1.
    if (!client)
        QSKIP("this host has no such loopback address");
    Start();
    QVERIFY(client->writeDatagram("x", from, server->BoundPort()) == 1);
    QTRY_COMPARE(received.size(), size_t(1));
    // Protocol 1 knows an IPv4 client by its own address, not as ::ffff:127.0.0.1.
    QCOMPARE(received.front().peerIP, address);
    QCOMPARE(received.front().peerPort, client->localPort());
    QVERIFY(server->Send(received.front().peerIP, received.front().peerPort, QStringLiteral("OK")));
    QTRY_VERIFY(client->hasPendingDatagrams());
    QCOMPARE(client->receiveDatagram().data(), QByteArray("OK"));
}

void TestUdpServer::sendRejectsWhatIsNoAddress() {
    QFETCH(QString, host);
    Start();
    QString error;
    const bool result = server->Send(host, 9, QStringLiteral("OK"), &error);
    QVERIFY(!result);
    QVERIFY(!error.isEmpty());
}

void TestUdpServer::shuttingDownHandlesNothing() {
    Start();
    auto first = Client();
    auto late = Client();
    QVERIFY(first && late);
    QVERIFY(SendTo(*first, "x"));
    QTRY_COMPARE(received.size(), size_t(1));

    // Once shutting down, a new datagram is dropped and counted; the handler is not called and the
    // peer stays the first client.
    server->SetShuttingDown(true);
    QVERIFY(SendTo(*late, "y"));
    QTRY_COMPARE(server->DroppedCount(), quint64(1));

    QCOMPARE(received.size(), size_t(1));
    QCOMPARE(server->PeerPort(), first->localPort());
}

void TestUdpServer::handlerStoppingServerDropsTheRest() {
    Start();
    server->OnUDPRead = [this](const QByteArray& data, const QString& peerIP, quint16 peerPort) {
        received.push_back({data, peerIP, peerPort});
        // The handler stops the server on the first datagram; "b" and "c", already queued, are
        // never handled.
        QVERIFY(server->SetActive(false));
    };
    auto client = Client();
    QVERIFY(client);
    for (const char* text : {"a", "b", "c"}) {
        QVERIFY(SendTo(*client, text));
    }

    QTRY_VERIFY(!server->Active());
    QCOMPARE(received.size(), size_t(1));
    QCOMPARE(received[0].data, QByteArray("a"));
}

void TestUdpServer::throwingHandlerDoesNotStopServer() {
    Start();
    server->OnUDPRead = [this](const QByteArray& data, const QString& peerIP, quint16 peerPort) {
        received.push_back({data, peerIP, peerPort});
        if (data == "boom") {
            // The exception must not end reading: "next" is still handled and the server stays
            // active.
            throw std::runtime_error("handler failed");
        }
    };
    auto client = Client();
    QVERIFY(client);
    QVERIFY(SendTo(*client, "boom"));
    QVERIFY(SendTo(*client, "next"));

    QTRY_COMPARE(received.size(), size_t(2));
    QCOMPARE(received[1].data, QByteArray("next"));
    QVERIFY(server->Active());
}

void TestUdpServer::priorityPeerGoesFirst() {
    Start();
    auto keyer = Client();
    auto stranger = Client(QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(keyer && stranger);
    // The callback fills in the peer to serve first and returns whether there is one; here it is
    // always the keyer.
    server->PriorityPeer = [&](QString& ip, quint16& port) {
        ip = QStringLiteral("127.0.0.1");
        port = keyer->localPort();
        return true;
    };
    // All queued before the event loop runs: a backlog of handshakes, then the keyer's bytes.
    constexpr int strangers = 100;
    for (int i = 0; i < strangers; ++i) {
        QVERIFY(SendTo(*stranger, "wrong-" + QByteArray::number(i)));
    }
    for (const char* key : {"1", "0", "1"}) {
        QVERIFY(SendTo(*keyer, key));
    }

    QTRY_COMPARE(received.size(), size_t(strangers + 3));
    QStringList order;
    for (const Received& r : received) {
        order << QString::fromLatin1(r.data);
    }
    QStringList expected{"1", "0", "1"};
    for (int i = 0; i < strangers; ++i) {
        expected << QStringLiteral("wrong-%1").arg(i);
    }
    // The keyer's "1", "0", "1" come first, in order, and then the strangers in their order.
    QCOMPARE(order, expected);
    QCOMPARE(received.front().peerPort, keyer->localPort());
}

void TestUdpServer::newPriorityPeerKeepsItsOrder() {
    Start();
    auto keyer = Client();
    auto stranger = Client(QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(keyer && stranger);
    // The keyer's handshake makes it the priority peer while its key bytes already wait behind strangers.
    bool confirmed = false;
    // Returns false until "ID" has been handled, so the keyer has priority only after its
    // handshake.
    server->PriorityPeer = [&](QString& ip, quint16& port) {
        ip = QStringLiteral("127.0.0.1");
        port = keyer->localPort();
        return confirmed;
    };
    server->OnUDPRead = [&](const QByteArray& data, const QString& peerIP, quint16 peerPort) {
        received.push_back({data, peerIP, peerPort});
        confirmed = confirmed || data == "ID";
    };
    QStringList sent;
    const auto fromStranger = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // Strangers send "s0", "s1", … in order, kept in sent to build the expected order.
            const QByteArray text = "s" + QByteArray::number(sent.size());
            QVERIFY(SendTo(*stranger, text));
            sent << QString::fromLatin1(text);
        }
    };
    fromStranger(30);
    QVERIFY(SendTo(*keyer, "ID"));
    fromStranger(30);
    QVERIFY(SendTo(*keyer, "1"));
    fromStranger(30);
    QVERIFY(SendTo(*keyer, "0"));
    fromStranger(30);

    QTRY_COMPARE(received.size(), size_t(sent.size() + 3));
    QStringList order;
    for (const Received& r : received) {
        order << QString::fromLatin1(r.data);
    }
    // The first 30 strangers precede "ID"; once "ID" makes the keyer the priority peer, "1" and
    // "0" jump ahead of the strangers queued before them, and the other 90 follow in order.
    const QStringList expected = sent.mid(0, 30) + QStringList{"ID", "1", "0"} + sent.mid(30);
    QCOMPARE(order, expected);
}

QTEST_GUILESS_MAIN(TestUdpServer)
#include "tst_udpserver.moc"
