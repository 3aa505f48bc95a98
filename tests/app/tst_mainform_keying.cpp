// SPDX-License-Identifier: MIT
// The whole keying path: loopback clients, the program's UDP server, keying and board services and their windows,
// with a fake board below the HID layer.

#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "ProgramRig.h"
#include "QzServer.h"
#include "USB_IO_Cnt.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

constexpr int TimerWaitMs = 15'000;

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ')).toUpper();
}

} // namespace

class TestMainFormKeying : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handshakes_data();
    void handshakes();
    void keyByteWrittenAsPortReport();
    void emptyDatagramFromConfirmedPeerDoesNothing();
    void timeOutReleasesKeyAtOnce();
    void loneKeyDownTimesOut();
    void runningTimeOutIsNotRestarted();
    void zeroTimeOutKeepsKeyDown();
    void noUsableBoardWritesNothing();
    void oversizedDatagramNeverHandled();
    void logKeepsLastLines();
    void guesserHeldWhileClientKeys();

private:
    std::unique_ptr<QUdpSocket> Client();
    QUdpSocket& ClientNamed(QChar name) { return name == u'A' ? *a : *b; }
    void Send(QUdpSocket& from, const QByteArray& data);
    // Waits for one reply at `to` and checks that it came from the server's port.
    QByteArray Reply(QUdpSocket& to);
    // The J1 bytes of the board's port writes so far.
    QString J1Writes() const;
    void Confirm(QUdpSocket& client);

    std::unique_ptr<TProgramRig> rig;
    std::shared_ptr<FakeHidDevice> board;
    TQZ_MainForm* form = nullptr;
    TUSB_IO* usbIo = nullptr;
    std::unique_ptr<QUdpSocket> a;
    std::unique_ptr<QUdpSocket> b;
};

void TestMainFormKeying::init() {
    // With an ID set the log starts empty: no warning that anyone can connect.
    rig = std::make_unique<TProgramRig>(QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n[TxTimeOut]\nTime(S)=5\n"));
    board = rig->Board;
    QVERIFY(rig->Start());
    form = rig->MainForm();
    usbIo = rig->UsbIo();
    board->clearWrites();
    // The start-up's lines are the program's tests' business.
    form->Memo1->Clear();
    a = Client();
    b = Client();
    QVERIFY(a && b);
}

void TestMainFormKeying::cleanup() {
    a.reset();
    b.reset();
    form = nullptr;
    usbIo = nullptr;
    rig.reset();
    board.reset();
}

std::unique_ptr<QUdpSocket> TestMainFormKeying::Client() {
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::LocalHost, 0)) {
        return nullptr;
    }
    return socket;
}

void TestMainFormKeying::Send(QUdpSocket& from, const QByteArray& data) {
    QCOMPARE(from.writeDatagram(data, QHostAddress::LocalHost, form->IdUDPServer1->BoundPort()), data.size());
}

QByteArray TestMainFormKeying::Reply(QUdpSocket& to) {
    if (!QTest::qWaitFor([&] { return to.hasPendingDatagrams(); }, 5000)) {
        return "(no reply)";
    }
    const QNetworkDatagram reply = to.receiveDatagram();
    if (reply.senderAddress() != QHostAddress::LocalHost ||
        reply.senderPort() != int(form->IdUDPServer1->BoundPort())) {
        return "(from elsewhere)";
    }
    return reply.data();
}

QString TestMainFormKeying::J1Writes() const {
    QStringList j1;
    for (const QByteArray& report : board->writes()) {
        const std::optional<uint8_t> written = PortWriteJ1(report);
        j1 << (written ? Hex(QByteArray(1, char(*written))) : QStringLiteral("?"));
    }
    return j1.join(QLatin1Char(' '));
}

void TestMainFormKeying::Confirm(QUdpSocket& client) {
    Send(client, "abc");
    QCOMPARE(Reply(client), QByteArray("OK"));
    QVERIFY(form->ID_confirm);
}

