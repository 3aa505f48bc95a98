// SPDX-License-Identifier: MIT
// The program block in-process: the two windows on a fake board, the real event loop, and the ways out
// (closing the main window, a signal, the loop ending) with the shutdown order they share.

#include "Program.h"

#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "HandedUdpSocket.h"
#include "ProgramRun.h"
#include "KeyingServer.h"
#include "KeyingThread.h"
#include "QzServer.h"
#include "TitleBarPanel.h"
#include "USB_IO_Cnt.h"
#include "yxButton.h"
#include "StartLine.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <functional>
#include <memory>

namespace {
const QString BoardLine = QStringLiteral("USB-IO Device VID=1352 PID=0120");
} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingWithBoardWindowOpen();
    void startUpWarningsEchoed();
    void everyWayOutReleasesKey_data();
    void everyWayOutReleasesKey();

private:
    // Runs the program; `onReady` is called once the server listens, and `onLine` sees every echoed log line
    // (text without time stamp) as it is written.
    int RunProgram(const std::function<void()>& onReady, const std::function<void(const QString&)>& onLine = {});
    QStringList ReceivedByClient();
    // The J1 bytes of the board's port writes so far.
    QStringList J1Writes() const;

    std::unique_ptr<QTemporaryDir> FDir;
    QString FFolder;
    std::unique_ptr<THandedUdpSocket> FSocket;
    quint16 FPort = 0;
    QString FUsbIni;
    QStringList FLines;
    std::unique_ptr<QUdpSocket> FClient;
    std::shared_ptr<FakeHidDevice> FBoard;
    std::unique_ptr<TProgram> FProgram;
};

void ProgramTest::init() {
    // Loopback only: no socket asks the system's proxy library, whose own thread the sanitizer cannot follow.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FFolder = FDir->path() + u'/';
    // Bound here and handed to the program, so that tests running at the same time never meet on a port.
    FSocket = std::make_unique<THandedUdpSocket>();
    FPort = FSocket->Port();
    QVERIFY(FPort != 0);
    FUsbIni = QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine);
    QVERIFY(WriteText(FFolder + QStringLiteral("USB_IO.ini"), FUsbIni));
    QVERIFY(WriteText(FFolder + QStringLiteral("QzControlServer.ini"),
                      QStringLiteral("[SERVER]\nPort=%1\nID=abc\n").arg(FPort)));
    FClient = std::make_unique<QUdpSocket>();
    QVERIFY(FClient->bind(QHostAddress::LocalHost, 0));
    FLines.clear();
}

void ProgramTest::cleanup() {
    FProgram.reset();
    FClient.reset();
    FBoard.reset();
    FDir.reset();
}

