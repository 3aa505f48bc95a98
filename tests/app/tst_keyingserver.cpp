// SPDX-License-Identifier: MIT
// The keying service without any window: it follows the board's readiness, keys the board, and at the end
// releases the key, tells the client "STOP" and saves the settings in force.

#include "KeyingServer.h"

#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "HandedUdpSocket.h"
#include "ProgramRun.h"
#include "UsbIoBoard.h"
#include "StartLine.h"
#include "TimerExpiry.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <memory>

namespace {
// The choice string handed to the board in init; it names the same VID and PID as the fake device
// added there, so the board can pick that device.
const QString BoardLine = QStringLiteral("USB-IO Device VID=1352 PID=0120");
} // namespace

// Each test slot runs between init and cleanup, so every test gets a fresh temporary directory,
// fake board, server and client socket.
class TstKeyingServer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void followsTheBoard();
    void portInUseIsReported();
    void finishReleasesStopsAndSaves();
    void expiryFiredWithoutWaiting();
    void boardThatCannotBeOpenedIsNotUsed();
    void boardGoneMidKeyDownSendsStop();
    void failingWritesEndTheSessionUntilTheyWork();
    void rebindingIsNoGuess();
    void sessionLinesFromLoginToExit();
    void changedIDEndsTheSession();
    void portInFileRefused();

private:
    // Sends to whatever port the server's socket is bound to and waits up to 5 s for one datagram.
    // On a timeout it returns the text "(no reply)", so a failed QCOMPARE prints that text instead
    // of an empty array.
    QByteArray Exchange(const QByteArray& data);
    // True when nothing came back within a moment.
    bool Unanswered(const QByteArray& data);
    // The server's log lines name a peer by address and port, so tests build the expected lines
    // from this port.
    quint16 ClientPort() const { return FClient->localPort(); }

    std::unique_ptr<QTemporaryDir> FDir;
    // Raw views of the backend and the change source, taken in init before both are moved into
    // FBoard. They stay usable only while FBoard lives.
    FakeHidBackend* FBackend = nullptr;
    ManualChangeSource* FSource = nullptr;
    std::shared_ptr<FakeHidDevice> FDevice;
    std::unique_ptr<UsbIoBoard> FBoard;
    std::unique_ptr<TKeyingServer> FServer;
    std::unique_ptr<QUdpSocket> FClient;
    // The server's log lines, with addresses stripped by WithoutAddresses, so the expected lines
    // do not depend on the host.
    QStringList FLines;
};

// The temporary directory holds the settings file that Load reads, so it must exist before
// anything else.
void TstKeyingServer::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    // The port is bound here and handed to the server, so that tests running at the same time never meet on one.
    THandedUdpSocket socket;
    // A zero port would mean nothing was bound, and the port written into the settings would be
    // useless.
    QVERIFY(socket.Port() != 0);
    // Time(S)=0 is the settings file's time-out value; the expiry test sets its own time-out on
    // the server instead.
    QVERIFY(WriteText(FDir->filePath(QStringLiteral("QzControlServer.ini")),
                      QStringLiteral("[SERVER]\nPort=%1\nID=abc\n[TxTimeOut]\nTime(S)=0\n").arg(socket.Port())));
    // The raw pointers are read before the std::move calls, which hand ownership of the backend
    // and the source to the board.
    auto backend = std::make_unique<FakeHidBackend>();
    FBackend = backend.get();
    FDevice = FBackend->addDevice("/dev/hidraw0", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    auto source = std::make_unique<ManualChangeSource>();
    FSource = source.get();
    FBoard = std::make_unique<UsbIoBoard>(std::move(backend), std::move(source));
    FBoard->SetChoice(BoardLine);
    FServer = std::make_unique<TKeyingServer>();
    // The server takes over the socket that is already bound, so it does not bind the port in the
    // file a second time.
    QVERIFY(FServer->Udp->Adopt(socket.Hand()));
    FServer->SetBoard(FBoard.get());
    FLines.clear();
    connect(FServer.get(), &TKeyingServer::LogLine, this,
            [this](const QString& line) { FLines << WithoutAddresses(line); });
    // This connection and the LogLine one are made before Load, so no board check or log line from
    // the start is missed. Tests then wait with QTRY until the server is Active.
    connect(FBoard.get(), &UsbIoBoard::ReadyChecked, FServer.get(), &TKeyingServer::BoardChecked);
    FServer->Load(FDir->filePath(QStringLiteral("QzControlServer.ini")));
    FClient = std::make_unique<QUdpSocket>();
    // Port 0 lets the system choose a free local port for the client.
    QVERIFY(FClient->bind(QHostAddress::LocalHost, 0));
}

