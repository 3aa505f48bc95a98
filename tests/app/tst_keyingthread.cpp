// SPDX-License-Identifier: MIT
// The keying service on its own thread with both windows attached: key datagrams reach the board while the GUI
// thread is held, and while the windows repaint and the log fills, in the order they were sent. Run under the
// thread sanitizer too.

#include "Program.h"

#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "HandedUdpSocket.h"
#include "KeyingServer.h"
#include "KeyingThread.h"
#include "ProgramRun.h"
#include "QzServer.h"
#include "StartLine.h"
#include "ThreadCall.h"
#include "USB_IO_Cnt.h"
#include "yxButton.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace {
const QString BoardLine = QStringLiteral("USB-IO Device VID=1352 PID=0120");

// Key byte number `n`: bits 1 to 7 count, bit 0 alternates, so every datagram changes J1.
char KeyByte(int n) {
    return char(((n & 0x7F) << 1) | (n & 1));
}
} // namespace

class KeyingThreadTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void servicesRunOnTheKeyingThread();
    void keyingGoesOnWhileTheGuiThreadIsHeld();
    void keyingWhileWindowsRepaintAndLogFills();

private:
    // Runs the program until the main window closes; `onLine` sees every echoed log line as it is written.
    int RunProgram(const std::function<void(const QString&)>& onLine);
    // The J1 bytes of the board's port writes so far.
    QByteArray J1Writes() const;
    void SendKey(int n) { FClient->writeDatagram(QByteArray(1, KeyByte(n)), QHostAddress::LocalHost, FPort); }

    std::unique_ptr<QTemporaryDir> FDir;
    QString FFolder;
    std::unique_ptr<THandedUdpSocket> FSocket;
    quint16 FPort = 0;
    QStringList FLines;
    std::unique_ptr<QUdpSocket> FClient;
    std::shared_ptr<FakeHidDevice> FBoard;
    std::unique_ptr<TProgram> FProgram;
};

void KeyingThreadTest::init() {
    // Loopback only: no socket asks the system's proxy library, whose own thread the sanitizer cannot follow.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FFolder = FDir->path() + u'/';
    // Bound here and handed to the program, so that tests running at the same time never meet on a port.
    FSocket = std::make_unique<THandedUdpSocket>();
    FPort = FSocket->Port();
    QVERIFY(FPort != 0);
    QVERIFY(WriteText(FFolder + QStringLiteral("USB_IO.ini"),
                      QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine)));
    // No time-out: every key byte goes to the board as it was sent.
    QVERIFY(WriteText(FFolder + QStringLiteral("QzControlServer.ini"),
                      QStringLiteral("[SERVER]\nPort=%1\nID=abc\n[TxTimeOut]\nTime(S)=0\n").arg(FPort)));
    FClient = std::make_unique<QUdpSocket>();
    QVERIFY(FClient->bind(QHostAddress::LocalHost, 0));
    FLines.clear();
}

void KeyingThreadTest::cleanup() {
    FProgram.reset();
    FClient.reset();
    FBoard.reset();
    FDir.reset();
}