// Each step is one datagram from client A or B, answered as the row says ("" for a key datagram, which
// gets no reply and writes its byte).
void TestMainFormKeying::handshakes_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("senders");
    QTest::addColumn<QByteArrayList>("datagrams");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QString>("j1");
    QTest::addColumn<bool>("confirmed");

    const QString abc = QStringLiteral("abc");
    QTest::addRow("one byte before a handshake is an ID")
        << abc << "A" << QByteArrayList{"a"} << QStringList{"NO"} << "" << false;
    QTest::addRow("match keys nothing") << abc << "A" << QByteArrayList{"abc"} << QStringList{"OK"} << "" << true;
    QTest::addRow("key bytes follow") << abc << "AAA" << QByteArrayList{"abc", "\x81", "\x80"}
                                      << QStringList{"OK", "", ""} << "81 80" << true;
    QTest::addRow("ID again is answered again")
        << abc << "AA" << QByteArrayList{"abc", "abc"} << QStringList{"OK", "OK"} << "" << true;
    QTest::addRow("case-sensitive") << abc << "A" << QByteArrayList{"abC"} << QStringList{"NO"} << "" << false;
    QTest::addRow("a byte-order mark is part of the text") << abc << "A"
                                                           << QByteArrayList{"\xEF\xBB\xBF"
                                                                             "abc"}
                                                           << QStringList{"NO"} << "" << false;
    QTest::addRow("empty ID, empty datagram")
        << ""
        << "AA" << QByteArrayList{"", "\x01"} << QStringList{"OK", ""} << "01" << true;
    QTest::addRow("empty ID, one byte") << ""
                                        << "A" << QByteArrayList{"\x01"} << QStringList{"NO"} << "" << false;
    QTest::addRow("NUL is part of the ID")
        << QString(QStringLiteral("ab") + QChar(0)) << "AA" << QByteArrayList{"ab", QByteArray("ab\0", 3)}
        << QStringList{"NO", "OK"} << "" << true;
    QTest::addRow("malformed UTF-8 compares as U+FFFD")
        << QStringLiteral("x\uFFFD") << "A" << QByteArrayList{"x\xFE"} << QStringList{"OK"} << "" << true;
    QTest::addRow("two wrong bytes end the session and release the key")
        << abc << "AAAA" << QByteArrayList{"abc", "\x01", "zz", "\x01"} << QStringList{"OK", "", "NO", "NO"} << "01 00"
        << false;
    // A and B share an address: one byte from the other port is the keying client's NAT at work, not a guess.
    QTest::addRow("a key byte from another port of the address is a rebinding")
        << abc << "ABA" << QByteArrayList{"abc", "\x01", "\x03"} << QStringList{"OK", "NO", ""} << "03" << true;
    QTest::addRow("other client's wrong ID keeps the session")
        << abc << "ABA" << QByteArrayList{"abc", "wrong", "\x81"} << QStringList{"OK", "NO", ""} << "81" << true;
    QTest::addRow("matching ID moves the confirmation") << abc << "ABAB" << QByteArrayList{"abc", "abc", "\x01", "\x05"}
                                                        << QStringList{"OK", "OK", "NO", ""} << "05" << true;
    QTest::addRow("moving the confirmation releases the key")
        << abc << "AABAB" << QByteArrayList{"abc", "\x81", "abc", "\x80", "\x01"}
        << QStringList{"OK", "", "OK", "NO", ""} << "81 80 01" << true;
}

void TestMainFormKeying::handshakes() {
    QFETCH(QString, id);
    QFETCH(QString, senders);
    QFETCH(QByteArrayList, datagrams);
    QFETCH(QStringList, replies);
    QFETCH(QString, j1);
    QFETCH(bool, confirmed);

    form->ID = id;
    QStringList log;
    QChar session; // the client whose session it is, as the log should tell
    int sessionsEnded = 0;
    QString rebound;
    for (qsizetype i = 0; i < datagrams.size(); ++i) {
        const QChar sender = senders.at(i);
        QUdpSocket& client = ClientNamed(sender);
        // A handshake may write too (a release), so a key datagram is known handled by its own write.
        const int writesBefore = board->writeCount();
        Send(client, datagrams.at(i));
        if (replies.at(i).isEmpty()) {
            QTRY_COMPARE(board->writeCount(), writesBefore + 1);
            continue;
        }
        QCOMPARE(Reply(client), replies.at(i).toLatin1());
        const bool ok = replies.at(i) == u"OK";
        if (!ok && !session.isNull() && sender != session && datagrams.at(i).size() <= 1) {
            if (!rebound.contains(sender))
                log << TKeying::RebindLine(QStringLiteral("127.0.0.1"), client.localPort());
            rebound += sender;
            continue;
        }
        log << QStringLiteral("接続先 127.0.0.1");
        const auto peerOf = [this](QChar name) {
            return TPeer{QStringLiteral("127.0.0.1"), ClientNamed(name).localPort()};
        };
        // Only a match that makes a session is logged as one.
        if (!ok) {
            log << QStringLiteral("IDが違います");
            if (sender == session) {
                log << TKeying::WrongIDEndLine(peerOf(sender));
                ++sessionsEnded;
                session = QChar();
            }
        } else if (sender != session) {
            if (!session.isNull()) {
                log << TKeying::TakeOverLine(peerOf(session), peerOf(sender));
                ++sessionsEnded;
            }
            log << QStringLiteral("IDが一致しました（127.0.0.1:%1）").arg(client.localPort());
            rebound.clear();
            session = sender;
        }
    }

    // Everything has been handled on this thread: any stray reply would be waiting already.
    QVERIFY(!a->hasPendingDatagrams());
    QVERIFY(!b->hasPendingDatagrams());
    QCOMPARE(J1Writes(), j1);
    QCOMPARE(form->ID_confirm, confirmed);
    // Each session's end is followed by its key count, whose times are the loopback's.
    QStringList shown = form->Memo1->Text().split(QLatin1Char('\n'));
    const QString sample = TKeying::SessionSummaryLine(TPeer{QStringLiteral("@"), 1}, 7, 0);
    const QString summary = sample.mid(3, sample.indexOf(QLatin1Char('7')) - 3);
    const qsizetype summaries = shown.removeIf([&summary](const QString& line) { return line.contains(summary); });
    QCOMPARE(shown.join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
    QCOMPARE(int(summaries), sessionsEnded);
}

void TestMainFormKeying::keyByteWrittenAsPortReport() {
    Confirm(*a);
    Send(*a, "\x81");
    QTRY_COMPARE(board->writeCount(), 1);
    QCOMPARE(board->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x81)));
    QVERIFY(!a->hasPendingDatagrams());
}