// Teardown runs opposite to setup. The server was given FBoard.get() in init, so the server is
// destroyed before the board.
void TstKeyingServer::cleanup() {
    FClient.reset();
    FServer.reset();
    FBoard.reset();
    FDevice.reset();
    FDir.reset();
}

QByteArray TstKeyingServer::Exchange(const QByteArray& data) {
    // Nothing is drained first, so a datagram left over from an earlier step would be taken as
    // this reply.
    FClient->writeDatagram(data, QHostAddress::LocalHost, FServer->Udp->BoundPort());
    if (!QTest::qWaitFor([this] { return FClient->hasPendingDatagrams(); }, 5000))
        return "(no reply)";
    return FClient->receiveDatagram().data();
}

bool TstKeyingServer::Unanswered(const QByteArray& data) {
    FClient->writeDatagram(data, QHostAddress::LocalHost, FServer->Udp->BoundPort());
    // Only a fixed 300 ms is waited, so an answer that comes later than that still counts as
    // unanswered.
    QTest::qWait(300);
    return !FClient->hasPendingDatagrams();
}

void TstKeyingServer::followsTheBoard() {
    QSignalSpy started(FServer.get(), &TKeyingServer::Started);
    QSignalSpy stopped(FServer.get(), &TKeyingServer::Stopped);
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(started.count(), 1);
    // Before the server goes active, the start line is the only line it logs.
    QCOMPARE(FLines, (QStringList{QStringLiteral("起動しました")}));
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    // After a login, a one-byte datagram keys the board: 0x81 reaches the device as a port-write
    // report carrying that same byte.
    FClient->writeDatagram(QByteArray(1, '\x81'), QHostAddress::LocalHost, FServer->Udp->BoundPort());
    QTRY_COMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x81)));

    // Removing the device alone changes nothing; the manual source must fire before the board
    // checks again and the server stops.
    FBackend->removeDevice("/dev/hidraw0");
    FSource->fire();
    QTRY_VERIFY(!FServer->Active());
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(FLines.constLast(), QStringLiteral("USB-IO は準備できていません"));

    // A board back gets the key line up first, then the server listens again.
    FDevice = FBackend->addDevice("/dev/hidraw1", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    // The returned board sits on a new node, hidraw1, and the server starts a second time (started
    // count 2).
    FSource->fire();
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(started.count(), 2);
}

void TstKeyingServer::portInUseIsReported() {
    QUdpSocket holder;
    // DontShareAddress keeps the port held exclusively, so the server cannot bind it.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    // The port is changed after init has already called Load. The start that follows the board
    // check then meets the busy port and emits StartFailed once.
    FServer->Settings.Port = holder.localPort();
    QSignalSpy failed(FServer.get(), &TKeyingServer::StartFailed);
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(!FServer->Active());
    QVERIFY(!FLines.contains(QStringLiteral("起動しました")));
}