int ProgramTest::RunProgram(const std::function<void()>& onReady, const std::function<void(const QString&)>& onLine) {
    auto backend = std::make_unique<FakeHidBackend>();
    FBoard = backend->addDevice("/dev/hidraw0", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    const QRegularExpression stamped(QStringLiteral("^\\S+ \\S+ (.*)\n$"));
    FProgram = std::make_unique<TProgram>(
        FFolder, std::move(backend), std::make_unique<ManualChangeSource>(),
        [this, stamped, onLine](const QByteArray& bytes) {
            const QString line = WithoutAddresses(stamped.match(QString::fromUtf8(bytes)).captured(1));
            // The line naming the board in use has tests of its own, and whether
            // the thread's priority could be raised depends on the machine.
            if (line.startsWith(QStringLiteral("使用する USB-IO: ")) || line == TKeyingThread::PriorityUnchangedLine())
                return;
            FLines << line;
            if (onLine)
                onLine(line);
        },
        false, TServerOverrides{}, QString(), FSocket->Hand());
    connect(FProgram->Server(), &TKeyingServer::Started, this, [onReady] { onReady(); });
    // A test that goes wrong must not hang: the loop ends after a generous while.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    const int result = FProgram->Run();
    FProgram.reset();
    return result;
}

QStringList ProgramTest::ReceivedByClient() {
    QStringList texts;
    while (FClient->hasPendingDatagrams()) {
        texts << QString::fromLatin1(FClient->receiveDatagram().data());
    }
    return texts;
}

QStringList ProgramTest::J1Writes() const {
    QStringList j1;
    for (const QByteArray& report : FBoard->writes()) {
        const std::optional<uint8_t> written = PortWriteJ1(report);
        j1 << (written ? QString::fromLatin1(QByteArray(1, char(*written)).toHex()) : QStringLiteral("?"));
    }
    return j1;
}

void ProgramTest::closingWithBoardWindowOpen() {
    const int result = RunProgram([this] {
        QTimer::singleShot(0, [this] {
            FProgram->MainForm()->yxButton3->Click();
            QTimer::singleShot(0, [this] {
                QVERIFY(FProgram->UsbIo()->isVisible());
                // Closed by its own title bar, as the user does.
                TTitleBarPanel* bar = FProgram->MainForm()->TitleBarPanel1;
                const QPoint close = bar->ButtonRect(TTitleBarPanel::TCaptionButton::Close).center();
                QTest::mouseClick(bar, Qt::LeftButton, {}, close);
            });
        });
    });
    QCOMPARE(result, 0);
    QVERIFY(!FProgram);
    // The open USB-IO window was not closed on the way out, so its settings file is as it was.
    QCOMPARE(ReadText(FFolder + QStringLiteral("USB_IO.ini")), FUsbIni);
    QVERIFY(ReadText(FFolder + QStringLiteral("QzControlServer.ini")).contains(QStringLiteral("[TxTimeOut]")));
    QCOMPARE(FLines.constLast(), QStringLiteral("停止しました"));
}

void ProgramTest::startUpWarningsEchoed() {
    QVERIFY(WriteText(FFolder + QStringLiteral("QzControlServer.ini"),
                      QStringLiteral("[SERVER]\nPort=%1\nID=\n[TxTimeOut]\nTime(S)=-1\n").arg(FPort)));
    const int result = RunProgram([this] { QTimer::singleShot(0, [this] { FProgram->MainForm()->close(); }); });
    QCOMPARE(result, 0);
    // A server without a screen shows its warnings on standard output too.
    QCOMPARE(FLines.mid(0, 4),
             (QStringList{QStringLiteral("送信タイムアウト -1 秒は負の値のため、既定の 5 秒にします"),
                          QStringLiteral("IDが空です。誰でも接続できます"), QStringLiteral("USBデバイスを使用できます"),
                          QStringLiteral("起動しました")}));
}

void ProgramTest::everyWayOutReleasesKey_data() {
    QTest::addColumn<int>("signalNumber"); // 0: the window is closed; -1: the event loop is ended
#ifndef _WIN32
    // Windows asks by console events and window messages instead (tst_signalbridge_win, tst_endtoend_win).
    QTest::addRow("SIGTERM") << SIGTERM;
    QTest::addRow("SIGINT") << SIGINT;
    QTest::addRow("SIGHUP") << SIGHUP;
#endif
    QTest::addRow("window closed") << 0;
    QTest::addRow("event loop ended") << -1;
}

void ProgramTest::everyWayOutReleasesKey() {
    QFETCH(int, signalNumber);
    // No time-out, so only the way out can take the key line up.
    QVERIFY(WriteText(FFolder + QStringLiteral("QzControlServer.ini"),
                      QStringLiteral("[SERVER]\nPort=%1\nID=abc\n[TxTimeOut]\nTime(S)=0\n").arg(FPort)));
    QStringList receivedWhenBoardGivenUp;
    QString j1WhenBoardGivenUp;
    QTimer keyed;
    keyed.setInterval(10);
    connect(&keyed, &QTimer::timeout, [&] {
        if (J1Writes().isEmpty()) {
            return;
        }
        keyed.stop();
        if (signalNumber > 0) {
            std::raise(signalNumber);
        } else if (signalNumber == 0) {
            FProgram->MainForm()->close();
        } else {
            QCoreApplication::exit(0);
        }
    });
    const auto logIn = [this] {
        QTimer::singleShot(0, [this] { FClient->writeDatagram("abc", QHostAddress::LocalHost, FPort); });
    };
    const int result = RunProgram(logIn, [&](const QString& line) {
        if (line.startsWith(QStringLiteral("IDが一致しました"))) {
            QTimer::singleShot(0, [this, &keyed] {
                FClient->writeDatagram(QByteArray(1, '\x81'), QHostAddress::LocalHost, FPort);
                keyed.start();
            });
        } else if (line == QStringLiteral("停止しました")) {
            receivedWhenBoardGivenUp = ReceivedByClient();
            j1WhenBoardGivenUp = J1Writes().join(u' ');
        }
    });
    QCOMPARE(result, 0);
    // The key goes up before the board is given up; "STOP" follows.
    QCOMPARE(j1WhenBoardGivenUp, QStringLiteral("81 80"));
    QCOMPARE(J1Writes().join(u' '), QStringLiteral("81 80"));
    QCOMPARE(receivedWhenBoardGivenUp, QStringList{QStringLiteral("OK")});
    if (!FClient->hasPendingDatagrams()) {
        FClient->waitForReadyRead(10000);
    }
    QCOMPARE(ReceivedByClient(), QStringList{QStringLiteral("STOP")});
    // The session's key time is whatever the run took.
    QStringList lines = FLines;
    lines.replaceInStrings(QRegularExpression(QStringLiteral("合計 \\d+\\.\\d 秒$")), QStringLiteral("合計 - 秒"));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(FClient->localPort());
    QCOMPARE(lines, (QStringList{QStringLiteral("USBデバイスを使用できます"), QStringLiteral("起動しました"),
                                 QStringLiteral("接続先 127.0.0.1"), QStringLiteral("IDが一致しました（%1）").arg(peer),
                                 QStringLiteral("停止しました"),
                                 QStringLiteral("終了するため、%1 の接続を終了しました").arg(peer),
                                 QStringLiteral("%1 の接続: キーダウン 1 回、合計 - 秒").arg(peer),
                                 QStringLiteral("STOP を %1 に送信しました").arg(peer)}));
    QVERIFY(ReadText(FFolder + QStringLiteral("QzControlServer.ini")).contains(QStringLiteral("Time(S)=0")));
}

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