void TestMainFormKeying::emptyDatagramFromConfirmedPeerDoesNothing() {
    Confirm(*a);
    Send(*a, "\x01");
    Send(*a, "\x01"); // arms the time-out
    QTRY_COMPARE(board->writeCount(), 2);

    // Taken as a key byte 0, it would write 00, disarm the timer and make the next 01 a change.
    Send(*a, QByteArray());
    Send(*a, "\x01");
    QTRY_COMPARE(board->writeCount(), 3);

    QCOMPARE(J1Writes(), QStringLiteral("01 01 01"));
    QVERIFY(form->TxTimer->isActive());
    QVERIFY(!a->hasPendingDatagrams());
}

void TestMainFormKeying::timeOutReleasesKeyAtOnce() {
    form->TxTimeOut = 1;
    Confirm(*a);
    Send(*a, "\xAB");
    Send(*a, "\xAB");
    QTRY_COMPARE(board->writeCount(), 2);
    QVERIFY(form->TxTimer->isActive());
    QCOMPARE(form->TxTimer->interval(), 1000);
    QVERIFY(!form->ForceOff);

    // The client falls silent with the key down: the expiry alone releases it, bits 1-7 kept.
    QTRY_COMPARE_WITH_TIMEOUT(board->writeCount(), 3, TimerWaitMs);
    QCOMPARE(J1Writes(), QStringLiteral("AB AB AA"));
    QVERIFY(form->ForceOff);
    QVERIFY(!form->TxTimer->isActive());

    // Key-down stays forced off and re-arms; key-up ends the forcing; the next key-down passes and arms anew.
    Send(*a, "\xAB");
    QTRY_COMPARE(board->writeCount(), 4);
    QVERIFY(form->TxTimer->isActive());
    Send(*a, "\x54");
    Send(*a, "\xAB");
    QTRY_COMPARE(board->writeCount(), 6);
    QCOMPARE(J1Writes(), QStringLiteral("AB AB AA AA 54 AB"));
    QVERIFY(!form->ForceOff);
    QVERIFY(form->TxTimer->isActive());
}