void TstKeyingServer::finishReleasesStopsAndSaves() {
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    // Byte 0x01 gives exactly one write, so any later write comes from Finish.
    FClient->writeDatagram(QByteArray(1, '\x01'), QHostAddress::LocalHost, FServer->Udp->BoundPort());
    QTRY_COMPARE(FDevice->writeCount(), 1);
    // What the operator typed for the next start is saved; the time-out saved is the one in force.
    FServer->Settings.ID = QStringLiteral("next-id");
    FServer->Keying.TxTimeOut = 9;

    // An empty string from Finish is its success result. The key-up report 0x00 and the "STOP"
    // datagram follow.
    QCOMPARE(FServer->Finish(), QString());
    QCOMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x00)));
    QVERIFY(!FServer->Active());
    QTRY_VERIFY(FClient->hasPendingDatagrams());
    QCOMPARE(FClient->receiveDatagram().data(), QByteArray(QzProtocol::ReplyStop));
    // Once only.
    QCOMPARE(FServer->Finish(), QString());
    QVERIFY(!FClient->hasPendingDatagrams());

    // Save writes the values in force at that moment, taken from Settings.ID and Keying.TxTimeOut,
    // not the values read from the file.
    QVERIFY(FServer->Save());
    const QString saved = ReadText(FServer->SettingsFile());
    QVERIFY2(saved.contains(QStringLiteral("ID=next-id")), qPrintable(saved));
    QVERIFY2(saved.contains(QStringLiteral("Time(S)=9")), qPrintable(saved));
}

void TstKeyingServer::expiryFiredWithoutWaiting() {
    QTRY_VERIFY(FServer->Active());
    // The time-out is set before the key goes down, so the key-down starts TxTimer.
    FServer->Keying.TxTimeOut = 60;
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    FClient->writeDatagram(QByteArray(1, '\x83'), QHostAddress::LocalHost, FServer->Udp->BoundPort());
    QTRY_VERIFY(FServer->TxTimer->isActive());
    // The minute is not waited for: the expiry is fired.
    FServer->TxTimerTimer();
    // Expiry clears only the lowest bit of the byte in force: 0x83 becomes 0x82. ForceOff then
    // stays set.
    QCOMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x82)));
    QVERIFY(FServer->Keying.ForceOff);
    QCOMPARE(FLines.count(TKeying::TimeOutLine()), 1);
    // Another expiry with the key already up says nothing more.
    FServer->TxTimerTimer();
    QCOMPARE(FLines.count(TKeying::TimeOutLine()), 1);
}

void TstKeyingServer::boardThatCannotBeOpenedIsNotUsed() {
    // Before the first device check: the board is there, its node is not ours.
    FDevice->failOpen(EACCES);
    connect(FBoard.get(), &UsbIoBoard::LogLine, this, [this](const QString& line) { FLines << line; });
    const QString permission = UsbIoBoard::PermissionLine(QStringLiteral("/dev/hidraw0"), QString());
    // Only the part of the permission line before the word "ユーザー" is matched. If that word is
    // missing, indexOf returns -1 and left(-1) keeps the whole string.
    const QString denied = permission.left(permission.indexOf(QStringLiteral("ユーザー")));
    QTRY_VERIFY(!FLines.filter(denied).isEmpty());
    QVERIFY(!FBoard->Ready());
    QVERIFY(!FServer->Active());
    // The permission line is logged once, even though the board is checked more than once.
    QCOMPARE(FLines.filter(denied).size(), 1);
    const QString line = FLines.filter(denied).constFirst();
    QVERIFY2(line.contains(QStringLiteral("plugdev")) && line.contains(QStringLiteral("ls -l /dev/hidraw0")) &&
                 line.contains(QStringLiteral(" id")),
             qPrintable(line));

    // Access granted later: a retry picks it up without a re-plug, quietly until then. The retries' periods are
    // not waited for.
    auto* const retry = FBoard->findChild<QTimer*>(QStringLiteral("OpenRetry"));
    QVERIFY(retry);
    QCOMPARE(retry->interval(), UsbIoBoard::OpenRetryMs);
    // The first retry still fails, and it logs nothing new.
    QVERIFY(Expire(retry));
    QCOMPARE(FLines.filter(denied).size(), 1);
    QVERIFY(!FServer->Active());
    // An error code of 0 lets the next open succeed.
    FDevice->failOpen(0);
    QVERIFY(Expire(retry));
    QTRY_VERIFY(FServer->Active());
    // The line saying the board was opened is logged exactly once, after the retry that succeeds.
    QCOMPARE(FLines.count(QStringLiteral("USB-IO /dev/hidraw0 を開けました")), 1);
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
}