int KeyingThreadTest::RunProgram(const std::function<void(const QString&)>& onLine) {
    auto backend = std::make_unique<FakeHidBackend>();
    FBoard = backend->addDevice("/dev/hidraw0", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    const QRegularExpression stamped(QStringLiteral("^\\S+ \\S+ (.*)\n$"));
    FProgram = std::make_unique<TProgram>(
        FFolder, std::move(backend), std::make_unique<ManualChangeSource>(),
        [this, stamped, onLine](const QByteArray& bytes) {
            const QString line = WithoutAddresses(stamped.match(QString::fromUtf8(bytes)).captured(1));
            FLines << line;
            onLine(line);
        },
        false, TServerOverrides{}, QString(), FSocket->Hand());
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(120000);
    const int result = FProgram->Run();
    FProgram.reset();
    return result;
}

QByteArray KeyingThreadTest::J1Writes() const {
    QByteArray j1;
    for (const QByteArray& report : FBoard->writes()) {
        const std::optional<uint8_t> written = PortWriteJ1(report);
        j1 += written ? char(*written) : '?';
    }
    return j1;
}

void KeyingThreadTest::servicesRunOnTheKeyingThread() {
    QThread* serverThread = nullptr;
    QThread* boardThread = nullptr;
    bool priorityLogged = false;
    const int result = RunProgram([&](const QString& line) {
        priorityLogged = priorityLogged || line == TKeyingThread::PriorityUnchangedLine();
        if (line != QStringLiteral("起動しました"))
            return;
        QTimer::singleShot(0, [&] {
            TKeyingServer* server = FProgram->Server();
            serverThread = CallOn(server, [] { return QThread::currentThread(); });
            UsbIoBoard* board = FProgram->Board();
            boardThread = CallOn(board, [] { return QThread::currentThread(); });
            FProgram->MainForm()->close();
        });
    });
    QCOMPARE(result, 0);
    QVERIFY(serverThread != nullptr);
    QVERIFY(serverThread != QThread::currentThread());
    QCOMPARE(boardThread, serverThread);
    // Said at most once, and only where the system refused both ways of raising it.
    QCOMPARE(FLines.count(TKeyingThread::PriorityUnchangedLine()), priorityLogged ? 1 : 0);
    if (priorityLogged)
        QCOMPARE(TKeyingThread::RaiseCurrentThreadPriority(), TKeyingThread::TPriority::Unchanged);
}

void KeyingThreadTest::keyingGoesOnWhileTheGuiThreadIsHeld() {
    constexpr int Keys = 20;
    int writtenWhileHeld = -1;
    const int result = RunProgram([&](const QString& line) {
        if (line == QStringLiteral("起動しました")) {
            QTimer::singleShot(0, [this] { FClient->writeDatagram("abc", QHostAddress::LocalHost, FPort); });
        } else if (line.startsWith(QStringLiteral("IDが一致しました"))) {
            QTimer::singleShot(0, [&] {
                const int before = FBoard->writeCount();
                for (int n = 0; n < Keys; ++n)
                    SendKey(n);
                // The GUI thread handles no event from here until the board has them all, as in a long repaint
                // or a hung display; the keying must not need it.
                QElapsedTimer held;
                held.start();
                while (FBoard->writeCount() < before + Keys && held.elapsed() < 20000)
                    QThread::msleep(1);
                writtenWhileHeld = FBoard->writeCount() - before;
                FProgram->MainForm()->close();
            });
        }
    });
    QCOMPARE(result, 0);
    QCOMPARE(writtenWhileHeld, Keys);
    QByteArray sent;
    for (int n = 0; n < Keys; ++n)
        sent += KeyByte(n);
    QCOMPARE(J1Writes().left(Keys), sent);
}

void KeyingThreadTest::keyingWhileWindowsRepaintAndLogFills() {
    constexpr int Keys = 300;
    // From an address of its own, so that its holds never touch the client's.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    // The GUI thread keeps painting both windows and showing the log while the keying thread works.
    QTimer painter;
    painter.setInterval(2);
    int paints = 0;
    connect(&painter, &QTimer::timeout, [&] {
        FProgram->MainForm()->repaint();
        FProgram->MainForm()->Memo1->Flush();
        FProgram->UsbIo()->repaint();
        ++paints;
    });
    int sentKeys = 0;
    QTimer keyer;
    keyer.setInterval(1);
    connect(&keyer, &QTimer::timeout, [&] {
        if (sentKeys < Keys) {
            SendKey(sentKeys++);
            // A wrong ID beside every key datagram fills the log.
            stranger.writeDatagram("wrong", QHostAddress::LocalHost, FPort);
            return;
        }
        if (J1Writes().size() < Keys)
            return;
        keyer.stop();
        painter.stop();
        FProgram->MainForm()->close();
    });
    const int result = RunProgram([&](const QString& line) {
        if (line == QStringLiteral("起動しました")) {
            QTimer::singleShot(0, [&] {
                FProgram->MainForm()->yxButton3->Click();
                painter.start();
                FClient->writeDatagram("abc", QHostAddress::LocalHost, FPort);
            });
        } else if (line.startsWith(QStringLiteral("IDが一致しました")) && !keyer.isActive()) {
            QTimer::singleShot(0, [&] { keyer.start(); });
        }
    });
    QCOMPARE(result, 0);
    QVERIFY(paints > 0);
    QByteArray sent;
    for (int n = 0; n < Keys; ++n)
        sent += KeyByte(n);
    const QByteArray written = J1Writes();
    QCOMPARE(written.left(Keys), sent);
    // The release at the end: the last key byte had the key down.
    QCOMPARE(written.mid(Keys), QByteArray(1, char(KeyByte(Keys - 1) & ~1)));
    QVERIFY(FLines.contains(QStringLiteral("IDが違います")));
    // The log's order: the start, the client's confirmation, then what followed; at the end the server stopped,
    // then "STOP" to the client, whose session is the last thing told.
    QVERIFY(FLines.indexOf(QStringLiteral("起動しました")) < FLines.indexOf(QStringLiteral("IDが違います")));
    const qsizetype stopped = FLines.lastIndexOf(QStringLiteral("停止しました"));
    QVERIFY2(stopped >= 0 && stopped > FLines.indexOf(QStringLiteral("IDが違います")), qPrintable(FLines.join(u'\n')));
    // The count of the stranger's last wrong IDs, if their second had not ended, comes with the session's end.
    const QString counted = TKeying::WrongIDsLine(0, 0).section(QLatin1Char(' '), 0, 0);
    for (const QString& line : FLines.mid(stopped + 1))
        QVERIFY2(line.startsWith(QStringLiteral("STOP を ")) || line.contains(QStringLiteral("の接続")) ||
                     line.startsWith(counted),
                 qPrintable(line));
    QStringList replies;
    while (FClient->hasPendingDatagrams() || FClient->waitForReadyRead(2000)) {
        replies << QString::fromLatin1(FClient->receiveDatagram().data());
        if (replies.constLast() == QStringLiteral("STOP"))
            break;
    }
    QCOMPARE(replies, (QStringList{QStringLiteral("OK"), QStringLiteral("STOP")}));
}

QTEST_MAIN(KeyingThreadTest)
#include "tst_keyingthread.moc"