void TestMainFormKeying::loneKeyDownTimesOut() {
    form->TxTimeOut = 1;
    Confirm(*a);
    // One key-down and silence: a client that sends only changes, or one whose link just died.
    Send(*a, "\x03");
    QTRY_COMPARE(board->writeCount(), 1);
    QVERIFY(form->TxTimer->isActive());
    QCOMPARE(form->TxTimer->interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(board->writeCount(), 2, TimerWaitMs);
    QCOMPARE(J1Writes(), QStringLiteral("03 02"));
    QVERIFY(form->ForceOff);
}

void TestMainFormKeying::runningTimeOutIsNotRestarted() {
    form->TxTimeOut = 60;
    Confirm(*a);
    Send(*a, "\x01");
    Send(*a, "\x01");
    QTRY_COMPARE(board->writeCount(), 2);
    QVERIFY(form->TxTimer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(form->TxTimer->remainingTime() <= 59'900, TimerWaitMs);

    Send(*a, "\x01");
    Send(*a, "\x01");
    QTRY_COMPARE(board->writeCount(), 4);

    // A restart would have put the remaining time back to a full minute.
    QVERIFY(form->TxTimer->isActive());
    QVERIFY(form->TxTimer->remainingTime() <= 59'900);
}

void TestMainFormKeying::zeroTimeOutKeepsKeyDown() {
    form->TxTimeOut = 0;
    Confirm(*a);
    for (int i = 0; i < 4; ++i) {
        Send(*a, "\x01");
    }
    QTRY_COMPARE(board->writeCount(), 4);
    QCOMPARE(J1Writes(), QStringLiteral("01 01 01 01"));
    QVERIFY(!form->TxTimer->isActive());
    QVERIFY(!form->ForceOff);
}

void TestMainFormKeying::noUsableBoardWritesNothing() {
    form->TxTimeOut = 1;
    Confirm(*a);
    rig->Backend->removeDevice("fake:0");
    rig->Changes->fire();
    QTRY_VERIFY(!usbIo->Ready());

    // The device check tells the server: the client is told that nothing is keyed any more, and what it sends
    // keys nothing.
    Send(*a, "\x01");
    QCOMPARE(Reply(*a), QByteArray("STOP"));
    QVERIFY(!form->ID_confirm);
    Send(*a, "\x01");
    Send(*a, "abc");
    QTest::qWait(200);
    QVERIFY(!form->TxTimer->isActive());
    QCOMPARE(form->BfKey, 0);
    QCOMPARE(board->writeCount(), 0);
    QVERIFY(!a->hasPendingDatagrams());
}

void TestMainFormKeying::oversizedDatagramNeverHandled() {
    Confirm(*a);
    TUdpServer& server = *form->IdUDPServer1;
    Send(*b, QByteArray(TUdpServer::MaxDatagramSize + 1, 'x'));
    QTRY_COMPARE(server.DroppedCount(), quint64(1));
    QVERIFY(!b->hasPendingDatagrams());
    QCOMPARE(server.PeerPort(), a->localPort());

    // The largest accepted datagram is an ordinary (wrong) handshake.
    Send(*b, QByteArray(TUdpServer::MaxDatagramSize, 'x'));
    QCOMPARE(Reply(*b), QByteArray("NO"));
    QVERIFY(form->ID_confirm);
}

void TestMainFormKeying::logKeepsLastLines() {
    // A flood of wrong handshakes, handed to the handler directly, each from an address of its own so that
    // none is put on hold: each adds two lines. The log is brought up to date as often as its batches fit,
    // so every line reaches the widget.
    const int datagrams = TLogMemo::MaxLines / 2 + 100;
    // Nor does the budget of wrong IDs stop them: each look at its clock is a second later.
    form->Keying.Budget = TWrongIdBudget([t = int64_t{0}]() mutable { return t += 1000; });
    const auto address = [](int i) { return QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256); };
    for (int i = 0; i < datagrams; ++i) {
        form->IdUDPServer1UDPRead(QByteArray::number(i), address(i), b->localPort());
        if ((i + 1) % (TLogMemo::MaxLinesPerUpdate / 2) == 0) {
            form->Memo1->Flush();
        }
    }

    QCOMPARE(form->Memo1->blockCount(), TLogMemo::MaxLines);
    const QStringList lines = form->Memo1->Text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), TLogMemo::MaxLines);
    QCOMPARE(lines.last(), QStringLiteral("IDが違います"));
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("接続先 ") + address(datagrams - 1));
}

void TestMainFormKeying::guesserHeldWhileClientKeys() {
    Confirm(*a);
    // B guesses from A's own address: after five wrong IDs the address is on hold, and once the five
    // handshakes the operator's address is granted during a hold are used up, B is ignored.
    for (int i = 0; i < THandshakeHolds::MaxMisses + THandshakeHolds::OperatorPasses; ++i) {
        Send(*b, "guess" + QByteArray::number(i));
        QCOMPARE(Reply(*b), QByteArray("NO"));
    }
    const QString logBefore = form->Memo1->Text();
    Send(*b, "abc");
    // Both are read in one pass, A's key byte handled first and B's handshake right after it: once the key
    // byte is written, B's handshake has been ignored.
    Send(*a, "\x01");
    QTRY_COMPARE(board->writeCount(), 1);
    QCOMPARE(J1Writes(), QStringLiteral("01"));
    QVERIFY(!b->hasPendingDatagrams());
    QCOMPARE(form->Memo1->Text(), logBefore);
    QCOMPARE(form->Memo1->Text().count(QStringLiteral("127.0.0.1 からの接続を一時的に受け付けません")), 1);
    QCOMPARE(form->Keying.ConfirmedPeer, (TPeer{QStringLiteral("127.0.0.1"), a->localPort()}));
}

QTEST_MAIN(TestMainFormKeying)
#include "tst_mainform_keying.moc"