void TstKeyingServer::boardGoneMidKeyDownSendsStop() {
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    FClient->writeDatagram(QByteArray(1, '\x81'), QHostAddress::LocalHost, FServer->Udp->BoundPort());
    QTRY_COMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x81)));

    FBackend->removeDevice("/dev/hidraw0");
    FSource->fire();
    // Losing the board while the key is down sends "STOP" to the client that is logged in.
    QTRY_VERIFY(FClient->hasPendingDatagrams());
    QCOMPARE(FClient->receiveDatagram().data(), QByteArray(QzProtocol::ReplyStop));
    QVERIFY(FLines.contains(TKeyingServer::StopSentLine(QStringLiteral("127.0.0.1"), ClientPort())));
    // The login is cleared, so a client must send its ID again before it can key.
    QVERIFY(!FServer->Keying.ID_confirm);

    // The board back gets the key line up before anyone is answered, and the client must log in again.
    FDevice = FBackend->addDevice("/dev/hidraw1", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    FSource->fire();
    QTRY_VERIFY(FServer->Active());
    // The returned device gets exactly one write, 0x80, before the login below is answered.
    QCOMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x80)));
    QCOMPARE(FDevice->writeCount(), 1);
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
}

void TstKeyingServer::failingWritesEndTheSessionUntilTheyWork() {
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    // EIO makes every write fail until failWrites(0) is called.
    FDevice->failWrites(EIO);
    FClient->writeDatagram(QByteArray(1, '\x01'), QHostAddress::LocalHost, FServer->Udp->BoundPort());
    QTRY_VERIFY(FClient->hasPendingDatagrams());
    QCOMPARE(FClient->receiveDatagram().data(), QByteArray(QzProtocol::ReplyStop));
    QVERIFY(FLines.contains(TKeyingServer::StopSentLine(QStringLiteral("127.0.0.1"), ClientPort())));

    // Bound all the while, and silent: a login now would promise a key that goes nowhere.
    QVERIFY(FServer->Active());
    QVERIFY(Unanswered("abc"));
    // A write that fails is not counted by the fake device, so the count stays 0 until a write
    // gets through.
    QCOMPARE(FDevice->writeCount(), 0);

    // The retry's key-up gets through: answers again.
    FDevice->failWrites(0);
    // The server's write retry uses the same period as the board's open retry.
    QCOMPARE(FServer->WriteRetry->interval(), UsbIoBoard::OpenRetryMs);
    QVERIFY(Expire(FServer->WriteRetry));
    QTRY_VERIFY(FDevice->writeCount() == 1);
    QCOMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x00)));
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
}

void TstKeyingServer::rebindingIsNoGuess() {
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    QUdpSocket rebound;
    QVERIFY(rebound.bind(QHostAddress::LocalHost, 0));
    // Keying bytes from a port that never logged in are each answered "NO". The loop sends twice
    // MaxMisses of them.
    for (int i = 0; i < 2 * THandshakeHolds::MaxMisses; ++i) {
        rebound.writeDatagram(QByteArray(1, '\x01'), QHostAddress::LocalHost, FServer->Udp->BoundPort());
        QVERIFY(QTest::qWaitFor([&rebound] { return rebound.hasPendingDatagrams(); }, 5000));
        QCOMPARE(rebound.receiveDatagram().data(), QByteArray(QzProtocol::ReplyNo));
    }
    // However many such bytes arrive, only one rebind line is logged for that port.
    QCOMPARE(FLines.count(TKeying::RebindLine(QStringLiteral("127.0.0.1"), rebound.localPort())), 1);
    // Not on hold: the client's login from its new port is answered.
    rebound.writeDatagram("abc", QHostAddress::LocalHost, FServer->Udp->BoundPort());
    QVERIFY(QTest::qWaitFor([&rebound] { return rebound.hasPendingDatagrams(); }, 5000));
    QCOMPARE(rebound.receiveDatagram().data(), QByteArray(QzProtocol::ReplyOk));
}

void TstKeyingServer::sessionLinesFromLoginToExit() {
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    const TPeer client{QStringLiteral("127.0.0.1"), ClientPort()};
    QVERIFY(FLines.contains(TKeying::MatchLine(client)));
    // The bytes are 01, 01, 00, 01, 00. The second 01 in a row is no new key-down, so the summary
    // counts 2 key-downs, not 3.
    for (const char key : {'\x01', '\x01', '\x00', '\x01', '\x00'}) {
        FClient->writeDatagram(QByteArray(1, key), QHostAddress::LocalHost, FServer->Udp->BoundPort());
        QTRY_COMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(uint8_t(key))));
    }
    // Only the lines that Finish adds, from this index on, are checked below.
    const qsizetype before = FLines.size();

    QCOMPARE(FServer->Finish(), QString());
    const QStringList end = FLines.mid(before);
    // Finish adds three lines in this order: the session end, the summary, and the line saying
    // "STOP" was sent.
    QCOMPARE(end.size(), 3);
    QCOMPARE(end.at(0), TKeying::SessionEndLine(TKeying::TSessionEnd::Exit, client));
    // Two key-downs; their time is whatever the loopback took, named in seconds.
    QVERIFY2(end.at(1).startsWith(TKeying::SessionSummaryLine(client, 2, 0).section(u'合', 0, 0)),
             qPrintable(end.at(1)));
    QCOMPARE(end.at(2), TKeyingServer::StopSentLine(client.IP, client.Port));
    QTRY_VERIFY(FClient->hasPendingDatagrams());
    QCOMPARE(FClient->receiveDatagram().data(), QByteArray(QzProtocol::ReplyStop));
}

void TstKeyingServer::changedIDEndsTheSession() {
    QTRY_VERIFY(FServer->Active());
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyOk));
    FClient->writeDatagram(QByteArray(1, '\x83'), QHostAddress::LocalHost, FServer->Udp->BoundPort());
    QTRY_COMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x83)));

    // Changing the ID while the key is down 0x83 releases it to 0x82 and ends the login.
    FServer->ChangeID(QStringLiteral("JA1ZLO"));
    QCOMPARE(FDevice->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x82)));
    QVERIFY(!FServer->Keying.ID_confirm);
    QCOMPARE(FLines.count(TKeying::IDChangedLine()), 1);
    // No log line contains the new ID itself.
    for (const QString& line : std::as_const(FLines))
        QVERIFY2(!line.contains(QStringLiteral("JA1ZLO")), qPrintable(line));
    // In force at once, and saved as it is.
    QCOMPARE(Exchange("abc"), QByteArray(QzProtocol::ReplyNo));
    QCOMPARE(Exchange("JA1ZLO"), QByteArray(QzProtocol::ReplyOk));
    QCOMPARE(FServer->Settings.ID, QStringLiteral("JA1ZLO"));
    // The same ID again says nothing.
    FServer->ChangeID(QStringLiteral("JA1ZLO"));
    QCOMPARE(FLines.count(TKeying::IDChangedLine()), 1);
}

void TstKeyingServer::portInFileRefused() {
    QVERIFY(WriteText(FDir->filePath(QStringLiteral("QzControlServer.ini")),
                      QStringLiteral("[SERVER]\nPort=70000\nID=abc\n")));
    FLines.clear();
    FServer->Load(FDir->filePath(QStringLiteral("QzControlServer.ini")));
    // Load keeps 50004 in place of the out-of-range value and logs one line naming 70000. Save
    // then writes 50004.
    QCOMPARE(FServer->Settings.Port, 50004);
    QCOMPARE(FLines.filter(QStringLiteral("70000")).size(), 1);
    QVERIFY(FServer->Save());
    const QString saved = ReadText(FServer->SettingsFile());
    QVERIFY2(saved.contains(QStringLiteral("Port=50004")), qPrintable(saved));
}

QTEST_GUILESS_MAIN(TstKeyingServer)
#include "tst_keyingserver.moc"
